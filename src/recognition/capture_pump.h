#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/wake_signal.h"

// A worker thread that empties capture rings when the audio threads say there is work: a
// producer writes into its ring and calls notify(); the pump drains everything, arms its
// wake signal, checks `hasWork` once more (a notify() between the drain and the arming
// would otherwise be missed) and sleeps without a time limit until the next notify(). A
// pump that is busy draining is never signalled, so each sleep costs the producers at most
// one system call, and an idle capture costs no wake-ups at all.
//
// Thread rules: start() and stop() from the owner's thread, never concurrently; `drain` and
// `hasWork` run on the pump's thread only, never two calls at once. notify() from any thread,
// real-time safe (no allocation, no lock).
class CapturePump {
public:
    // Only when the wake signal could not be made (no descriptor left): the pump then
    // looks for work this often, and says so once.
    static constexpr std::chrono::milliseconds kDegradedInterval{4};

    CapturePump(std::function<void()> drain, std::function<bool()> hasWork);
    ~CapturePump();
    CapturePump(const CapturePump&) = delete;
    CapturePump& operator=(const CapturePump&) = delete;

    // Does nothing when already running.
    void start();
    // Once it returns `drain` is not running and will not run again until start().
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // Work was published (with release or stronger ordering): the pump drains it soon.
    void notify() noexcept { m_signal.notify(); }

    // Times the pump was woken through the kernel so far (for tests and benchmarks).
    unsigned long long wakeUps() const { return m_signal.writes(); }

private:
    void run();
    void sleepDegraded();

    const std::function<void()> m_drain;
    const std::function<bool()> m_hasWork;
    WakeSignal m_signal;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    // Used only without a wake signal.
    std::mutex m_mutex;
    std::condition_variable m_wake;
};
