#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "platform/clock.h"

// Folds a burst of one console line: the first sighting is printed at once and verbatim, every
// repeat of the same text that comes within kWindow of the one before is only counted, and once
// a whole window passes without a repeat the burst ends with one line that gives the count.
// A line that is not repeated is never held back.
//
// At most kMaxTracked texts are followed at a time; beyond that a new text is printed unfolded,
// so a flood of distinct lines costs no more memory than this.
//
// Thread rules: none of its own; the console calls it under its lock. Times are a monotonic
// clock's uptime.
class ConsoleRepeatFilter {
public:
    using Duration = Clock::Duration;
    static constexpr Duration kWindow = std::chrono::seconds(1);
    static constexpr qsizetype kMaxTracked = 1024;

    // The lines to print now for a sighting of `text`: none for a counted repeat, else `text`,
    // preceded by the count line of its previous burst when that ended unannounced.
    QStringList admit(const QString& text, Duration now);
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
    };
    void forgetQuiet(Duration now);

    QHash<QString, Entry> m_entries;
    qsizetype m_bursts = 0;  // entries whose count is above 1
};
