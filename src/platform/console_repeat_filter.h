#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "platform/clock.h"

// Folds a burst of one kind of console line: the first sighting is printed at once and
// verbatim, every further line of the same kind that comes within kWindow of the one before is
// only counted, and once a whole window passes without one the burst ends with one line that
// gives the count: the text of the burst's last line with the count appended. A kind is the
// line's text unless the caller names one, so lines whose text varies with what a peer sent (a
// length, a Host value) fold as one. A line that is not repeated is never held back.
//
// At most kMaxTracked kinds are followed at a time; beyond that a new kind is printed unfolded,
// so a flood of distinct lines costs no more memory than this.
//
// Thread rules: none of its own; the console calls it under its lock. Times are a monotonic
// clock's uptime.
class ConsoleRepeatFilter {
public:
    using Duration = Clock::Duration;
    static constexpr Duration kWindow = std::chrono::seconds(1);
    static constexpr qsizetype kMaxTracked = 1024;

    // The lines to print now for a sighting of `text` of `kind`: none for a counted repeat,
    // else `text`, preceded by the count line of the kind's previous burst when that ended
    // unannounced.
    QStringList admit(const QString& kind, const QString& text, Duration now);
    QStringList admit(const QString& text, Duration now) { return admit(text, text, now); }
    // The count lines of the bursts that ended by `now`; those and every quiet text are
    // forgotten.
    QStringList expire(Duration now);
    // The earliest moment a burst can end; none while no burst runs.
    std::optional<Duration> nextBurstEnd() const;
    // A burst that holds repeats whose count is not yet printed.
    bool hasBurst() const { return m_bursts > 0; }

    // The line that closes a burst of `text` seen `count` times in all.
    static QString countLine(const QString& text, qint64 count);

private:
    struct Entry {
        Duration lastSeen{};
        qint64 count = 0;
        QString lastText;
    };
    void forgetQuiet(Duration now);

    QHash<QString, Entry> m_entries;
    qsizetype m_bursts = 0;  // entries whose count is above 1
};
