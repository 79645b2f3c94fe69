#include <QElapsedTimer>
#include <QTest>
#include <thread>

#include "platform/process_runner.h"

using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;

namespace {
ProcessRunner::Options shell(const QString& script) {
    ProcessRunner::Options o;
    o.program = QStringLiteral("/bin/sh");
    o.arguments = {QStringLiteral("-c"), script};
    return o;
}
}  // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

private slots:
    void exitCodeAndBothStreamsAreKept() {
        auto o = shell(QStringLiteral("echo out; echo err >&2; exit 3"));
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::Finished);
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.standardOutput, QByteArray("out\n"));
        QCOMPARE(r.standardError, QByteArray("err\n"));
        QVERIFY(!r.succeeded());
    }

    void argumentsReachTheToolVerbatim() {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/usr/bin/printf");
        o.arguments = {QStringLiteral("%s|"), QStringLiteral("a b"), QStringLiteral("$(touch x);"),
                       QStringLiteral("'\"")};
        const ProcessResult r = ProcessRunner::run(o);
        QVERIFY(r.succeeded());
        QCOMPARE(r.standardOutput, QByteArray("a b|$(touch x);|'\"|"));
    }

    void standardInputIsDeliveredAndClosed() {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/cat");
        o.standardInput = QByteArray("hello\n");
        const ProcessResult r = ProcessRunner::run(o);
        QVERIFY(r.succeeded());
        QCOMPARE(r.standardOutput, QByteArray("hello\n"));
    }

    void megabyteOnStderrDoesNotStall() {
        auto o = shell(QStringLiteral(
            "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; echo done >&2"));
        o.timeout = 60s;
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::Finished);
        QCOMPARE(r.standardError.size(), 1048576 + 5);
        QCOMPARE(r.standardOutput.size(), 1048576);
    }

    void floodBeyondTheCapIsDroppedNotBuffered() {
        auto o = shell(QStringLiteral("head -c 300000 /dev/zero >&2"));
        o.maxOutputBytes = 1000;
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::Finished);
        QCOMPARE(r.standardError.size(), 1000);
        QVERIFY(r.outputTruncated);
    }

    void toolPastItsLimitIsStopped_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("leaves on terminate") << QStringLiteral("exec sleep 60");
        QTest::newRow("ignores terminate") << QStringLiteral("trap '' TERM; while :; do :; done");
    }
    void toolPastItsLimitIsStopped() {
        QFETCH(QString, script);
        auto o = shell(script);
        o.timeout = 300ms;
        o.terminateGrace = 300ms;
        QElapsedTimer clock;
        clock.start();
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::TimedOut);
        QVERIFY(!r.errorText.isEmpty());
        QVERIFY(clock.elapsed() < 30000);  // far below the tool's own 60 s
    }

    void cancelFlagStopsTheTool() {
        std::atomic<bool> cancel{false};
        auto o = shell(QStringLiteral("exec sleep 60"));
        o.timeout = 120s;
        o.cancel = &cancel;
        std::thread raiser([&] { cancel = true; });
        const ProcessResult r = ProcessRunner::run(o);
        raiser.join();
        QCOMPARE(r.outcome, Outcome::Cancelled);
    }

    void missingExecutableIsALaunchFailure() {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/nonexistent/whisper-cli");
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::FailedToStart);
        QVERIFY(!r.errorText.isEmpty());
        QCOMPARE(r.exitCode, -1);
    }

    void signalDeathIsACrashNotAnExitCode() {
        const ProcessResult r = ProcessRunner::run(shell(QStringLiteral("kill -SEGV $$")));
        QCOMPARE(r.outcome, Outcome::Crashed);
    }

    void limitForAudio_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("short audio gets the floor") << 0.5 << qint64(30000);
        QTest::newRow("long audio gets ten times") << 20.0 << qint64(200000);
        QTest::newRow("nan") << std::nan("") << qint64(30000);
        QTest::newRow("negative") << -5.0 << qint64(30000);
    }
    void limitForAudio() {
        QFETCH(double, seconds);
        QFETCH(qint64, expectedMs);
        QCOMPARE(ProcessRunner::limitForAudio(seconds).count(), expectedMs);
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
