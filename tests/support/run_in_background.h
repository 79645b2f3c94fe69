#pragma once

#include <QTest>
#include <atomic>
#include <functional>
#include <thread>

// Runs blocking work on a thread of its own while the test's event loop keeps serving,
// and returns its result. Waits for the work in any case; after `waitMs` it warns that the
// work is still running. Test thread only.
template <typename T>
T runInBackground(const std::function<T()>& work, int waitMs = 60000) {
    T result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = work();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, waitMs))
        qWarning("background work still running after %d ms", waitMs);
    worker.join();
    return result;
}
