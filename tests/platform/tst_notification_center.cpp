/*
 * Checks when, where and in what order NotificationCenter delivers posts, and when it stops. A
 * post made on the centre's own thread runs the observers before it returns; one made on a worker
 * waits for the main thread's event loop. SerialQueue::sync() supplies the worker and returns once
 * its block has run, so the tests can use local variables without locks. Each observer is tied to
 * a context object, and its destruction ends delivery.
 */
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "platform/notification_center.h"
#include "platform/serial_queue.h"

class TestNotificationCenter : public QObject {
    Q_OBJECT

private slots:
    // The process-wide centre serves the main thread even when a worker asks for it first
    // (the first use in this program): a post from the main thread reaches an observer
    // there at once.
    void defaultCentreFirstUsedOnAWorkerServesTheMainThread() {
        // This has to stay the first test: an earlier use of defaultCenter() on the main thread
        // would create the centre there and leave nothing to prove.
        NotificationCenter* fromWorker = nullptr;
        SerialQueue worker(QStringLiteral("com.murmelot.test.firstUse"));
        worker.sync([&] { fromWorker = &NotificationCenter::defaultCenter(); });
        NotificationCenter& center = NotificationCenter::defaultCenter();
        QCOMPARE(fromWorker, &center);
        // With the worker's thread as owner, the post below would not be delivered directly and
        // `seen` would still be 0 when it is checked.
        QCOMPARE(center.thread(), QThread::currentThread());
        QObject observer;
        int seen = 0;
        center.observe(QStringLiteral("FirstUse"), &observer, [&](const Notification&) { ++seen; });
        center.post(QStringLiteral("FirstUse"));
        QCOMPARE(seen, 1);
    }

    void observersGetNameObjectAndUserInfoInOrder() {
        NotificationCenter center;
        QObject context;
        QStringList calls;
        center.observe(QStringLiteral("NewMessage"), &context, [&](const Notification& n) {
            calls << QStringLiteral("a:") + n.userInfo.value(QStringLiteral("message")).toString() +
                         n.object.toString();
        });
        center.observe(QStringLiteral("NewMessage"), &context,
                       [&](const Notification&) { calls << QStringLiteral("b"); });
        // Registered but never posted to, so an "other" in `calls` would mean that names are not
        // told apart.
        center.observe(QStringLiteral("KeywordDetected"), &context,
                       [&](const Notification&) { calls << QStringLiteral("other"); });

        center.post(QStringLiteral("NewMessage"), QStringLiteral("!"),
                    {{QStringLiteral("message"), QStringLiteral("hi")}});
        // Posted on the centre's thread: delivered before post() returns.
        QCOMPARE(calls, (QStringList{QStringLiteral("a:hi!"), QStringLiteral("b")}));
    }

    void postFromWorkerArrivesOnMainThreadInOrder() {
        NotificationCenter center;
        QObject context;
        QList<int> received;
        QThread* deliveredOn = nullptr;
        center.observe(QStringLiteral("N"), &context, [&](const Notification& n) {
            received << n.userInfo.value(QStringLiteral("i")).toInt();
            deliveredOn = QThread::currentThread();
        });
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        queue.sync([&] {
            for (int i = 0; i < 50; ++i)
                center.post(QStringLiteral("N"), {}, {{QStringLiteral("i"), i}});
        });
        // All 50 posts are already queued here, but none is delivered until this macro runs the
        // event loop; it gives up after 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 50, 20000);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(received[i], i);
        QCOMPARE(deliveredOn, QThread::currentThread());
    }

    void observerIsDroppedWithItsContext() {
        NotificationCenter center;
        int calls = 0;
        {
            // The inner scope destroys the context between the two posts, so a count of 2 would
            // mean the observer outlived it.
            QObject context;
            center.observe(QStringLiteral("N"), &context, [&](const Notification&) { ++calls; });
            center.post(QStringLiteral("N"));
        }
        center.post(QStringLiteral("N"));
        QCOMPARE(calls, 1);
    }

    void queuedPostForDeadContextIsDropped() {
        NotificationCenter center;
        int calls = 0;
        // Allocated on the heap so that it can be deleted at a chosen moment, between the post and
        // its delivery.
        auto* context = new QObject;
        center.observe(QStringLiteral("N"), context, [&](const Notification&) { ++calls; });
        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        queue.sync([&] { center.post(QStringLiteral("N")); });
        delete context;  // before the main loop delivers the queued post
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

// The QCoreApplication made here provides the event handling that posts from a worker depend on.
QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notification_center.moc"
