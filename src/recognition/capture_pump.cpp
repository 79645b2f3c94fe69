/*
 * Runs a worker thread that loops through drain, arm, re-check and sleep; stop() raises a flag,
 * wakes either kind of sleep and joins, after which start() may run it again.
 */
#include "recognition/capture_pump.h"

#include "platform/console.h"

CapturePump::CapturePump(std::function<void()> drain, std::function<bool()> hasWork)
    : m_drain(std::move(drain)), m_hasWork(std::move(hasWork)) {}

CapturePump::~CapturePump() {
    stop();
}

void CapturePump::start() {
    if (m_thread.joinable())
        return;
    // Still true after an earlier stop(), which would end run() before its first drain.
    m_stopRequested.store(false);
    // A wake-up left over from the last stop would only cost one empty drain; gone anyway.
    m_signal.disarm();
    m_signal.clear();
    if (!m_signal.isValid())
        Console::line(
            QStringLiteral("⚠️ 采集唤醒信号不可用，改为每 %1 ms 检查一次")
                .arg(kDegradedInterval.count()));
    m_thread = std::thread([this] { run(); });
}

void CapturePump::stop() {
    if (!m_thread.joinable())
        return;
    {
        // Without the mutex the flag could change between sleepDegraded()'s check and its wait;
        // notify_all() would be missed and the join held up for as long as 4 ms.
        std::lock_guard lock(m_mutex);
        m_stopRequested.store(true);
    }
    m_signal.notifyAlways();
    m_wake.notify_all();
    m_thread.join();
}

void CapturePump::run() {
    while (!m_stopRequested.load()) {
        m_drain();
        m_signal.arm();
        if (m_stopRequested.load() || m_hasWork()) {
            m_signal.disarm();
            continue;
        }
        if (m_signal.isValid())
            m_signal.wait();
        else
            sleepDegraded();
    }
}

void CapturePump::sleepDegraded() {
    std::unique_lock lock(m_mutex);
    // Timeout and stop return alike; run() rereads the flag to tell them apart.
    m_wake.wait_for(lock, kDegradedInterval, [this] { return m_stopRequested.load(); });
}
