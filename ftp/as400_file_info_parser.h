#pragma once

#include "ftp/ftp_file_info.h"

namespace qn {

// Listings of IBM i (AS/400) servers: owner, size, date, time, object type and name, as in
// "QSYS  77824 02/23/00 15:09:55 *DIR  QSYS/", or owner, type and name for the members of a file,
// as in "QSYS  *MEM  QGPL/QCLSRC.FILE/MYPGM.MBR". Such lines are only read, never written.
class TqnAs400FileInfoParser : public TqnFtpFileInfoParser {
public:
    // Object names may carry spaces that matter, so a name is kept as it stands, up to this many
    // characters.
    static constexpr size_t MaxFileName = 10000;

    void ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const override;
    // Empty: this form is not written.
    std::string FormatLine(const TqnFtpFileInfo& Info) const override;
    bool CanParse(std::string_view Line) const override;

private:
    // Day, month and year in the order the server's date format gives them; 0 when they make
    // no date.
    TDateTime ParseDate(std::string_view Word) const;
};

} // namespace qn
