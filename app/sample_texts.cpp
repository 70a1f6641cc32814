/*
 * Turns byte counts, durations, download state and status values into the texts a user reads. The
 * functions keep no state and don't call one another; number formats come from the locale the
 * caller passes, except in FormatSeconds, which takes none.
 */
#include "app/sample_texts.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qn {

QString DisplayUrl(const std::string& Url) {
    const QString Text = QString::fromStdString(Url);
    // Trimming serves only the blank test; the text is returned with its spaces.
    return Text.trimmed().isEmpty() ? QStringLiteral("Undefined") : Text;
}

// Divides by 1024 at most twice: 3407872 becomes 3328, then 3.25, and gives "3.25 Mb".
QString FormatBytes(double Bytes, const QLocale& Locale) {
    double Value = std::isnan(Bytes) || Bytes < 0 ? 0 : Bytes;
    const char* Unit = " b";
    if (Value >= 1024) {
        Value /= 1024;
        Unit = " Kb";
        if (Value >= 1024) {
            Value /= 1024;
            Unit = " Mb";
        }
    }
    return Locale.toString(Value, 'f', 2) + QLatin1String(Unit);
}

QString FormatSeconds(double Seconds) {
    // Beyond this a double no longer holds whole seconds, and a larger one does not fit the
    // integer it is counted in.
    constexpr double Largest = 9.0e15;
    // NaN fails every comparison, so it needs its own test. The clamp must precede the cast, as
    // converting an out-of-range double to an integer is undefined.
    const double Clamped = std::isnan(Seconds) || Seconds < 0 ? 0 : std::min(Seconds, Largest);
    const auto Whole = static_cast<int64_t>(std::floor(Clamped));
    // 93784 seconds give Secs 4, Minutes 1563 % 60 = 3, Hours 26 % 24 = 2 and Days 1.
    const int64_t Secs = Whole % 60, Minutes = Whole / 60 % 60, Hours = Whole / 3600 % 24,
                  Days = Whole / 86400;
    QString Text;
    if (Days > 0) Text += QStringLiteral("%1 d ").arg(Days);
    if (Days > 0 || Hours > 0) Text += QStringLiteral("%1 h ").arg(Hours);
    return Text + QStringLiteral("%1 m %2 s").arg(Minutes).arg(Secs);
}

QString ProgressText(const TqnResourceStateList& State, const QLocale& Locale) {
    const int64_t Done = State.BytesProceed(), Size = State.ResourceSize();
    const int Segments = State.Count();
    if (Segments == 0 && Done == 0) return {};
    const QString Bytes = Locale.toString(static_cast<qlonglong>(Done));
    QString Text;
    // This test also keeps the division off zero. 1999 of 2000 bytes make 999.5, floored to 999,
    // shown as 99.9%.
    if (Size > 0) {
        // Shown as 100.0% only when it is: rounding up would claim a finished download.
        const double Share =
            std::floor(std::min(1.0, static_cast<double>(Done) / Size) * 1000) / 10;
        Text = QStringLiteral("%1%: %2 of %3 bytes")
                   .arg(Locale.toString(Share, 'f', 1), Bytes,
                        Locale.toString(static_cast<qlonglong>(Size)));
    } else {
        Text = QStringLiteral("%1 bytes of an unknown size").arg(Bytes);
    }
    return Text + (Segments == 1 ? QStringLiteral(" in 1 segment")
                                 : QStringLiteral(" in %1 segments").arg(Segments));
}

QString StatusName(TqnProcessStatus Status) {
    switch (Status) {
    case psUnknown:
        return QStringLiteral("Ready");
    case psSuccess:
        return QStringLiteral("Done");
    case psFailed:
        return QStringLiteral("Failed");
    case psErrors:
        return QStringLiteral("Warnings");
    case psProcess:
        return QStringLiteral("Process");
    case psTerminated:
        return QStringLiteral("Stopped");
    }
    // Reached only by a value outside the listed ones; with no default label, compilers can warn
    // about an unhandled enumerator.
    return QStringLiteral("Ready");
}

} // namespace qn
