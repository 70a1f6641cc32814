#pragma once

#include "ftp/ftp_file_info.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace qn {

// The parsers a listing is read with, in the order they are asked: each line goes to the first
// whose CanParse accepts it. A parser added stays until the list goes, so a parser found may be
// used without holding the list.
class TqnFtpFileInfoParserList {
public:
    TqnFtpFileInfoParserList() = default;
    TqnFtpFileInfoParserList(const TqnFtpFileInfoParserList&) = delete;
    TqnFtpFileInfoParserList& operator=(const TqnFtpFileInfoParserList&) = delete;

    void Add(std::unique_ptr<TqnFtpFileInfoParser> Parser);
    int Count() const;
    TqnFtpFileInfoParser* Items(int Index) const;

    // The first parser that reads the line; null for a line none reads (a "total" line, a
    // server's note).
    TqnFtpFileInfoParser* FindParser(std::string_view Line) const;
    // Reads the line with the first parser that accepts it; false, and Info cleared, when none
    // does.
    bool ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const;
    // Every line of a LIST answer that some parser reads, in order. Lines end at LF; a CR before
    // it is no part of the line.
    std::vector<TqnFtpFileInfo> ParseListing(std::string_view Text) const;

    // Gives every parser the clock (see TqnFtpFileInfoParser::SetClock); meant for before the
    // parsers are used, as a parser reads its clock without a lock.
    void SetClock(const TqnListingClock& Clock);

private:
    // Listings are read on many workers at once; parsers are added rarely.
    mutable std::shared_mutex FLock;
    std::vector<std::unique_ptr<TqnFtpFileInfoParser>> FItems;
};

// The process's parsers: MS-DOS, Unix and AS/400, in this order, made on first use and freed at
// exit. A program may add parsers of its own, which are asked after these.
TqnFtpFileInfoParserList& FtpFileInfoParsers();

} // namespace qn
