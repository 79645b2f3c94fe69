#pragma once

#include <QString>
#include <mutex>

// The console line of a lasting condition that outside input can make us meet again and again
// (a plug-in's audio reaching an engine that is not installed: one failure per segment). The
// condition is told on the console once when it begins; while it lasts, further sightings of
// the same text are only counted; when it ends (end()) or its text changes (where the engine
// was looked for moved), the count closes it: the text with " (×N)" appended, N sightings in
// all, when there was more than one.
//
// Thread rules: any thread; the lines of one instance keep their order.
class ConsoleConditionLine {
public:
    // A sighting of the condition. Returns whether `text` was printed now (the condition
    // began or changed), so a caller can write its other logs once as well.
    bool report(const QString& text);
    // The condition is over; a later report() begins it afresh.
    void end();

private:
    // Under m_lock.
    void closeLocked();

    std::mutex m_lock;
    QString m_text;  // the condition that lasts, empty when none
    qint64 m_count = 0;
};
