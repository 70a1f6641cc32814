#include "platform/date_time.h"
#include "platform/exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace qn;

namespace {

// A date made while the program's globals are set up, ahead of every global of default priority
// in other files (those of the date and time code among them).
struct StartUpDate {
    TDateTime Value = EncodeDate(2000, 1, 1);
};
const StartUpDate MadeAtStartUp __attribute__((init_priority(101)));

} // namespace

TEST(DateTime, DatesMadeAtStartUpAreRight) {
    EXPECT_EQ(MadeAtStartUp.Value, 36526);
}

TEST(DateTime, DaysCountFromTheThirtiethOfDecember1899) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
    EXPECT_EQ(EncodeDate(2024, 2, 29), 45351);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EqnConvertError);
    EXPECT_THROW(EncodeDate(2023, 13, 1), EqnConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EqnConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EqnConvertError);
}

TEST(DateTime, SystemTimeRoundTripsToTheMillisecond) {
    const TqnSystemTime Times[] = {
        {1994, 11, 0, 6, 8, 49, 37, 0},
        {2038, 1, 2, 19, 3, 14, 7, 999},
        {1601, 1, 1, 1, 0, 0, 0, 0},
        {1899, 12, 5, 29, 6, 0, 0, 0}, // before the epoch the fraction still counts forward
        {9999, 12, 5, 31, 23, 59, 59, 999},
    };
    for (const auto& T : Times) {
        TDateTime Value = SystemTimeToDateTime(T);
        EXPECT_EQ(DateTimeToSystemTime(Value), T) << T.Year;
    }
    EXPECT_DOUBLE_EQ(SystemTimeToDateTime({1899, 12, 5, 29, 6, 0, 0, 0}), -1.25);
}

TEST(DateTime, FileTimesCountTicksSince1601) {
    TqnSystemTime T;
    ASSERT_TRUE(FileTimeToSystemTime(0, T));
    EXPECT_EQ(T, (TqnSystemTime{1601, 1, 1, 1, 0, 0, 0, 0}));
    TqnFileTime Unix = UnixTimeToFileTime(0, 0);
    EXPECT_EQ(Unix, 116444736000000000ULL);
    ASSERT_TRUE(FileTimeToSystemTime(Unix + 10'000'000ULL * 86400 + 1234 * 10'000 + 9999, T));
    EXPECT_EQ(T, (TqnSystemTime{1970, 1, 5, 2, 0, 0, 1, 234})); // ticks below a ms are dropped
    TqnFileTime Back;
    ASSERT_TRUE(SystemTimeToFileTime(T, Back));
    EXPECT_EQ(Back, Unix + 10'000'000ULL * 86400 + 1234 * 10'000);
    EXPECT_FALSE(SystemTimeToFileTime({1600, 12, 0, 31, 0, 0, 0, 0}, Back));
    EXPECT_FALSE(SystemTimeToFileTime({2001, 2, 0, 29, 0, 0, 0, 0}, Back));
    EXPECT_FALSE(FileTimeToSystemTime(0x8000000000000000ULL, T));

    int64_t S, N;
    ASSERT_TRUE(FileTimeToUnixTime(Unix - 1, S, N));
    EXPECT_EQ(S, -1);
    EXPECT_EQ(N, 999'999'900);
}

TEST(DateTime, LocalFileTimesUseTheCurrentOffset) {
    // A zone without summer time, so the current offset is the zone's own.
    const char* Saved = std::getenv("TZ");
    std::string Old = Saved ? Saved : "";
    setenv("TZ", "UTC-3", 1);
    tzset();
    EXPECT_EQ(CurrentUtcOffsetSeconds(), 3 * 3600);
    TqnFileTime Local, Utc;
    ASSERT_TRUE(FileTimeToLocalFileTime(1'000'000'000'000ULL, Local));
    EXPECT_EQ(Local, 1'000'000'000'000ULL + 3ULL * 3600 * 10'000'000);
    ASSERT_TRUE(LocalFileTimeToFileTime(Local, Utc));
    EXPECT_EQ(Utc, 1'000'000'000'000ULL);
    EXPECT_FALSE(LocalFileTimeToFileTime(0, Utc)); // before 1601 in UTC
    if (Saved)
        setenv("TZ", Old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
