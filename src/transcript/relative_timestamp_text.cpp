#include "transcript/relative_timestamp_text.h"

#include <cmath>

namespace {

// The locale's long time format without its zone fields. Qt 6.4 writes the zone into the
// long format of most locales ("h:mm:ss AP t") and leaves the day-period field of some
// ("Bh:mm:ss" for zh_TW) as a literal "B"; the short format has no seconds. So the long
// format is taken apart: quoted literals stay, "t" fields go, a "B"/"b" run becomes the
// AM/PM field, and white space left at either end or doubled by a removal is dropped.
QString clockFormat(const QLocale& locale) {
    const QString source = locale.timeFormat(QLocale::LongFormat);
    QString format;
    bool hasMarker = false;
    bool twelveHour = false;
    for (qsizetype i = 0; i < source.size();) {
        const QChar c = source.at(i);
        if (c == u'\'') {
            const qsizetype end = source.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? source.size() : end + 1;
            format += source.mid(i, stop - i);
            i = stop;
            continue;
        }
        qsizetype run = i;
        while (run < source.size() && source.at(run) == c)
            ++run;
        const QString field = source.mid(i, run - i);
        i = run;
        if (c == u't')
            continue;
        if (c == u'B' || c == u'b') {
            format += QStringLiteral("AP");
            hasMarker = true;
            continue;
        }
        if (c == u'A' || c == u'a' || c == u'P' || c == u'p')
            hasMarker = true;
        if (c == u'h')
            twelveHour = true;
        format += field;
    }
    if (twelveHour && !hasMarker)
        format += QStringLiteral(" AP");
    format = format.simplified();
    return format.isEmpty() ? QStringLiteral("HH:mm:ss") : format;
}

}  // namespace

QString clockTimeText(const QDateTime& time, const QLocale& locale) {
    if (!time.isValid())
        return {};
    return locale.toString(time.time(), clockFormat(locale));
}

QString relativeTimestampText(const QDateTime& timestamp, const QDateTime& reference,
                              bool english) {
    if (!timestamp.isValid() || !reference.isValid())
        return {};
    const double age = static_cast<double>(timestamp.msecsTo(reference)) / 1000.0;
    if (age < 0)
        return clockTimeText(timestamp);
    if (age < 10)
        return english ? QStringLiteral("A Few Seconds Ago") : QStringLiteral("几秒钟前");
    if (age < 60) {
        const qint64 tens = static_cast<qint64>(std::floor(age / 10)) * 10;
        return english ? QStringLiteral("%1 Seconds Ago").arg(tens)
                       : QStringLiteral("%1秒钟前").arg(tens);
    }
    const qint64 minutes = static_cast<qint64>(std::floor(age / 60));
    if (minutes < 60) {
        if (!english)
            return QStringLiteral("%1分钟前").arg(minutes);
        return minutes == 1 ? QStringLiteral("1 Minute Ago")
                            : QStringLiteral("%1 Minutes Ago").arg(minutes);
    }
    if (minutes >= 4320)
        return clockTimeText(timestamp);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes - 60 * hours;
    if (!english) {
        return rest == 0 ? QStringLiteral("%1小时前").arg(hours)
                         : QStringLiteral("%1小时%2分钟前").arg(hours).arg(rest);
    }
    const QString hourText =
        hours == 1 ? QStringLiteral("1 Hour") : QStringLiteral("%1 Hours").arg(hours);
    if (rest == 0)
        return hourText + QStringLiteral(" Ago");
    const QString minuteText =
        rest == 1 ? QStringLiteral("1 Minute") : QStringLiteral("%1 Minutes").arg(rest);
    return hourText + u' ' + minuteText + QStringLiteral(" Ago");
}
