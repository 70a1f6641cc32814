#pragma once

#include "ftp/ftp_file_info.h"

namespace qn {

// Listings of Windows servers (IIS in its MS-DOS style), such as
// "10-16-05  03:04PM       <DIR>          docs" or "10-16-05  11:20AM              1024 a.txt".
class TqnMsDosFileInfoParser : public TqnFtpFileInfoParser {
public:
    void ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const override;
    std::string FormatLine(const TqnFtpFileInfo& Info) const override;
    bool CanParse(std::string_view Line) const override;

private:
    // "mm-dd-yy" (any separator, a two-digit year widened) plus the time word; 0 when the date
    // does not exist or has fewer than three parts.
    TDateTime ParseDate(std::string_view DateWord, std::string_view TimeWord) const;
};

} // namespace qn
