/*
 * Checks the fake clock that other tests drive by hand, and the system clock's timers and uptime.
 * With the fake clock, time moves only in advance(), which runs the callbacks that fall due on the
 * way, so the expected ticks are exact numbers. The system clock runs in real time, so its test
 * waits for a few ticks and uses atomics for what the queue's thread writes. A timer lasts only
 * while both its handle and its context do.
 */
#include <QTest>
#include <QThread>

#include "fake_clock.h"
#include "platform/serial_queue.h"

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

namespace {
qint64 ms(Clock::Duration d) {
    return std::chrono::duration_cast<Ms>(d).count();
}
}  // namespace

class TestClock : public QObject {
    Q_OBJECT

private slots:
    void fakeRepeatingTimerFirstTickThenInterval() {
        FakeClock clock;
        QObject context;
        QList<qint64> ticks;
        auto timer = clock.repeating(180ms, 140ms, &context, [&] { ticks << ms(clock.uptime()); });
        clock.advance(179ms);
        QVERIFY(ticks.isEmpty());
        clock.advance(1ms);
        QCOMPARE(ticks, (QList<qint64>{180}));
        // From 180 to 780 ms in one step: ticks fall at 320, 460, 600 and 740, and the next would
        // be at 880. Each callback sees the uptime of its own due time, not the end of the step.
        clock.advance(600ms);
        QCOMPARE(ticks, (QList<qint64>{180, 320, 460, 600, 740}));
        QCOMPARE(ms(clock.uptime()), 780);
    }

    void fakeTimersFireInDueOrderAndStopWhenCancelled() {
        FakeClock clock;
        QObject context;
        QStringList log;
        auto late = clock.singleShot(12s, &context, [&] { log << QStringLiteral("watchdog"); });
        auto early = clock.repeating(0ms, 5s, &context, [&] { log << QStringLiteral("poll"); });
        // Polls run at 0, 5 and 10 s. After the cancel at 11 s only the watchdog at 12 s is left;
        // an uncancelled poll would add 15 and 20 s.
        clock.advance(11s);
        early->cancel();
        clock.advance(10s);
        QCOMPARE(log, (QStringList{QStringLiteral("poll"), QStringLiteral("poll"),
                                   QStringLiteral("poll"), QStringLiteral("watchdog")}));
        QCOMPARE(clock.activeTimers(), 0);
    }

    void fakeTimerStopsWhenHandleOrContextDies() {
        FakeClock clock;
        int calls = 0;
        {
            QObject context;
            auto timer = clock.repeating(1s, 1s, &context, [&] { ++calls; });
            // The only tick that counts: the handle dies with this block.
            clock.advance(1s);
        }
        auto* context = new QObject;
        auto kept = clock.repeating(1s, 1s, context, [&] { ++calls; });
        // Here the handle survives and the context alone ends the timer.
        delete context;
        clock.advance(5s);
        QCOMPARE(calls, 1);
    }

    void tickMayScheduleAnotherTimer() {
        FakeClock clock;
        QObject context;
        std::unique_ptr<Timer> second;
        QList<qint64> at;
        auto first = clock.singleShot(100ms, &context, [&] {
            // Set during the tick at 100 ms, so it is due at 150 ms and still fires within the
            // same advance().
            second = clock.singleShot(50ms, &context, [&] { at << ms(clock.uptime()); });
        });
        clock.advance(1s);
        QCOMPARE(at, (QList<qint64>{150}));
    }

    void fakeTimerRunsOnTheQueueOfItsContext() {
        FakeClock clock;
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        QThread* ranOn = nullptr;
        auto timer =
            clock.singleShot(1s, queue.context(), [&] { ranOn = QThread::currentThread(); });
        clock.advance(1s);
        QVERIFY(ranOn != nullptr);  // advance() waited for the queue
        QVERIFY(ranOn != QThread::currentThread());
    }

    void fakeWallTimeFollowsUptime() {
        const QDateTime origin(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
        FakeClock clock(origin);
        clock.advance(90s);
        QCOMPARE(clock.now(), origin.addSecs(90));
    }

    void systemTimerFiresOnQueueAndCancelledOneNever() {
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        std::atomic<bool> cancelledFired{false};
        std::atomic<int> repeats{0};
        // Starts true and can only turn false, so one tick on a wrong thread is enough to fail.
        std::atomic<bool> onQueue{true};
        auto cancelled =
            Clock::system().singleShot(10ms, queue.context(), [&] { cancelledFired = true; });
        cancelled->cancel();
        auto repeating = Clock::system().repeating(30ms, 5ms, queue.context(), [&] {
            if (!queue.isCurrent())
                onQueue = false;
            ++repeats;
        });
        QTRY_VERIFY_WITH_TIMEOUT(repeats.load() >= 3, 10000);
        // Stops the ticks before the locals they write to go out of scope.
        repeating.reset();
        QVERIFY(!cancelledFired);  // it was due long before the repeating timer's ticks
        QVERIFY(onQueue);
    }

    void systemUptimeIsMonotonic() {
        const auto a = Clock::system().uptime();
        const auto b = Clock::system().uptime();
        QVERIFY(b >= a);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
