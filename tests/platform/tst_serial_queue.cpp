/*
 * Tests a queue that runs tasks one at a time on a thread of its own, and the posting of tasks
 * back to the main thread. Most tests queue lambdas that record into local variables, then call
 * sync, which returns after the earlier tasks have run; this makes plain variables readable and
 * keeps the locals alive long enough. Where the order of events matters, a first task spins on an
 * atomic flag and holds back those behind it until the test has set the scene. The later tests
 * cover lifetimes: owners, timers, contexts and the queue itself disappearing while work is
 * pending.
 */
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"

class TestSerialQueue : public QObject {
    Q_OBJECT

private slots:
    void tasksRunInOrderAndNeverOverlap() {
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        std::vector<int> order;  // touched only by queue tasks
        QThread* queueThread = nullptr;
        for (int i = 0; i < 2000; ++i) {
            queue.async([&, i] {
                // The counter is 0 whenever no task is running, so a previous value other than 0
                // means that two tasks overlap.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                order.push_back(i);
                queueThread = QThread::currentThread();
                running.fetch_sub(1);
            });
        }
        // An empty task at the end of the line: once it has run, the 2000 before it have too, and
        // order and queueThread can be read here without a lock.
        queue.sync([] {});
        QVERIFY(!overlapped);
        QCOMPARE(order.size(), size_t(2000));
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(order[size_t(i)], i);
        QVERIFY(queueThread != QThread::currentThread());
    }

    void tasksFromManyThreadsNeverOverlap() {
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        int total = 0;  // only touched on the queue
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t) {
            producers.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    queue.async([&] {
                        if (running.fetch_add(1) != 0)
                            overlapped = true;
                        ++total;
                        running.fetch_sub(1);
                    });
                }
            });
        }
        // Joined first, so that the 4 x 500 tasks are all queued before the sync below takes its
        // place behind them.
        for (auto& p : producers)
            p.join();
        int seen = 0;
        queue.sync([&] { seen = total; });
        QCOMPARE(seen, 2000);
        QVERIFY(!overlapped);
    }

    void syncFromInsideTheQueueRunsInline() {
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        bool inner = false;
        queue.sync([&] {
            QVERIFY(queue.isCurrent());
            // Queued normally, this task would wait behind the one that is waiting for it, and
            // both would hang. A failed QVERIFY above leaves just the lambda; inner then stays
            // false and the check after it fails.
            queue.sync([&] { inner = true; });
        });
        QVERIFY(inner);
        QVERIFY(!queue.isCurrent());
    }

    void destructionRunsWhatWasQueued() {
        std::atomic<int> ran{0};
        {
            SerialQueue queue(QStringLiteral("com.murmelot.test"));
            // Keeps the queue busy, so that the counting tasks are most likely still waiting when
            // the destructor starts.
            queue.async([] { QThread::msleep(20); });
            for (int i = 0; i < 100; ++i)
                queue.async([&] { ++ran; });
        }
        QCOMPARE(ran.load(), 100);
    }

    void weakOwnerTaskAfterOwnerDiedDoesNothing() {
        struct Owner {
            int calls = 0;
        };
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> weak = owner;
        std::atomic<bool> release{false};
        // Holds the next task back until the owner is gone; otherwise it could run while the owner
        // still lives.
        queue.async([&] {
            while (!release)
                QThread::yieldCurrentThread();
        });
        queue.async(weak, [](Owner& o) { ++o.calls; });
        owner.reset();  // gone before the task runs
        release = true;
        queue.sync([] {});
        QVERIFY(weak.expired());

        // The counterpart: with a living owner the same kind of task does run, so the call is not
        // simply dropped every time.
        auto alive = std::make_shared<Owner>();
        queue.async(std::weak_ptr<Owner>(alive), [](Owner& o) { ++o.calls; });
        queue.sync([] {});
        QCOMPARE(alive->calls, 1);
    }

    // A queue destroyed while its timers still run takes them down on its own thread
    // (no "timers cannot be stopped from another thread" warnings, no tick afterwards).
    void queueWithRunningTimersShutsDownCleanly() {
        // Turns any Qt warning during this test into a failure, which is how a timer stopped from
        // the wrong thread would show up.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        std::atomic<int> ticks{0};
        std::unique_ptr<Timer> timer;  // outlives the queue on purpose
        {
            SerialQueue queue(QStringLiteral("com.murmelot.test"));
            timer = Clock::system().repeating(std::chrono::milliseconds(1),
                                              std::chrono::milliseconds(1), queue.context(),
                                              [&] { ++ticks; });
            QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= 2, 10000);
        }
        timer.reset();
    }

    // A shared queue whose last owner lets go inside the queue's own task (a service thread
    // released its hold first) must neither wait for itself nor touch freed memory.
    void lastOwnerLettingGoInsideItsOwnTask() {
        auto queue = std::make_shared<SerialQueue>(QStringLiteral("com.murmelot.test"));
        std::weak_ptr<SerialQueue> weak = queue;
        std::atomic<bool> go{false};
        std::atomic<bool> finished{false};
        queue->async([&go] {
            while (!go)
                QThread::yieldCurrentThread();
        });
        // The closure holds a second reference. After queue.reset() below it is the last one, and
        // go lets this task run only then. Writing finished after held.reset() shows that the
        // destructor returned and that the closure was still usable.
        queue->async([held = queue, &finished]() mutable {
            held.reset();  // the last owner: the queue is destroyed right here
            finished = true;
        });
        queue.reset();
        go = true;
        // Polled, because no reference to the queue is left through which sync could be called.
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 10000);
        QVERIFY(weak.expired());
    }

    void mainThreadHopDropsTaskForDeadContext() {
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        int calls = 0;
        QThread* ranOn = nullptr;
        auto* dying = new QObject;
        QObject living;
        // Both posts come from the queue's thread. They need this thread's event loop, which next
        // runs in the QTRY below, after dying has been deleted.
        queue.sync([&] {
            MainThread::post(dying, [&] { ++calls; });
            MainThread::post(&living, [&] { ranOn = QThread::currentThread(); });
        });
        delete dying;
        // The task for living was posted second, so once it has run, the turn of the dropped one
        // has passed and calls can be checked.
        QTRY_VERIFY_WITH_TIMEOUT(ranOn != nullptr, 20000);
        QCOMPARE(ranOn, QThread::currentThread());
        QCOMPARE(calls, 0);
    }
};

// Creates a QCoreApplication without a GUI, which the tasks posted to the main thread need for
// their event loop.
QTEST_GUILESS_MAIN(TestSerialQueue)
#include "tst_serial_queue.moc"
