#pragma once

#include "engine/resource_state.h"

#include <QString>

#include <string>

class QLocale;

namespace qn {

// The URL as the list shows it: "Undefined" for an empty or blank one.
QString DisplayUrl(const std::string& Url);

// "1,536.00 b", "1.50 Kb", "3.25 Mb" in the locale's digits and separators; Mb is the largest unit.
// Negative values and NaN count as 0.
QString FormatBytes(double Bytes, const QLocale& Locale);

// "0 m 5 s", "1 h 2 m 5 s", "2 d 0 h 3 m 4 s": days and hours only when there are some (hours
// also when there are days). Negative values and NaN count as 0; days have no limit.
QString FormatSeconds(double Seconds);

// A progress cell's tooltip: "40.2%: 1,264,000 of 3,145,851 bytes in 3 segments", without the
// share and the total while the size is unknown; empty before a run has planned anything.
QString ProgressText(const TqnResourceStateList& State, const QLocale& Locale);

// "Ready", "Done", "Failed", "Warnings", "Process", "Stopped".
QString StatusName(TqnProcessStatus Status);

} // namespace qn
