/*
 * Time stands still until a test calls advance(), which steps from one due timer to the next and
 * runs their ticks. Timers live as entries in a list that a mutex guards, and share a cancelled
 * flag with the handle that schedule() returns. The wall time is the origin plus the time advanced
 * so far.
 */
#include "fake_clock.h"

#include <QThread>
#include <algorithm>

#include "platform/hand_off_task.h"

namespace {
// Destroying the handle cancels the timer, so the caller has to keep it for as long as ticks are
// wanted.
class FakeTimer final : public Timer {
public:
    explicit FakeTimer(std::shared_ptr<std::atomic<bool>> cancelled)
        : m_cancelled(std::move(cancelled)) {}
    ~FakeTimer() override { cancel(); }
    void cancel() override { m_cancelled->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};
}  // namespace

FakeClock::FakeClock(QDateTime wallOrigin) : m_wallOrigin(std::move(wallOrigin)) {}

Clock::Duration FakeClock::uptime() const {
    std::unique_lock lock(m_mutex);
    return m_now;
}

QDateTime FakeClock::now() const {
    std::unique_lock lock(m_mutex);
    return m_wallOrigin.addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_now).count());
}

std::unique_ptr<Timer> FakeClock::schedule(Duration firstDelay, std::optional<Duration> interval,
                                           const QObject* context, std::function<void()> tick) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::unique_lock lock(m_mutex);
    // A negative delay counts as zero, so such a timer is due at the current time and runs on the
    // next advance().
    m_entries.push_back(Entry{m_nextId++, m_now + std::max(firstDelay, Duration{0}), interval,
                              const_cast<QObject*>(context), std::move(tick), cancelled});
    return std::make_unique<FakeTimer>(cancelled);
}

// With a timer every 30 ms, advancing by 100 ms from zero ticks at 30, 60 and 90 and leaves the
// clock at 100.
void FakeClock::advance(Duration by) {
    std::unique_lock lock(m_mutex);
    const Duration target = m_now + by;
    for (;;) {
        // Repeated on each round, because the last tick may have cancelled timers or destroyed
        // their contexts.
        std::erase_if(m_entries, [](const Entry& e) { return e.cancelled->load() || !e.context; });
        auto next = std::min_element(m_entries.begin(), m_entries.end(),
                                     [](const Entry& a, const Entry& b) {
                                         // Timers due at the same moment run in the order they
                                         // were scheduled.
                                         return a.due != b.due ? a.due < b.due : a.id < b.id;
                                     });
        if (next == m_entries.end() || next->due > target)
            break;
        // The clock shows the due time during the tick, so a timer scheduled there counts from
        // that moment and still runs in this call if it is due by the target.
        m_now = next->due;
        // Copied out, because the entry may be erased or moved once the lock is released.
        QPointer<QObject> context = next->context;
        std::function<void()> tick = next->tick;
        auto cancelled = next->cancelled;
        if (next->interval) {
            // At least one unit, or an interval of zero would stay due and the loop would never
            // end.
            next->due += std::max(*next->interval, Duration{1});
        } else {
            m_entries.erase(next);
        }
        lock.unlock();  // the tick may schedule or cancel timers
        // Checks the flag again right before the tick, since the timer may be cancelled while the
        // call is on its way to another thread.
        auto run = [tick, cancelled] {
            if (!cancelled->load())
                tick();
        };
        if (context) {
            // Run directly here, because a blocking queued call to the own thread would deadlock.
            if (context->thread() == QThread::currentThread()) {
                run();
            } else {
                // The caller resumes through a semaphore ThreadSanitizer cannot see.
                const char finished = 0;
                QMetaObject::invokeMethod(context, HandOffTask([&run, &finished] {
                                              run();
                                              ThreadSanitizer::release(&finished);
                                          }),
                                          Qt::BlockingQueuedConnection);
                ThreadSanitizer::acquire(&finished);
            }
        }
        lock.lock();
    }
    // Covers the stretch after the last due timer, or the whole step when none was due.
    m_now = target;
}

// Cancelled entries stay in the list until the next advance(), so they are filtered out here.
int FakeClock::activeTimers() const {
    std::unique_lock lock(m_mutex);
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) {
        return !e.cancelled->load() && e.context;
    }));
}
