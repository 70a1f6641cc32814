/*
 * Copies listing records and gives parsers the time, from their own clock when one is set, else
 * from the system's.
 */
#include "ftp/ftp_file_info.h"

#include <cmath>

namespace qn {

void TqnFtpFileInfo::Assign(const TqnFtpFileInfo* Source) {
    if (Source == this) return;
    if (Source)
        *this = *Source;
    else
        Clear();
}

TDateTime TqnFtpFileInfoParser::Now() const {
    return FClock ? FClock() : qn::Now();
}

TDateTime TqnFtpFileInfoParser::Today() const {
    return std::trunc(Now());
}

} // namespace qn
