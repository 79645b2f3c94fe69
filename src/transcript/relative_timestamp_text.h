#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The age of a message as the rows show it ("1 Minute Ago", "1小时前"): English when
// `english` is set, Chinese otherwise. An age below zero or of 72 hours and more gives the
// clock text of `timestamp` instead; an invalid date on either side gives "". Ages are cut
// down to whole units, never rounded up.
QString relativeTimestampText(const QDateTime& timestamp, const QDateTime& reference, bool english);

// Hours, minutes and seconds of `time` in the user's locale, with the locale's AM/PM marker
// when it counts hours to 12, and never a date or a time zone.
QString clockTimeText(const QDateTime& time, const QLocale& locale = QLocale());
