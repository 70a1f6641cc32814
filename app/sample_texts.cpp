#include "app/sample_texts.h"

#include <QLocale>

#include <cmath>
#include <cstdint>

namespace qn {

QString DisplayUrl(const std::string& Url) {
    const QString Text = QString::fromStdString(Url);
    return Text.trimmed().isEmpty() ? QStringLiteral("Undefined") : Text;
}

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
    const double Clamped = std::isnan(Seconds) || Seconds < 0 ? 0 : std::min(Seconds, Largest);
    const auto Whole = static_cast<int64_t>(std::floor(Clamped));
    const int64_t Secs = Whole % 60, Minutes = Whole / 60 % 60, Hours = Whole / 3600 % 24,
                  Days = Whole / 86400;
    QString Text;
    if (Days > 0) Text += QStringLiteral("%1 d ").arg(Days);
    if (Days > 0 || Hours > 0) Text += QStringLiteral("%1 h ").arg(Hours);
    return Text + QStringLiteral("%1 m %2 s").arg(Minutes).arg(Secs);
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
    return QStringLiteral("Ready");
}

} // namespace qn
