#include "ftp/unix_file_info_parser.h"

#include "ftp/listing_text.h"
#include "platform/exception.h"
#include "platform/strings.h"

#include <cmath>

namespace qn {

using namespace listing;

namespace {

// Three characters of a rights word such as "rwx" or "r-s"; a character the word does not have
// grants nothing. "s" and "t" in the execute place mean set-id or sticky with execute, "S" and
// "T" the same without it.
uint8_t ReadRights(std::string_view Rights, size_t From) {
    auto At = [&](size_t I) { return From + I < Rights.size() ? Rights[From + I] : '-'; };
    uint8_t Result = 0;
    if (At(0) == 'r' || At(0) == 'R') Result |= TqnFtpFileInfo::RightRead;
    if (At(1) == 'w' || At(1) == 'W') Result |= TqnFtpFileInfo::RightWrite;
    char Execute = At(2);
    if (Execute == 'x' || Execute == 'X' || Execute == 's' || Execute == 't')
        Result |= TqnFtpFileInfo::RightExecute;
    return Result;
}

std::string RightsText(uint8_t Rights) {
    std::string Text = "---";
    if (Rights & TqnFtpFileInfo::RightRead) Text[0] = 'r';
    if (Rights & TqnFtpFileInfo::RightWrite) Text[1] = 'w';
    if (Rights & TqnFtpFileInfo::RightExecute) Text[2] = 'x';
    return Text;
}

struct TqnSizeAndDate {
    int64_t Size = 0;
    TDateTime Date = 0;
};

// The size column at word N followed by month, day and year or time. The owner and group
// columns may be missing or hold spaces-free names of any kind, so the caller tries from the
// right.
std::optional<TqnSizeAndDate> ReadSizeAndDate(const TqnListingWords& Words, int N,
                                              TDateTime Today) {
    TqnSizeAndDate Result;
    if (!TryParseNumber(Words.Word(N), Result.Size)) return std::nullopt;
    int Month = MonthFromName(Words.Word(N + 1));
    if (Month == 0) Month = NumberOr(Words.Word(N + 1), 0);
    int Day = NumberOr(Words.Word(N + 2), 1);
    int ThisYear, ThisMonth, ThisDay;
    DecodeDate(Today, ThisYear, ThisMonth, ThisDay);
    std::string_view YearOrTime = Words.Word(N + 3);
    int Year;
    TDateTime Time = 0;
    if (YearOrTime.find(':') == std::string_view::npos) {
        Year = NumberOr(YearOrTime, ThisYear);
        Year = WidenYear(Year, ThisYear);
    } else {
        auto TimeOfDay = ParseTimeOfDay(YearOrTime);
        if (!TimeOfDay) return std::nullopt;
        Time = *TimeOfDay;
        // A time instead of a year means within the last months: a month and day after today
        // are last year's.
        bool AfterToday = Month > ThisMonth || (Month == ThisMonth && Day > ThisDay);
        Year = AfterToday ? ThisYear - 1 : ThisYear;
    }
    auto Date = MakeDate(Year, Month, Day);
    if (!Date) return std::nullopt;
    Result.Date = *Date + Time;
    return Result;
}

} // namespace

void TqnUnixFileInfoParser::ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const {
    Info.Clear();
    TqnListingWords Words(StripLineBreak(Line));
    if (Words.Count() <= 5) return;

    std::string_view Rights = Trim(Words.Word(1));
    std::string Upper = UpperCaseAscii(Rights);
    Info.SetIsDirectory(!Upper.empty() && Upper.front() == 'D');
    Info.SetIsLink(!Upper.empty() && Upper.front() == 'L');
    Info.SetReadOnly(Upper.find('W') == std::string::npos);
    if (Rights.size() > 8) {
        Info.SetOwnerRights(ReadRights(Rights, 1));
        Info.SetGroupRights(ReadRights(Rights, 4));
        Info.SetOtherRights(ReadRights(Rights, 7));
    }

    const TDateTime Today = this->Today();
    for (int N = 5; N >= 2; --N) {
        auto Found = ReadSizeAndDate(Words, N, Today);
        if (!Found) continue;
        Info.SetSize(Found->Size);
        Info.SetModifiedDate(Found->Date);
        if (Words.Count() >= N + 4) {
            std::string_view Name = Trim(Words.From(N + 4));
            if (Info.IsLink()) {
                size_t Arrow = Name.find("->");
                if (Arrow != std::string_view::npos) Name = TrimRight(Name.substr(0, Arrow));
            }
            Info.SetFileName(std::string(Name));
        }
        return;
    }
}

bool TqnUnixFileInfoParser::CanParse(std::string_view Line) const {
    Line = StripLineBreak(Line);
    if (Line.empty()) return false;
    char First = UpperCaseAscii(Line.substr(0, 1))[0];
    if (First != '-' && First != 'C' && First != 'D' && First != 'L') return false;
    TqnFtpFileInfo Trial;
    ParseLine(Trial, Line);
    return !Trial.FileName().empty() && Trial.ModifiedDate() > 0;
}

std::string TqnUnixFileInfoParser::FormatLine(const TqnFtpFileInfo& Info) const {
    std::string Owner, Group, Other;
    if (Info.OwnerRights() | Info.GroupRights() | Info.OtherRights()) {
        Owner = RightsText(Info.OwnerRights());
        Group = RightsText(Info.GroupRights());
        Other = RightsText(Info.OtherRights());
    } else {
        Owner = Group = Other = Info.ReadOnly() ? "r-x" : "rwx";
    }
    std::string Line = Info.IsDirectory() ? "d" : Info.IsLink() ? "l" : "-";
    int64_t Size = Info.IsDirectory() || Info.IsLink() ? 0 : Info.Size();
    Line += Format("%3s%3s%3s   1 %8s %8s     %8lld", Owner.c_str(), Group.c_str(), Other.c_str(),
                   "owner   ", "group   ", static_cast<long long>(Size));

    TDateTime Date = Info.ModifiedDate();
    TqnSystemTime T = DateTimeToSystemTime(Date);
    if (T.Month < 1 || T.Month > 12) { // not a date this calendar has: shown as "no date"
        Date = 0;
        T = DateTimeToSystemTime(Date);
    }
    // ls shows the time for the last six months and the year otherwise, and so does the parser
    // read it back: a future date gets its year too, or it would read as last year's.
    const TDateTime Today = this->Today();
    int Year, Month, Day;
    DecodeDate(Today, Year, Month, Day);
    Month -= 6;
    if (Month < 1) {
        Month += 12;
        --Year;
    }
    // The same day six months back, or the month's last day when it is shorter.
    while (Day > 28 && !IsValidDate(Year, Month, Day)) --Day;
    TDateTime SixMonthsBack = 0;
    TryEncodeDate(Year, Month, Day, SixMonthsBack);
    bool Recent = Date >= SixMonthsBack && std::trunc(Date) <= Today;

    Line += Format(" %s %02d", MonthName(T.Month), T.Day);
    Line += Recent ? Format(" %02d:%02d", T.Hour, T.Minute) : Format(" %04d", T.Year);
    return Line + " " + Info.FileName();
}

} // namespace qn
