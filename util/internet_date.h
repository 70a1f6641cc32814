#pragma once

#include "platform/date_time.h"

#include <string>
#include <string_view>

namespace qn {

// Reads an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT": optional weekday and comma, then day,
// month name, year, time of day and zone, single spaces between) and returns it in local time;
// 0 when the text has no usable day, month and year. Raises EqnConvertError for a day or year
// that is not a number, a time out of range or a date that does not exist.
TDateTime ParseInternetDate(std::string_view Text);

// A UTC file time as a local date-time, milliseconds included; 0 when it cannot be converted.
TDateTime FileTimeToLocalDateTime(TqnFileTime FileTime);

// A UTC file time as an HTTP date ("Tue, 14 Nov 2023 22:13:20 GMT"); empty when it cannot be
// converted.
std::string InternetDateText(TqnFileTime FileTime);

// Gives a file (created when missing) the local date-time as its access and write time. Nothing
// happens, and nothing is reported, when the file cannot be opened.
void SetFileDateTime(const std::string& FileName, TDateTime LocalDateTime);
// The same for a file already open; false when it cannot be set.
bool SetHandleDateTime(int Handle, TDateTime LocalDateTime);

} // namespace qn
