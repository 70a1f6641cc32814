#pragma once

#include "ftp/file_info_parsers.h"
#include "platform/internet/ftp_listing.h"

namespace qn {

// Lets the internet client read LIST lines with a list of this folder's parsers: a line goes to
// the first parser of the list that reads it, and the record becomes a find-data entry.
class TqnFtpFindDataParser : public TqnFtpListingParser {
public:
    // The list must outlive this parser.
    explicit TqnFtpFindDataParser(const TqnFtpFileInfoParserList& Parsers);

    bool CanParse(std::string_view Line) const override;
    bool ParseLine(std::string_view Line, WIN32_FIND_DATA& Entry,
                   std::string& FileName) const override;

private:
    const TqnFtpFileInfoParserList& FParsers;
};

// The entry of a record: attributes from its kind and rights, its size, and its local date as a
// UTC file time (0 when the record has no date).
WIN32_FIND_DATA FileInfoToFindData(const TqnFtpFileInfo& Info);

// Registers the process's parsers (FtpFileInfoParsers) with the internet client, once; later
// calls do nothing.
void InstallFtpListingParsers();

} // namespace qn
