#pragma once

// Reading the pieces of a listing line: words, numbers, dates and times of day. Shared by the
// parsers of this folder only.

#include "platform/date_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::listing {

// The line without the line break that ends it (CR LF, LF, or a stray CR).
std::string_view StripLineBreak(std::string_view Line);

// Without the blanks and control characters at its ends.
std::string_view Trim(std::string_view Text);
std::string_view TrimRight(std::string_view Text);

// The runs of characters between spaces, numbered from 1. A word that is not there is empty,
// so that a short line reads as absent values instead of reading past its end.
class TqnListingWords {
public:
    explicit TqnListingWords(std::string_view Line);

    int Count() const { return static_cast<int>(FStarts.size()); }
    std::string_view Word(int N) const;
    // The text from the first character of word N to the end of the line.
    std::string_view From(int N) const;

private:
    std::string_view FLine;
    std::vector<size_t> FStarts;
    std::vector<size_t> FEnds;
};

// Decimal digits only, no sign; more than 64 bits is not a number.
bool TryParseNumber(std::string_view Text, int64_t& Value);
// The number, or Default when the text is not one or does not fit an int.
int NumberOr(std::string_view Text, int Default);

// A date or time word cut at its separator, which is its first character that is not a digit;
// a word of digits only is one part.
std::vector<std::string_view> SplitAtSeparator(std::string_view Word);

// "hh:mm", "hh:mm:ss", with "AM" or "PM" after it or not, any separator; nothing when the time
// does not exist.
std::optional<TDateTime> ParseTimeOfDay(std::string_view Text);

// 1 to 12 for "Jan" to "Dec" in any letter case, 0 for anything else.
int MonthFromName(std::string_view Name);
const char* MonthName(int Month);

// A year below 100 placed in the century of CurrentYear or the one before: above 50 goes back
// (in 2026, 99 is 1999 and 26 is 2026).
int WidenYear(int Year, int CurrentYear);

// The date, or nothing when it does not exist.
std::optional<TDateTime> MakeDate(int Year, int Month, int Day);

} // namespace qn::listing
