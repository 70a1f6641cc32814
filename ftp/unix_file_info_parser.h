#pragma once

#include "ftp/ftp_file_info.h"

namespace qn {

// Listings in the form of "ls -l", as most servers send them:
// "-rw-r--r--   1 owner group    1024 Jan 15 10:30 file.txt", with or without the group, the
// link count or the owner, the year in place of the time for entries older than six months.
class TqnUnixFileInfoParser : public TqnFtpFileInfoParser {
public:
    void ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const override;
    std::string FormatLine(const TqnFtpFileInfo& Info) const override;
    bool CanParse(std::string_view Line) const override;
};

} // namespace qn
