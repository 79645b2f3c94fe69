#include "recognition/capture_pump.h"

CapturePump::CapturePump(std::function<void()> drain, std::chrono::milliseconds interval)
    : m_drain(std::move(drain)), m_interval(interval) {}

CapturePump::~CapturePump() {
    stop();
}

void CapturePump::start() {
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
    }
    m_thread = std::thread([this] { run(); });
}

void CapturePump::stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CapturePump::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopRequested) {
        lock.unlock();
        m_drain();
        lock.lock();
        m_wake.wait_for(lock, m_interval, [this] { return m_stopRequested; });
    }
}
