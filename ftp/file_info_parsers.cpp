/*
 * Chooses a parser for each listing line and runs it. ParseListing cuts the text into lines and
 * passes each to ParseLine, which has FindParser look up the first parser that accepts it and then
 * lets that parser fill the record. FLock guards the vector of parsers: lookups share it, while
 * Add and SetClock hold it alone.
 */
#include "ftp/file_info_parsers.h"

#include "ftp/as400_file_info_parser.h"
#include "ftp/msdos_file_info_parser.h"
#include "ftp/unix_file_info_parser.h"
#include "platform/exception.h"

namespace qn {

void TqnFtpFileInfoParserList::Add(std::unique_ptr<TqnFtpFileInfoParser> Parser) {
    if (!Parser) return;
    std::unique_lock Guard(FLock);
    FItems.push_back(std::move(Parser));
}

int TqnFtpFileInfoParserList::Count() const {
    std::shared_lock Guard(FLock);
    return static_cast<int>(FItems.size());
}

TqnFtpFileInfoParser* TqnFtpFileInfoParserList::Items(int Index) const {
    std::shared_lock Guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(FItems.size()))
        throw EqnListError(Format("List index out of bounds (%d)", Index));
    return FItems[static_cast<size_t>(Index)].get();
}

TqnFtpFileInfoParser* TqnFtpFileInfoParserList::FindParser(std::string_view Line) const {
    std::shared_lock Guard(FLock);
    for (const auto& Parser : FItems)
        if (Parser->CanParse(Line)) return Parser.get();
    return nullptr;
}

bool TqnFtpFileInfoParserList::ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const {
    TqnFtpFileInfoParser* Parser = FindParser(Line);
    if (!Parser) {
        Info.Clear();
        return false;
    }
    // FindParser has released the lock by now, so a slow line does not hold up Add.
    Parser->ParseLine(Info, Line);
    return true;
}

std::vector<TqnFtpFileInfo> TqnFtpFileInfoParserList::ParseListing(std::string_view Text) const {
    std::vector<TqnFtpFileInfo> Result;
    while (!Text.empty()) {
        size_t End = Text.find('\n');
        std::string_view Line = Text.substr(0, End);
        // Without a final LF the rest is the last line, and the emptied Text ends the loop.
        Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
        TqnFtpFileInfo Info;
        if (ParseLine(Info, Line)) Result.push_back(std::move(Info));
    }
    return Result;
}

void TqnFtpFileInfoParserList::SetClock(const TqnListingClock& Clock) {
    std::unique_lock Guard(FLock);
    // Reaches only the parsers present now; one added later keeps its own clock.
    for (const auto& Parser : FItems) Parser->SetClock(Clock);
}

TqnFtpFileInfoParserList& FtpFileInfoParsers() {
    static TqnFtpFileInfoParserList List;
    // Filled once, by whichever thread comes first; the others wait for it.
    static const bool Filled = [] {
        List.Add(std::make_unique<TqnMsDosFileInfoParser>());
        List.Add(std::make_unique<TqnUnixFileInfoParser>());
        // Asked last because its test looks at one word: "10-16-05 03:04PM 1024 my DIR list" has
        // "DIR" as word 5 and would pass it.
        List.Add(std::make_unique<TqnAs400FileInfoParser>());
        return true;
    }();
    (void)Filled;
    return List;
}

} // namespace qn
