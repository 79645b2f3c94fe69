// SIGTERM and SIGINT reach the event loop as a Qt signal instead of ending the process.
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

#include "platform/termination_signal_notifier.h"

class TestTerminationSignalNotifier : public QObject {
    Q_OBJECT

private slots:
    void signalsArriveOnTheEventLoop_data();
    void signalsArriveOnTheEventLoop();
};

void TestTerminationSignalNotifier::signalsArriveOnTheEventLoop_data() {
    QTest::addColumn<QList<int>>("signalsSent");
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
    QTest::newRow("SIGINT (Ctrl+C)") << QList<int>{SIGINT};
    QTest::newRow("a second signal while the first waits") << QList<int>{SIGTERM, SIGINT};
}

void TestTerminationSignalNotifier::signalsArriveOnTheEventLoop() {
    QFETCH(QList<int>, signalsSent);
    TerminationSignalNotifier notifier;
    QVERIFY(notifier.isInstalled());
    QSignalSpy spy(&notifier, &TerminationSignalNotifier::terminationRequested);
    for (int signalNumber : signalsSent) {
        QCOMPARE(::raise(signalNumber), 0);  // the default action would end this test
    }
    QCOMPARE(spy.count(), 0);  // nothing happens inside the handler
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), signalsSent.size(), 5000);
    for (qsizetype i = 0; i < signalsSent.size(); ++i) {
        QCOMPARE(spy.at(i).at(0).toInt(), signalsSent.at(i));
    }
}

QTEST_GUILESS_MAIN(TestTerminationSignalNotifier)
#include "tst_termination_signal_notifier.moc"
