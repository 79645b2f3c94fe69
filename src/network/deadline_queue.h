#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"

class QObject;

// The deadlines of one server's connections in one ordered structure, served by a single
// timer armed for the soonest: setting, moving and cancelling a deadline costs O(log n) in
// the deadlines held, and no timer is made per connection. Deadlines are named by keys of
// the owner's choosing; one that falls due is removed and handed to `expired`, soonest
// first.
//
// Thread rules: lives on the thread of `context`, which must outlive it; `expired` runs
// there and may set or cancel deadlines.
class DeadlineQueue {
public:
    using Expired = std::function<void(quint64 key)>;

    DeadlineQueue(Clock& clock, QObject* context, Expired expired);
    ~DeadlineQueue();
    DeadlineQueue(const DeadlineQueue&) = delete;
    DeadlineQueue& operator=(const DeadlineQueue&) = delete;

    // Sets (or moves) the deadline of `key` to the clock's uptime `due`.
    void set(quint64 key, Clock::Duration due);
    // Unknown keys are ignored.
    void cancel(quint64 key);
    void clear();
    bool contains(quint64 key) const { return m_due.contains(key); }
    int size() const { return int(m_due.size()); }

private:
    void arm();
    void expire();

    Clock& m_clock;
    QObject* const m_context;
    const Expired m_expired;
    std::set<std::pair<Clock::Duration, quint64>> m_order;  // soonest first
    std::unordered_map<quint64, Clock::Duration> m_due;
    std::unique_ptr<Timer> m_timer;
    Clock::Duration m_timerDue{};
};
