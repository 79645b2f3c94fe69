#pragma once

#include <QPointer>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/clock.h"

// A clock that moves only when a test says so. Timers fire inside advance(), in due-time
// order (ties in creation order), each on its context's thread: directly when that is the
// calling thread, otherwise through a blocking queued call, so after advance() returns
// every tick due by then has run.
class FakeClock : public Clock {
public:
    explicit FakeClock(QDateTime wallOrigin = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));

    Duration uptime() const override;
    QDateTime now() const override;
    std::unique_ptr<Timer> schedule(Duration firstDelay, std::optional<Duration> interval,
                                    const QObject* context, std::function<void()> tick) override;

    // Moves time forward by `by`, firing every timer that falls due on the way.
    void advance(Duration by);
    // Number of timers that have not finished or been cancelled.
    int activeTimers() const;

private:
    struct Entry {
        quint64 id;
        Duration due;
        std::optional<Duration> interval;
        QPointer<QObject> context;
        std::function<void()> tick;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    mutable std::mutex m_mutex;
    Duration m_now{0};
    QDateTime m_wallOrigin;
    quint64 m_nextId = 1;
    std::vector<Entry> m_entries;
};
