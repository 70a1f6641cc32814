#include "app/sample_texts.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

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
