#pragma once

#include "ftp/ftp_file_info.h"
#include "platform/date_time.h"
#include "platform/exception.h"

#include <string>

namespace qn::test {

inline TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0) {
    return EncodeDate(Year, Month, Day) + EncodeTime(Hour, Minute, Second, 0);
}

// A parser's clock stopped at the given moment.
inline TqnListingClock StoppedAt(TDateTime Moment) {
    return [Moment] { return Moment; };
}

// "2005-10-16 15:04:00", or "0" for no date, so that a failed comparison shows dates.
inline std::string DateText(TDateTime Value) {
    if (Value == 0) return "0";
    TqnSystemTime T = DateTimeToSystemTime(Value);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", T.Year, T.Month, T.Day, T.Hour, T.Minute,
                  T.Second);
}

} // namespace qn::test
