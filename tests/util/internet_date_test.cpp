#include "platform/exception.h"
#include "util/file_names.h"
#include "util/internet_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>

using namespace qn;

namespace {

// Local time two hours ahead of UTC, without summer time, whatever the machine's zone.
class InternetDate : public ::testing::Test {
protected:
    void SetUp() override {
        const char* Saved = std::getenv("TZ");
        FHadZone = Saved != nullptr;
        if (Saved) FSavedZone = Saved;
        setenv("TZ", "UTC-2", 1);
        tzset();
    }
    void TearDown() override {
        if (FHadZone)
            setenv("TZ", FSavedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static TDateTime At(int Y, int M, int D, int H, int Min, int S, int Ms = 0) {
        return SystemTimeToDateTime({static_cast<uint16_t>(Y), static_cast<uint16_t>(M), 0,
                                     static_cast<uint16_t>(D), static_cast<uint16_t>(H),
                                     static_cast<uint16_t>(Min), static_cast<uint16_t>(S),
                                     static_cast<uint16_t>(Ms)});
    }

private:
    bool FHadZone = false;
    std::string FSavedZone;
};

} // namespace

TEST_F(InternetDate, ReadsTheUsualFormsIntoLocalTime) {
    struct Case {
        const char* Text;
        TDateTime Expected;
    };
    const Case Cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 10, 49, 37)},
        {"  Sun, 06 Nov 1994 08:49:37 GMT\r\n", At(1994, 11, 6, 10, 49, 37)},
        {"06 Nov 1994 08:49:37 +0200", At(1994, 11, 6, 8, 49, 37)},
        {"06 Nov 1994 08:49:37 -0130", At(1994, 11, 6, 12, 19, 37)},
        {"06 Nov 1994 08:49:37 +2500", At(1994, 11, 6, 10, 49, 37)}, // no such offset: UTC
        {"Sun, 06 Nov 94 08:49:37 GMT", At(1994, 11, 6, 10, 49, 37)},
        {"Sun, 06 Nov 05 08:49:37 GMT", At(2005, 11, 6, 10, 49, 37)},
        {"Sun, 06 nov 1994 08:49:37PM GMT", At(1994, 11, 6, 22, 49, 37)},
        {"Sun, 06 Nov 1994 12:10AM GMT", At(1994, 11, 6, 2, 10, 0)},
        {"Sun, 06 Nov 1994 8::9 GMT", At(1994, 11, 6, 10, 9, 0)},
        {"Sun, 31 Dec 1994 23:30:00 -0100", At(1995, 1, 1, 2, 30, 0)},
        // Without a zone the time is read as the zone: midnight UTC of the day.
        {"Sun, 06 Nov 1994 08:49:37", At(1994, 11, 6, 2, 0, 0)},
        {"", 0},
        {"Sun, 06", 0},
        {"06 Nov", 0},
    };
    for (const auto& C : Cases) EXPECT_EQ(ParseInternetDate(C.Text), C.Expected) << C.Text;
}

TEST_F(InternetDate, AFieldThatIsNoMonthIsReadAsTheYearOfThisMonth) {
    int Y, M, D;
    DecodeDate(Date(), Y, M, D);
    EXPECT_EQ(ParseInternetDate("06 2020 08:49:37 GMT"), At(2020, M, 6, 10, 49, 37));
}

TEST_F(InternetDate, MalformedTextsRaiseTheConversionError) {
    for (const char* Text : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                             "Sun, 06 Nov 1994 25:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT",
                             "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 19x4 08:49:37 GMT",
                             "Sun, 06 Nov 1200 08:49:37 GMT", "Sun, 99999999999 Nov 1994 1 GMT"})
        EXPECT_THROW(ParseInternetDate(Text), EqnConvertError) << Text;
}

TEST_F(InternetDate, FileDatesRoundTripExactly) {
    auto Dir = std::filesystem::temp_directory_path() / ("qn-date-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    const std::string Name = (Dir / "dated").string();
    for (TDateTime Value : {ParseInternetDate("Sun, 06 Nov 1994 08:49:37 GMT"),
                            At(2031, 7, 1, 23, 59, 59, 999), At(1970, 1, 1, 2, 0, 0, 1)}) {
        SetFileDateTime(Name, Value); // the first call creates the file
        TqnFileTime Written;
        ASSERT_TRUE(GetFileWriteTime(Name, Written));
        EXPECT_EQ(FileTimeToLocalDateTime(Written), Value);
    }
    SetFileDateTime((Dir / "missing-dir" / "x").string(), At(2000, 1, 1, 0, 0, 0)); // no effect
    EXPECT_FALSE(FileExists((Dir / "missing-dir").string()));
    EXPECT_EQ(FileTimeToLocalDateTime(0x8000000000000000ULL), 0);
    std::filesystem::remove_all(Dir);
}

TEST_F(InternetDate, AFileTimeIsWrittenAsAnHttpDateInUtcAndReadBack) {
    // The local zone (two hours ahead here) plays no part in the text.
    struct Case {
        int64_t Seconds;
        const char* Text;
    } Cases[] = {
        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        const TqnFileTime Time = UnixTimeToFileTime(C.Seconds, 0);
        EXPECT_EQ(InternetDateText(Time), C.Text);
        EXPECT_EQ(ParseInternetDate(InternetDateText(Time)), FileTimeToLocalDateTime(Time));
    }
    EXPECT_EQ(InternetDateText(0x8000000000000000ULL), "");
}
