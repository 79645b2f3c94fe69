/*
 * Folds repeated lines into bursts, with one entry per kind. admit() returns what to print now,
 * while expire() returns the count lines of bursts gone quiet for kWindow. m_bursts holds how many
 * entries have a count above one, so it must change together with them.
 */
#include "platform/console_repeat_filter.h"

QStringList ConsoleRepeatFilter::admit(const QString& kind, const QString& text, Duration now) {
    const auto it = m_entries.find(kind);
    if (it != m_entries.end()) {
        if (now - it->lastSeen < kWindow) {
            // Only the second sighting makes a burst; a single one owes no count line.
            if (++it->count == 2)
                ++m_bursts;
            it->lastSeen = now;
            it->lastText = text;
            return {};
        }
        QStringList lines;
        if (it->count > 1) {
            lines.append(countLine(it->lastText, it->count));
            --m_bursts;
        }
        *it = Entry{now, 1, text};
        lines.append(text);
        return lines;
    }
    if (m_entries.size() >= kMaxTracked)
        forgetQuiet(now);
    // If the table is still full, the line is printed untracked, so its next sighting prints too.
    if (m_entries.size() < kMaxTracked)
        m_entries.insert(kind, Entry{now, 1, text});
    return {text};
}

// A now of Duration::max() ends every burst at once.
QStringList ConsoleRepeatFilter::expire(Duration now) {
    QStringList lines;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (now - it->lastSeen < kWindow) {
            ++it;
            continue;
        }
        if (it->count > 1) {
            lines.append(countLine(it->lastText, it->count));
            --m_bursts;
        }
        it = m_entries.erase(it);
    }
    return lines;
}

std::optional<ConsoleRepeatFilter::Duration> ConsoleRepeatFilter::nextBurstEnd() const {
    if (m_bursts == 0)
        return std::nullopt;
    std::optional<Duration> earliest;
    for (const Entry& entry : m_entries) {
        if (entry.count > 1 && (!earliest || entry.lastSeen + kWindow < *earliest))
            earliest = entry.lastSeen + kWindow;
    }
    return earliest;
}

QString ConsoleRepeatFilter::countLine(const QString& text, qint64 count) {
    return text + QStringLiteral(" (×%1)").arg(count);
}

void ConsoleRepeatFilter::forgetQuiet(Duration now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A finished burst stays, since erasing it here would lose its count line.
        if (it->count == 1 && now - it->lastSeen >= kWindow)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
