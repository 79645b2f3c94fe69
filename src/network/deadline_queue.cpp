#include "network/deadline_queue.h"

DeadlineQueue::DeadlineQueue(Clock& clock, QObject* context, Expired expired)
    : m_clock(clock), m_context(context), m_expired(std::move(expired)) {}

DeadlineQueue::~DeadlineQueue() = default;

void DeadlineQueue::set(quint64 key, Clock::Duration due) {
    const auto [found, added] = m_due.try_emplace(key, due);
    if (!added) {
        if (found->second == due)
            return;
        m_order.erase({found->second, key});
        found->second = due;
    }
    m_order.insert({due, key});
    arm();
}

void DeadlineQueue::cancel(quint64 key) {
    const auto found = m_due.find(key);
    if (found == m_due.end())
        return;
    m_order.erase({found->second, key});
    m_due.erase(found);
    // An armed timer that falls due early finds nothing and re-arms; with nothing left no
    // timer stays.
    if (m_order.empty())
        m_timer.reset();
}

void DeadlineQueue::clear() {
    m_order.clear();
    m_due.clear();
    m_timer.reset();
}

void DeadlineQueue::arm() {
    if (m_order.empty()) {
        m_timer.reset();
        return;
    }
    const Clock::Duration due = m_order.begin()->first;
    // An armed timer that falls due no later re-arms for what is left when it fires.
    if (m_timer && m_timerDue <= due)
        return;
    m_timerDue = due;
    const Clock::Duration wait = std::max(Clock::Duration::zero(), due - m_clock.uptime());
    m_timer = m_clock.singleShot(wait, m_context, [this] { expire(); });
}

void DeadlineQueue::expire() {
    // The timer has run; it goes with this call, unless a deadline set below replaces it.
    const std::unique_ptr<Timer> spent = std::move(m_timer);
    const Clock::Duration now = m_clock.uptime();
    while (!m_order.empty() && m_order.begin()->first <= now) {
        const quint64 key = m_order.begin()->second;
        m_order.erase(m_order.begin());
        m_due.erase(key);
        m_expired(key);
    }
    if (!m_timer)
        arm();
}
