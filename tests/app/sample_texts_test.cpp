#include "app/sample_texts.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>
#include <vector>

using namespace qn;

namespace {

TEST(SampleTexts, FormatBytes) {
    const QLocale English(QLocale::English, QLocale::UnitedStates);
    const QLocale German(QLocale::German, QLocale::Germany);
    struct Case {
        double Bytes;
        const QLocale& Locale;
        const char* Expected;
    } Cases[] = {
        {0, English, "0.00 b"},
        {1023, English, "1,023.00 b"},
        {1024, English, "1.00 Kb"},
        {1536, English, "1.50 Kb"},
        {1536, German, "1,50 Kb"},
        {1048575, English, "1,024.00 Kb"}, // rounds up in the text, not in the unit
        {5.0 * 1024 * 1024, English, "5.00 Mb"},
        {3.0 * 1024 * 1024 * 1024 * 1024, English, "3,145,728.00 Mb"}, // no larger unit
        {-5, English, "0.00 b"},
        {std::nan(""), English, "0.00 b"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FormatBytes(C.Bytes, C.Locale).toStdString(), C.Expected) << C.Bytes;
}

TEST(SampleTexts, FormatSeconds) {
    struct Case {
        double Seconds;
        const char* Expected;
    } Cases[] = {
        {0, "0 m 0 s"},
        {5, "0 m 5 s"},
        {59.9, "0 m 59 s"},
        {3600, "1 h 0 m 0 s"},
        {3725, "1 h 2 m 5 s"},
        {90000, "1 d 1 h 0 m 0 s"},
        {172984, "2 d 0 h 3 m 4 s"},
        {86400 * 46.0, "46 d 0 h 0 m 0 s"}, // past what 16 bits of hours would hold
        {86400 * 100000.0 + 61, "100000 d 0 h 1 m 1 s"},
        {-1, "0 m 0 s"},
        {std::nan(""), "0 m 0 s"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FormatSeconds(C.Seconds).toStdString(), C.Expected) << C.Seconds;
    // Values no integer holds give a text, not undefined behaviour.
    EXPECT_FALSE(FormatSeconds(std::numeric_limits<double>::infinity()).isEmpty());
    EXPECT_FALSE(FormatSeconds(1e300).isEmpty());
}

// The progress cell's tooltip: share, bytes and segments of the plan as it stands.
TEST(SampleTexts, ProgressText) {
    const QLocale English(QLocale::English, QLocale::UnitedStates);
    struct Case {
        const char* Name;
        int64_t Size;
        int Segments;
        std::vector<int64_t> Stored;
        const char* Expected;
    } Cases[] = {
        {"nothing planned", 0, 0, {}, ""},
        {"planned, nothing stored",
         3145851,
         3,
         {0, 0, 0},
         "0.0%: 0 of 3,145,851 bytes in 3 segments"},
        {"part stored",
         3145851,
         3,
         {1048617, 215383, 0},
         "40.1%: 1,264,000 of 3,145,851 bytes in 3 segments"},
        // One byte short is not shown as done.
        {"one byte short", 100000, 1, {99999}, "99.9%: 99,999 of 100,000 bytes in 1 segment"},
        {"all stored", 100000, 2, {50000, 50000}, "100.0%: 100,000 of 100,000 bytes in 2 segments"},
        {"size unknown", 0, 1, {123456}, "123,456 bytes of an unknown size in 1 segment"},
    };
    for (const Case& C : Cases) {
        TqnResourceStateList State;
        if (C.Segments > 0) State.Init(C.Size, C.Segments);
        for (size_t I = 0; I < C.Stored.size(); ++I)
            State.SetBytesProceed(State.Items(static_cast<int>(I)), C.Stored[I]);
        EXPECT_EQ(ProgressText(State, English).toStdString(), C.Expected) << C.Name;
    }
}

TEST(SampleTexts, DisplayUrlAndStatusNames) {
    EXPECT_EQ(DisplayUrl("").toStdString(), "Undefined");
    EXPECT_EQ(DisplayUrl(" \t ").toStdString(), "Undefined");
    EXPECT_EQ(DisplayUrl(" http://a/ ").toStdString(), " http://a/ ");
    const char* Names[] = {"Ready", "Done", "Failed", "Warnings", "Process", "Stopped"};
    const TqnProcessStatus Statuses[] = {psUnknown, psSuccess, psFailed,
                                         psErrors,  psProcess, psTerminated};
    for (int I = 0; I < 6; ++I) EXPECT_EQ(StatusName(Statuses[I]).toStdString(), Names[I]);
}

} // namespace
