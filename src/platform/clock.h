#pragma once

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A running timer. Destroying the handle cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    // After cancel() returns, no new tick starts (a tick already running on another thread
    // finishes). Safe from any thread; calling it more than once is harmless.
    virtual void cancel() = 0;
};

// Time sources and timers. Production code takes a Clock& so tests can drive time with
// a fake instead of sleeping.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Monotonic time since an arbitrary origin (the system uptime in production).
    virtual Duration uptime() const = 0;
    // Wall-clock time.
    virtual QDateTime now() const = 0;

    // Runs `tick` on `context`'s thread after `firstDelay`, then every `interval` when one
    // is given. The timer stops when the handle is destroyed or cancelled, or when
    // `context` is destroyed. `context` may be a main-thread object or
    // SerialQueue::context(). Safe from any thread.
    virtual std::unique_ptr<Timer> schedule(Duration firstDelay, std::optional<Duration> interval,
                                            const QObject* context, std::function<void()> tick) = 0;

    std::unique_ptr<Timer> singleShot(Duration delay, const QObject* context,
                                      std::function<void()> tick) {
        return schedule(delay, std::nullopt, context, std::move(tick));
    }
    std::unique_ptr<Timer> repeating(Duration firstDelay, Duration interval, const QObject* context,
                                     std::function<void()> tick) {
        return schedule(firstDelay, interval, context, std::move(tick));
    }

    // The real clock: steady_clock, the system's wall time and precise QTimers.
    static Clock& system();
};
