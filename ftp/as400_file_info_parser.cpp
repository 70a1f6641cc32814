#include "ftp/as400_file_info_parser.h"

#include "ftp/listing_text.h"

#include <utility>

namespace qn {

using namespace listing;

namespace {

bool IsObjectType(std::string_view Word) {
    return (!Word.empty() && Word.front() == '*') || Word == "DIR";
}

// Files (which hold members) and the folders of the integrated file system can be listed in
// turn.
bool IsFolderType(std::string_view Word) {
    return Word == "*FILE" || Word == "DIR" || Word == "*DIR";
}

} // namespace

TDateTime TqnAs400FileInfoParser::ParseDate(std::string_view Word) const {
    auto Parts = SplitAtSeparator(Word);
    if (Parts.size() < 3) return 0;
    int Day = NumberOr(Parts[0], 0);
    int Month = NumberOr(Parts[1], 0);
    int Year = NumberOr(Parts[2], 0);
    // The job's date format decides the order (mm/dd/yy, dd.mm.yy, yyyy-mm-dd, ...): a month
    // above 12 is the day, a day of 32 or more the year. Only then is the year known, and widened.
    if (Month > 12) std::swap(Day, Month);
    if (Day >= 32) std::swap(Day, Year);
    int CurrentYear, M, D;
    DecodeDate(Today(), CurrentYear, M, D);
    return MakeDate(WidenYear(Year, CurrentYear), Month, Day).value_or(0);
}

bool TqnAs400FileInfoParser::CanParse(std::string_view Line) const {
    TqnListingWords Words(StripLineBreak(Line));
    if (Words.Count() >= 6) return IsObjectType(Words.Word(5));
    if (Words.Count() >= 3) return IsObjectType(Words.Word(2));
    return false;
}

void TqnAs400FileInfoParser::ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const {
    Info.Clear();
    TqnListingWords Words(StripLineBreak(Line));
    std::string_view Name;
    if (Words.Count() > 5) {
        int64_t Size;
        Info.SetSize(TryParseNumber(Words.Word(2), Size) ? Size : 0);
        if (TDateTime Date = ParseDate(Words.Word(3)); Date != 0)
            Info.SetModifiedDate(Date + ParseTimeOfDay(Words.Word(4)).value_or(0));
        Info.SetIsDirectory(IsFolderType(Words.Word(5)));
        Name = Words.From(6);
    } else if (Words.Count() > 2) {
        Info.SetIsDirectory(IsFolderType(Words.Word(2)));
        Name = Words.From(3);
    }
    Info.SetFileName(std::string(Name.substr(0, MaxFileName)));
}

std::string TqnAs400FileInfoParser::FormatLine(const TqnFtpFileInfo&) const {
    return {};
}

} // namespace qn
