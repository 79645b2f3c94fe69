// SIGTERM, SIGINT and SIGHUP reach the event loop as a Qt signal instead of ending the
// process; a SIGHUP ignored at the start stays ignored; the end puts back what was there.
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

#include "platform/termination_signal_notifier.h"

namespace {

void previousHandler(int) {}

// The action of a signal now.
struct sigaction actionOf(int signalNumber) {
    struct sigaction current = {};
    sigaction(signalNumber, nullptr, &current);
    return current;
}

// Sets a signal's action for the scope and puts the old one back after.
class ScopedAction {
public:
    ScopedAction(int signalNumber, void (*handler)(int)) : m_signal(signalNumber) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(m_signal, &action, &m_saved);
    }
    ~ScopedAction() { sigaction(m_signal, &m_saved, nullptr); }
    ScopedAction(const ScopedAction&) = delete;
    ScopedAction& operator=(const ScopedAction&) = delete;

private:
    int m_signal;
    struct sigaction m_saved = {};
};

}  // namespace

class TestTerminationSignalNotifier : public QObject {
    Q_OBJECT

private slots:
    void signalsArriveOnTheEventLoop_data();
    void signalsArriveOnTheEventLoop();
    void hangUpIgnoredAtTheStartStaysIgnored();
    void theEndPutsBackThePreviousActions_data();
    void theEndPutsBackThePreviousActions();
};

void TestTerminationSignalNotifier::signalsArriveOnTheEventLoop_data() {
    QTest::addColumn<QList<int>>("signalsSent");
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
    QTest::newRow("SIGINT (Ctrl+C)") << QList<int>{SIGINT};
    QTest::newRow("SIGHUP (the terminal closed)") << QList<int>{SIGHUP};
    QTest::newRow("a second signal while the first waits") << QList<int>{SIGTERM, SIGINT};
    QTest::newRow("SIGTERM after SIGHUP") << QList<int>{SIGHUP, SIGTERM};
}

void TestTerminationSignalNotifier::signalsArriveOnTheEventLoop() {
    QFETCH(QList<int>, signalsSent);
    // Whatever this test was started with, each signal's default action would end it.
    ScopedAction hangUp(SIGHUP, SIG_DFL);
    TerminationSignalNotifier notifier;
    QVERIFY(notifier.isInstalled());
    QSignalSpy spy(&notifier, &TerminationSignalNotifier::terminationRequested);
    for (int signalNumber : signalsSent) {
        QCOMPARE(::raise(signalNumber), 0);  // the default action would end this test
    }
    QCOMPARE(spy.count(), 0);  // nothing happens inside the handler
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), signalsSent.size(), 20000);
    for (qsizetype i = 0; i < signalsSent.size(); ++i) {
        QCOMPARE(spy.at(i).at(0).toInt(), signalsSent.at(i));
    }
}

// Started with SIGHUP ignored (nohup): the program outlives its terminal. The hang-up is
// neither turned into a quit nor does it end the process, and it stays ignored after the end.
void TestTerminationSignalNotifier::hangUpIgnoredAtTheStartStaysIgnored() {
    ScopedAction ignored(SIGHUP, SIG_IGN);
    {
        TerminationSignalNotifier notifier;
        QVERIFY(notifier.isInstalled());
        QSignalSpy spy(&notifier, &TerminationSignalNotifier::terminationRequested);
        QCOMPARE(::raise(SIGHUP), 0);
        // The pipe keeps the order: once SIGTERM is through, a SIGHUP would have come first.
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
    }
    QVERIFY(actionOf(SIGHUP).sa_handler == SIG_IGN);
}

void TestTerminationSignalNotifier::theEndPutsBackThePreviousActions_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestTerminationSignalNotifier::theEndPutsBackThePreviousActions() {
    QFETCH(int, signalNumber);
    ScopedAction before(signalNumber, &previousHandler);
    {
        TerminationSignalNotifier notifier;
        QVERIFY(notifier.isInstalled());
        QVERIFY(actionOf(signalNumber).sa_handler != &previousHandler);
    }
    QVERIFY(actionOf(signalNumber).sa_handler == &previousHandler);
}

QTEST_GUILESS_MAIN(TestTerminationSignalNotifier)
#include "tst_termination_signal_notifier.moc"
