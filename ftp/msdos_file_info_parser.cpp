/*
 * Reads and writes lines made of a date, a time, a size or "<DIR>", and a name. CanParse and
 * ParseLine share ParseDate, so a line is accepted on the very date its record will carry.
 * Two-digit years are placed by the parser's clock.
 */
#include "ftp/msdos_file_info_parser.h"

#include "ftp/listing_text.h"
#include "platform/exception.h"
#include "platform/strings.h"

namespace qn {

using namespace listing;

TDateTime TqnMsDosFileInfoParser::ParseDate(std::string_view DateWord,
                                            std::string_view TimeWord) const {
    auto Parts = SplitAtSeparator(DateWord);
    if (Parts.size() <= 2) return 0;
    int Month = NumberOr(Parts[0], 0);
    int Day = NumberOr(Parts[1], 0);
    int Year = NumberOr(Parts[2], 0);
    if (Month > 0 && Day > 0) {
        int CurrentYear, M, D;
        DecodeDate(Today(), CurrentYear, M, D);
        Year = WidenYear(Year, CurrentYear);
    }
    auto Date = MakeDate(Year, Month, Day);
    if (!Date) return 0;
    // An unreadable time counts as midnight, so the date is kept.
    return *Date + ParseTimeOfDay(TimeWord).value_or(0);
}

bool TqnMsDosFileInfoParser::CanParse(std::string_view Line) const {
    TqnListingWords Words(StripLineBreak(Line));
    return Words.Count() >= 4 && ParseDate(Words.Word(1), Words.Word(2)) > 0;
}

void TqnMsDosFileInfoParser::ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const {
    Info.Clear();
    TqnListingWords Words(StripLineBreak(Line));
    if (Words.Count() <= 3) return;
    Info.SetModifiedDate(ParseDate(Words.Word(1), Words.Word(2)));
    if (SameTextAscii(Words.Word(3), "<DIR>")) {
        Info.SetIsDirectory(true);
    } else {
        int64_t Size;
        // A third word that is no number leaves the entry a file of size 0.
        Info.SetSize(TryParseNumber(Words.Word(3), Size) ? Size : 0);
    }
    // From rather than Word, because a name such as "my file.txt" spans several words.
    Info.SetFileName(std::string(Trim(Words.From(4))));
}

std::string TqnMsDosFileInfoParser::FormatLine(const TqnFtpFileInfo& Info) const {
    TqnSystemTime T = DateTimeToSystemTime(Info.ModifiedDate());
    // Hours 0 and 12 both show as 12, told apart by the mark: 0:05 is "12:05AM" and 13:05 is
    // "01:05PM".
    int Hour12 = T.Hour % 12 == 0 ? 12 : T.Hour % 12;
    std::string Line = Format("%02d-%02d-%02d  %02d:%02d%s", T.Month, T.Day, T.Year % 100, Hour12,
                              T.Minute, T.Hour < 12 ? "AM" : "PM");
    if (Info.IsDirectory())
        Line += "       <DIR>         ";
    else
        Line += Format("%21lld", static_cast<long long>(Info.Size()));
    return Line + " " + Info.FileName();
}

} // namespace qn
