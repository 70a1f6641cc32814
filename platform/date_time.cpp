#include "platform/date_time.h"

#include "platform/exception.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace qn {

namespace {

constexpr int64_t MSecsPerDay = 86'400'000;
constexpr int64_t TicksPerMSec = 10'000;
constexpr int64_t TicksPerSecond = 10'000'000;
constexpr int64_t TicksPerDay = MSecsPerDay * TicksPerMSec;
// Seconds between 1 January 1601 and 1 January 1970.
constexpr int64_t UnixEpochSeconds = 11'644'473'600;

// Days since 1 January 1970 of a proleptic Gregorian date, and back.
constexpr int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
    Y -= M <= 2;
    const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
    const auto Yoe = static_cast<unsigned>(Y - Era * 400);
    const unsigned Doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
    const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
    return Era * 146097 + static_cast<int64_t>(Doe) - 719468;
}

void CivilFromDays(int64_t Z, int& Year, int& Month, int& Day) {
    Z += 719468;
    const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const auto Doe = static_cast<unsigned>(Z - Era * 146097);
    const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    const unsigned Mp = (5 * Doy + 2) / 153;
    Day = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
    Month = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
    Year = static_cast<int>(static_cast<int64_t>(Yoe) + Era * 400 + (Month <= 2));
}

// Constants, not values computed at start-up: dates made while other files' globals are set up
// need them already.
// Days from 1 January 1970 back to 30 December 1899.
constexpr int64_t DateTimeEpoch = DaysFromCivil(1899, 12, 30);
static_assert(DateTimeEpoch == -25569);
// Days from 1 January 1970 back to 1 January 1601.
constexpr int64_t FileTimeEpoch = DaysFromCivil(1601, 1, 1);

bool IsValidTime(int Hour, int Minute, int Second, int Milliseconds) {
    return Hour >= 0 && Hour < 24 && Minute >= 0 && Minute < 60 && Second >= 0 && Second < 60 &&
           Milliseconds >= 0 && Milliseconds < 1000;
}

// A system time split into days since 1970 and milliseconds of the day.
bool SplitSystemTime(const TqnSystemTime& T, int64_t& Days, int64_t& MSecs) {
    if (!IsValidDate(T.Year, T.Month, T.Day) ||
        !IsValidTime(T.Hour, T.Minute, T.Second, T.Milliseconds))
        return false;
    Days = DaysFromCivil(T.Year, T.Month, T.Day);
    MSecs = ((T.Hour * 60 + T.Minute) * 60 + T.Second) * 1000LL + T.Milliseconds;
    return true;
}

TqnSystemTime JoinSystemTime(int64_t Days, int64_t MSecs) {
    TqnSystemTime T;
    int Y, M, D;
    CivilFromDays(Days, Y, M, D);
    T.Year = static_cast<uint16_t>(Y);
    T.Month = static_cast<uint16_t>(M);
    T.Day = static_cast<uint16_t>(D);
    T.DayOfWeek = static_cast<uint16_t>(((Days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    T.Hour = static_cast<uint16_t>(MSecs / 3'600'000);
    T.Minute = static_cast<uint16_t>(MSecs / 60'000 % 60);
    T.Second = static_cast<uint16_t>(MSecs / 1000 % 60);
    T.Milliseconds = static_cast<uint16_t>(MSecs % 1000);
    return T;
}

} // namespace

bool IsValidDate(int Year, int Month, int Day) {
    static const int DaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
    bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Day <= DaysInMonth[Month - 1] + (Month == 2 && Leap ? 1 : 0);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
    if (!IsValidDate(Year, Month, Day)) return false;
    Result = static_cast<double>(
        DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) -
        DateTimeEpoch);
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime Result;
    if (!TryEncodeDate(Year, Month, Day, Result))
        throw EqnConvertError("Invalid argument to date encode");
    return Result;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int Milliseconds) {
    if (!IsValidTime(Hour, Minute, Second, Milliseconds))
        throw EqnConvertError("Invalid argument to time encode");
    return static_cast<double>(((Hour * 60LL + Minute) * 60 + Second) * 1000 + Milliseconds) /
           MSecsPerDay;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
    TqnSystemTime T = DateTimeToSystemTime(Value);
    Year = T.Year;
    Month = T.Month;
    Day = T.Day;
}

TDateTime SystemTimeToDateTime(const TqnSystemTime& Time) {
    TDateTime Day = EncodeDate(Time.Year, Time.Month, Time.Day);
    TDateTime Part = EncodeTime(Time.Hour, Time.Minute, Time.Second, Time.Milliseconds);
    // Before the epoch the fraction still counts forward from the day's midnight.
    return Day >= 0 ? Day + Part : Day - Part;
}

TqnSystemTime DateTimeToSystemTime(TDateTime Value) {
    if (!std::isfinite(Value) || std::fabs(Value) > 3.0e6) return {};
    auto Days = static_cast<int64_t>(std::trunc(Value));
    auto MSecs =
        static_cast<int64_t>(std::llround(std::fabs(Value - std::trunc(Value)) * MSecsPerDay));
    if (MSecs >= MSecsPerDay) {
        MSecs -= MSecsPerDay;
        ++Days;
    }
    return JoinSystemTime(Days + DateTimeEpoch, MSecs);
}

TDateTime Now() {
    timespec Ts{};
    clock_gettime(CLOCK_REALTIME, &Ts);
    tm Local{};
    localtime_r(&Ts.tv_sec, &Local);
    TqnSystemTime T;
    T.Year = static_cast<uint16_t>(Local.tm_year + 1900);
    T.Month = static_cast<uint16_t>(Local.tm_mon + 1);
    T.Day = static_cast<uint16_t>(Local.tm_mday);
    T.Hour = static_cast<uint16_t>(Local.tm_hour);
    T.Minute = static_cast<uint16_t>(Local.tm_min);
    T.Second = static_cast<uint16_t>(std::min(Local.tm_sec, 59));
    T.Milliseconds = static_cast<uint16_t>(Ts.tv_nsec / 1'000'000);
    return SystemTimeToDateTime(T);
}

TDateTime Date() {
    return std::trunc(Now());
}

int64_t CurrentUtcOffsetSeconds() {
    time_t Current = time(nullptr);
    tm Local{};
    localtime_r(&Current, &Local);
    return Local.tm_gmtoff;
}

bool FileTimeToLocalFileTime(TqnFileTime FileTime, TqnFileTime& LocalFileTime) {
    int64_t Shift = CurrentUtcOffsetSeconds() * TicksPerSecond;
    if (FileTime >= 0x8000000000000000ULL) return false;
    auto Result = static_cast<int64_t>(FileTime) + Shift;
    if (Result < 0) return false;
    LocalFileTime = static_cast<TqnFileTime>(Result);
    return true;
}

bool LocalFileTimeToFileTime(TqnFileTime LocalFileTime, TqnFileTime& FileTime) {
    int64_t Shift = CurrentUtcOffsetSeconds() * TicksPerSecond;
    if (LocalFileTime >= 0x8000000000000000ULL) return false;
    auto Result = static_cast<int64_t>(LocalFileTime) - Shift;
    if (Result < 0) return false;
    FileTime = static_cast<TqnFileTime>(Result);
    return true;
}

bool FileTimeToSystemTime(TqnFileTime FileTime, TqnSystemTime& Time) {
    if (FileTime >= 0x8000000000000000ULL) return false;
    auto Ticks = static_cast<int64_t>(FileTime);
    Time = JoinSystemTime(Ticks / TicksPerDay + FileTimeEpoch, Ticks % TicksPerDay / TicksPerMSec);
    return true;
}

bool SystemTimeToFileTime(const TqnSystemTime& Time, TqnFileTime& FileTime) {
    int64_t Days, MSecs;
    if (Time.Year < 1601 || Time.Year > 30827 || !SplitSystemTime(Time, Days, MSecs)) return false;
    FileTime =
        static_cast<TqnFileTime>((Days - FileTimeEpoch) * TicksPerDay + MSecs * TicksPerMSec);
    return true;
}

TqnFileTime UnixTimeToFileTime(int64_t Seconds, int64_t Nanoseconds) {
    return static_cast<TqnFileTime>((Seconds + UnixEpochSeconds) * TicksPerSecond +
                                    Nanoseconds / 100);
}

bool FileTimeToUnixTime(TqnFileTime FileTime, int64_t& Seconds, int64_t& Nanoseconds) {
    if (FileTime >= 0x8000000000000000ULL) return false;
    auto Ticks = static_cast<int64_t>(FileTime) - UnixEpochSeconds * TicksPerSecond;
    Seconds = Ticks / TicksPerSecond;
    int64_t Rest = Ticks % TicksPerSecond;
    if (Rest < 0) {
        Rest += TicksPerSecond;
        --Seconds;
    }
    Nanoseconds = Rest * 100;
    return true;
}

bool GetFileWriteTime(const std::string& FileName, TqnFileTime& WriteTime) {
    struct stat St {};
    if (::stat(FileName.c_str(), &St) != 0) return false;
    WriteTime = UnixTimeToFileTime(St.st_mtim.tv_sec, St.st_mtim.tv_nsec);
    return true;
}

bool SetFileTime(int Handle, TqnFileTime LastAccess, TqnFileTime LastWrite) {
    timespec Times[2]{};
    int64_t S, N;
    if (!FileTimeToUnixTime(LastAccess, S, N)) return false;
    Times[0] = {static_cast<time_t>(S), static_cast<long>(N)};
    if (!FileTimeToUnixTime(LastWrite, S, N)) return false;
    Times[1] = {static_cast<time_t>(S), static_cast<long>(N)};
    return ::futimens(Handle, Times) == 0;
}

} // namespace qn
