#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Notes how long the main thread keeps a stamp waiting: every 2 ms (after the previous one
// ran) a thread of its own posts one to the main loop. The longest wait is the longest the
// main thread was blocked, give or take the 2 ms. Off while idle time is measured, so that
// its own wake-ups are not counted.
class StallWatch {
public:
    StallWatch();
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    void start();
    // Stops and returns the longest wait since start(), in milliseconds.
    double stop();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool quit = false;
        bool watching = false;
        qint64 pendingSinceNs = 0;  // the stamp on its way, 0 when none
        qint64 longestNs = 0;
    };

    void run();

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};
