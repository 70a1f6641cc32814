/*
 * Turns the text of FTP folder listings into find-data entries and tells which names fit a
 * wildcard pattern. MLSD lines are parsed here in full, while LIST lines are left to parsers kept
 * in one list for the whole process under ParsersLock. A listing takes a copy of that list when it
 * starts, so its lines are read without the lock and the parsers are asked in the order of
 * registration.
 */
#include "platform/internet/ftp_listing.h"

#include "platform/date_time.h"
#include "platform/internet/ftp_find.h"

#include <algorithm>
#include <mutex>

namespace qn {

namespace {

std::mutex ParsersLock;

// The list is made on first use, so a parser can be registered while static objects of other
// source files are still being built. Callers hold ParsersLock for as long as they use the
// reference.
std::vector<std::shared_ptr<TqnFtpListingParser>>& Parsers() {
    static std::vector<std::shared_ptr<TqnFtpListingParser>> List;
    return List;
}

std::string Lower(std::string_view Text) {
    std::string Result(Text);
    for (char& C : Result)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Result;
}

bool AllDigits(std::string_view Text) {
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// No check for overflow or for other characters: callers pass at most four characters that
// AllDigits has accepted.
int Number(std::string_view Digits) {
    int Value = 0;
    for (char C : Digits) Value = Value * 10 + (C - '0');
    return Value;
}

// "YYYYMMDDHHMMSS" with or without ".sss", in UTC; false for a time that does not exist.
bool ReadModifyFact(std::string_view Value, TqnFileTime& Time) {
    std::string_view Fraction;
    if (size_t Dot = Value.find('.'); Dot != std::string_view::npos) {
        Fraction = Value.substr(Dot + 1);
        Value = Value.substr(0, Dot);
        if (!AllDigits(Fraction)) return false;
    }
    if (Value.size() != 14 || !AllDigits(Value)) return false;
    TqnSystemTime T;
    T.Year = static_cast<uint16_t>(Number(Value.substr(0, 4)));
    T.Month = static_cast<uint16_t>(Number(Value.substr(4, 2)));
    T.Day = static_cast<uint16_t>(Number(Value.substr(6, 2)));
    T.Hour = static_cast<uint16_t>(Number(Value.substr(8, 2)));
    T.Minute = static_cast<uint16_t>(Number(Value.substr(10, 2)));
    // A leap second is kept as the last second of its minute.
    T.Second = static_cast<uint16_t>(std::min(Number(Value.substr(12, 2)), 59));
    // Padding makes a short fraction count as tenths or hundredths: ".5" becomes "500", 500 ms,
    // while ".1234" is cut to 123 ms.
    T.Milliseconds = static_cast<uint16_t>(
        Fraction.empty() ? 0 : Number((std::string(Fraction) + "00").substr(0, 3)));
    if (!IsValidDate(T.Year, T.Month, T.Day) || T.Hour > 23 || T.Minute > 59) return false;
    return SystemTimeToFileTime(T, Time);
}

} // namespace

void RegisterFtpListingParser(std::shared_ptr<TqnFtpListingParser> Parser) {
    // FtpFind::ReadEntry calls the parsers without a test, so a null one must not get into the
    // list.
    if (!Parser) return;
    std::lock_guard<std::mutex> Guard(ParsersLock);
    Parsers().push_back(std::move(Parser));
}

// A listing that copied the list before shares ownership of the parser, which stays alive until
// that listing lets go of it.
void UnregisterFtpListingParser(const TqnFtpListingParser* Parser) {
    std::lock_guard<std::mutex> Guard(ParsersLock);
    auto& List = Parsers();
    List.erase(std::remove_if(List.begin(), List.end(),
                              [&](const auto& Item) { return Item.get() == Parser; }),
               List.end());
}

// Entry and FileName are written at the end alone, so a refused line leaves both as they were.
// From "type=file;size=5; a b.txt" come size 5, the normal attribute and the name "a b.txt".
bool ParseMachineListingLine(std::string_view Line, WIN32_FIND_DATA& Entry, std::string& FileName) {
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    // The facts end at the first space; everything after it is the name, blanks included.
    const size_t Space = Line.find(' ');
    if (Space == std::string_view::npos || Space + 1 == Line.size()) return false;
    std::string_view Facts = Line.substr(0, Space);
    WIN32_FIND_DATA Found;
    while (!Facts.empty()) {
        const size_t End = Facts.find(';');
        const std::string_view Fact = Facts.substr(0, End);
        Facts = End == std::string_view::npos ? std::string_view() : Facts.substr(End + 1);
        const size_t Equals = Fact.find('=');
        if (Equals == std::string_view::npos) continue;
        const std::string Name = Lower(Fact.substr(0, Equals));
        const std::string_view Value = Fact.substr(Equals + 1);
        if (Name == "type") {
            const std::string Type = Lower(Value);
            if (Type == "cdir" || Type == "pdir") return false;
            if (Type == "dir") Found.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
            if (Type.rfind("os.unix=slink", 0) == 0 || Type.rfind("os.unix=symlink", 0) == 0)
                Found.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        } else if (Name == "size" && AllDigits(Value) && Value.size() <= 19) {
            uint64_t Size = 0;
            // Nineteen digits stay below 2^64, so this sum cannot wrap; a size above INT64_MAX is
            // dropped next and the entry is kept without it.
            for (char C : Value) Size = Size * 10 + static_cast<uint64_t>(C - '0');
            if (Size <= static_cast<uint64_t>(INT64_MAX)) {
                Found.nFileSizeHigh = static_cast<uint32_t>(Size >> 32);
                Found.nFileSizeLow = static_cast<uint32_t>(Size);
            }
        } else if (Name == "modify") {
            TqnFileTime Time = 0;
            if (ReadModifyFact(Value, Time)) Found.ftLastWriteTime = Time;
        }
    }
    if (Found.dwFileAttributes == 0) Found.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    Entry = Found;
    FileName.assign(Line.substr(Space + 1));
    return true;
}

namespace internet {

std::vector<std::shared_ptr<TqnFtpListingParser>> RegisteredListingParsers() {
    std::lock_guard<std::mutex> Guard(ParsersLock);
    return Parsers();
}

// Bytes are compared as they are, so case counts. With "*.txt" and "a.b.txt" the star first takes
// nothing, then "a"; the "." fits but "t" meets "b", so the star widens further to "a.b" and the
// rest fits.
bool MatchesFilePattern(std::string_view Pattern, std::string_view Name) {
    if (Pattern == "*.*") return true; // "every file", as callers of find calls write it
    // Each "*" is tried at the shortest stretch first; a mismatch later widens the last one
    // seen, which is enough, as an earlier star could only take what a later one may take.
    size_t P = 0, N = 0;
    size_t StarAt = std::string_view::npos, ResumeAt = 0;
    while (N < Name.size()) {
        if (P < Pattern.size() && Pattern[P] == '*') {
            StarAt = P++;
            ResumeAt = N;
        } else if (P < Pattern.size() && (Pattern[P] == '?' || Pattern[P] == Name[N])) {
            ++P;
            ++N;
        } else if (StarAt != std::string_view::npos) {
            P = StarAt + 1;
            N = ++ResumeAt;
        } else {
            return false;
        }
    }
    while (P < Pattern.size() && Pattern[P] == '*') ++P;
    // What was left of the pattern must have been stars alone: "a*" takes "a", "a?" does not.
    return P == Pattern.size();
}

} // namespace internet

} // namespace qn
