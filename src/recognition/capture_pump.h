#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A worker thread that empties capture rings: it calls `drain` about every `interval` until
// stop(). The audio threads only write into their SpscFloatRing and never wake the pump,
// so they take no lock and make no system call; the short poll interval bounds the added
// latency instead.
//
// Thread rules: start() and stop() from the owner's thread, never concurrently; `drain`
// runs on the pump's thread only, never two calls at once.
class CapturePump {
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{4};

    explicit CapturePump(std::function<void()> drain,
                         std::chrono::milliseconds interval = kDefaultInterval);
    ~CapturePump();
    CapturePump(const CapturePump&) = delete;
    CapturePump& operator=(const CapturePump&) = delete;

    // Does nothing when already running.
    void start();
    // Once it returns `drain` is not running and will not run again until start().
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

private:
    void run();

    const std::function<void()> m_drain;
    const std::chrono::milliseconds m_interval;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;  // guarded by m_mutex
};
