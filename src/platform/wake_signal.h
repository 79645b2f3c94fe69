#pragma once

#include <atomic>
#include <chrono>
#include <optional>

// Wakes a sleeping consumer from a real-time producer without a lock and without a system
// call per notification: the consumer arms the signal right before it sleeps, and only
// the first notify() after arming writes to the kernel object (an eventfd). A consumer
// that is busy draining is never signalled, so a producer running at its cycle rate costs
// at most one write per sleep of the consumer.
//
// The consumer's loop is:
//     for (;;) {
//         drainEverything();
//         signal.arm();
//         if (workIsWaiting()) { signal.disarm(); continue; }  // closes the race with notify()
//         signal.wait();  // or: watch fd() in an event loop, then call clear()
//     }
// Producers publish their work (e.g. a ring's write position, with release or stronger
// ordering) before notify(); notify() is a sequentially consistent read-modify-write of
// the armed flag and arm() a sequentially consistent store, so either the consumer's
// check after arming sees the work or the producer sees the arm.
//
// Thread rules: notify() from any thread, real-time safe (no allocation, no lock; one
// write(2) per arming at most). arm(), disarm(), clear() and wait() from the one consumer
// thread. fd() may be watched by an event loop of the consumer's thread.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // False when the kernel object could not be made (out of descriptors); then notify()
    // does nothing and wait() returns at once, so consumers must not rely on it for
    // anything but wake-ups.
    bool isValid() const { return m_fd >= 0; }
    // Readable while a wake-up is pending.
    int fd() const { return m_fd; }

    void notify() noexcept;
    // Wakes the consumer whether or not it armed: for stop requests.
    void notifyAlways() noexcept;

    void arm() noexcept { m_armed.store(true, std::memory_order_seq_cst); }
    void disarm() noexcept { m_armed.store(false, std::memory_order_seq_cst); }
    // Consumes a pending wake-up (after fd() turned readable or wait() returned).
    void clear() noexcept;
    // Blocks until a wake-up is pending or `timeout` passed (absent: no limit); consumes
    // it. Returns true when woken.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) noexcept;

    // Kernel writes made so far (for benchmarks and tests).
    unsigned long long writes() const { return m_writes.load(std::memory_order_relaxed); }

private:
    void signalKernel() noexcept;

    int m_fd = -1;
    std::atomic<bool> m_armed{false};
    std::atomic<unsigned long long> m_writes{0};
};
