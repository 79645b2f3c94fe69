#include "platform/system_clock.h"

#include <QPointer>
#include <QTimer>
#include <atomic>

#include "platform/hand_off_task.h"

namespace {

struct TimerState {
    std::atomic<bool> cancelled{false};
};

class SystemTimer final : public Timer {
public:
    explicit SystemTimer(std::shared_ptr<TimerState> state) : m_state(std::move(state)) {}
    ~SystemTimer() override { cancel(); }
    // The QTimer itself notices the flag at its next tick and deletes itself; it never
    // calls the tick function after the flag is set.
    void cancel() override { m_state->cancelled.store(true, std::memory_order_release); }

private:
    std::shared_ptr<TimerState> m_state;
};

int toMilliseconds(Clock::Duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

}  // namespace

Clock& Clock::system() {
    // Never destroyed: a queue released from one of its own tasks ends its thread by itself,
    // unjoined, and such a thread may still read the clock while the process exits.
    static SystemClock* const clock = new SystemClock();
    return *clock;
}

Clock::Duration SystemClock::uptime() const {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

std::unique_ptr<Timer> SystemClock::schedule(Duration firstDelay, std::optional<Duration> interval,
                                             const QObject* context, std::function<void()> tick) {
    auto state = std::make_shared<TimerState>();
    const int firstMs = toMilliseconds(firstDelay);
    const std::optional<int> intervalMs =
        interval ? std::optional<int>(std::max(1, toMilliseconds(*interval))) : std::nullopt;

    // The QTimer is created on the context's thread, as its child, so it dies with it.
    QObject* target = const_cast<QObject*>(context);
    QMetaObject::invokeMethod(
        target, HandOffTask([target, state, firstMs, intervalMs, tick = std::move(tick)]() mutable {
            if (state->cancelled.load(std::memory_order_acquire))
                return;
            auto* timer = new QTimer(target);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, timer,
                             [timer, state, intervalMs, tick = std::move(tick)] {
                                 if (state->cancelled.load(std::memory_order_acquire)) {
                                     timer->deleteLater();
                                     return;
                                 }
                                 if (intervalMs) {
                                     if (timer->isSingleShot()) {
                                         timer->setSingleShot(false);
                                         timer->start(*intervalMs);
                                     }
                                 } else {
                                     timer->deleteLater();
                                 }
                                 tick();
                             });
            timer->start(firstMs);
        }),
        Qt::QueuedConnection);
    return std::make_unique<SystemTimer>(std::move(state));
}
