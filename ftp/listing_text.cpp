/*
 * Cuts a listing line into words and reads numbers, dates and times from them. The string views
 * returned point into the text passed in, and TqnListingWords keeps such a view too, so that text
 * must outlive them. Input that cannot be read comes back as an empty view, a default, false or
 * nullopt, and the caller decides what that means.
 */
#include "ftp/listing_text.h"

#include "platform/strings.h"

#include <limits>

namespace qn::listing {

namespace {

bool IsBlank(char C) {
    return static_cast<unsigned char>(C) <= ' ';
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

constexpr const char* MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string_view StripLineBreak(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.remove_suffix(1);
    return Line;
}

std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    return TrimRight(Text);
}

std::string_view TrimRight(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    return Text;
}

// Only a space parts words, so a tab stays inside one. Both vectors grow in step, and entry N - 1
// of each bounds word N: " a bc" gives starts 1, 3 and ends 2, 5.
TqnListingWords::TqnListingWords(std::string_view Line) : FLine(Line) {
    size_t I = 0;
    while (I < Line.size()) {
        while (I < Line.size() && Line[I] == ' ') ++I;
        if (I == Line.size()) break;
        FStarts.push_back(I);
        while (I < Line.size() && Line[I] != ' ') ++I;
        FEnds.push_back(I);
    }
}

std::string_view TqnListingWords::Word(int N) const {
    if (N < 1 || N > Count()) return {};
    return FLine.substr(FStarts[N - 1], FEnds[N - 1] - FStarts[N - 1]);
}

std::string_view TqnListingWords::From(int N) const {
    if (N < 1 || N > Count()) return {};
    return FLine.substr(FStarts[N - 1]);
}

bool TryParseNumber(std::string_view Text, int64_t& Value) {
    if (Text.empty()) return false;
    uint64_t Result = 0;
    constexpr auto Limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (char C : Text) {
        if (!IsDigit(C)) return false;
        auto Digit = static_cast<uint64_t>(C - '0');
        // Tested before multiplying, so the result cannot pass the int64_t maximum: after
        // 922337203685477580 a digit 7 is taken and an 8 refused.
        if (Result > (Limit - Digit) / 10) return false;
        Result = Result * 10 + Digit;
    }
    Value = static_cast<int64_t>(Result);
    return true;
}

int NumberOr(std::string_view Text, int Default) {
    int64_t Value;
    if (!TryParseNumber(Text, Value) || Value > std::numeric_limits<int>::max()) return Default;
    return static_cast<int>(Value);
}

std::vector<std::string_view> SplitAtSeparator(std::string_view Word) {
    size_t At = 0;
    while (At < Word.size() && IsDigit(Word[At])) ++At;
    // An empty word ends here too, so the result has at least one part and callers may read
    // Parts[0] unchecked.
    if (At == Word.size()) return {Word};
    // Only this character cuts: "10-16/05" gives "10" and "16/05".
    const char Separator = Word[At];
    std::vector<std::string_view> Parts;
    size_t Start = 0;
    for (;;) {
        size_t End = Word.find(Separator, Start);
        if (End == std::string_view::npos) {
            Parts.push_back(Word.substr(Start));
            return Parts;
        }
        Parts.push_back(Word.substr(Start, End - Start));
        Start = End + 1;
    }
}

std::optional<TDateTime> ParseTimeOfDay(std::string_view Text) {
    std::string Upper = UpperCaseAscii(Text);
    const bool Pm = Upper.find("PM") != std::string::npos;
    // The mark must go before the split, or "04PM" in "03:04PM" would be no number and the minutes
    // would read as 0.
    if (Pm) Upper.erase(Upper.find("PM"));
    const bool Am = Upper.find("AM") != std::string::npos;
    if (Am) Upper.erase(Upper.find("AM"));
    // The parts point into Upper, which must stay unchanged from here on.
    auto Parts = SplitAtSeparator(Trim(Upper));
    int Hour = NumberOr(Parts[0], 0);
    int Minute = Parts.size() > 1 ? NumberOr(Parts[1], 0) : 0;
    int Second = Parts.size() > 2 ? NumberOr(Parts[2], 0) : 0;
    // 3 PM becomes 15 and 12 PM stays 12, while 12 AM becomes 0 below.
    if (Pm && Hour < 12) Hour += 12;
    if (Am && Hour == 12) Hour = 0;
    // No lower bounds are needed, as NumberOr takes no sign and defaults to 0 here.
    if (Hour > 23 || Minute > 59 || Second > 59) return std::nullopt;
    return EncodeTime(Hour, Minute, Second, 0);
}

int MonthFromName(std::string_view Name) {
    for (int I = 0; I < 12; ++I)
        if (SameTextAscii(Name, MonthNames[I])) return I + 1;
    return 0;
}

const char* MonthName(int Month) {
    return Month >= 1 && Month <= 12 ? MonthNames[Month - 1] : "";
}

int WidenYear(int Year, int CurrentYear) {
    if (Year < 0 || Year >= 100) return Year;
    // Integer division drops the last two digits: 2026 gives 2000, so 50 becomes 2050 and 51
    // becomes 1951.
    int Century = CurrentYear / 100 * 100;
    return Year > 50 ? Century - 100 + Year : Century + Year;
}

std::optional<TDateTime> MakeDate(int Year, int Month, int Day) {
    TDateTime Result;
    if (!TryEncodeDate(Year, Month, Day, Result)) return std::nullopt;
    return Result;
}

} // namespace qn::listing
