#include <sched.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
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

// True while `pid` names a process that has not ended (a zombie has ended).
bool processLives(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.size() > afterName + 2 && line[afterName + 2] != 'Z';
}

// The processors in a "Cpus_allowed_list" value ("0-3,6").
QList<int> processorList(const QByteArray& text) {
    QList<int> processors;
    for (const QByteArray& range : text.trimmed().split(',')) {
        const QList<QByteArray> ends = range.split('-');
        const int first = ends.first().toInt();
        for (int cpu = first; cpu <= ends.last().toInt(); ++cpu)
            processors.append(cpu);
    }
    return processors;
}

QList<int> processorList(const cpu_set_t& set) {
    QList<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            processors.append(cpu);
    return processors;
}

int livingCount(const QList<qint64>& pids) {
    int n = 0;
    for (qint64 pid : pids)
        n += processLives(pid) ? 1 : 0;
    return n;
}
}  // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

    // The processors this program was given, read before any test ran a tool: what every
    // thread of it may use, whatever an earlier test function did to its main thread.
    cpu_set_t m_startProcessors{};

private slots:
    void initTestCase() {
        QCOMPARE(::sched_getaffinity(0, sizeof m_startProcessors, &m_startProcessors), 0);
    }

    // Most functions start tools on this thread: each must leave it every processor it
    // had, and the next function starts from that set whatever happened here.
    void cleanup() {
        cpu_set_t now;
        QCOMPARE(::sched_getaffinity(0, sizeof now, &now), 0);
        ::sched_setaffinity(0, sizeof m_startProcessors, &m_startProcessors);
        QCOMPARE(processorList(now), processorList(m_startProcessors));
    }

    void exitCodeAndBothStreamsAreKept() {
        auto o = shell(QStringLiteral("echo out; echo err >&2; exit 3"));
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::finished);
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
        QCOMPARE(r.outcome, Outcome::finished);
        QCOMPARE(r.standardError.size(), 1048576 + 5);
        QCOMPARE(r.standardOutput.size(), 1048576);
    }

    void floodBeyondTheCapIsDroppedNotBuffered() {
        auto o = shell(QStringLiteral("head -c 300000 /dev/zero >&2"));
        o.maxOutputBytes = 1000;
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::finished);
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
        QCOMPARE(r.outcome, Outcome::timedOut);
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
        QCOMPARE(r.outcome, Outcome::cancelled);
    }

    // A tool that runs helpers (a pipeline, background jobs) is stopped with all of them.
    // The script prints each helper's pid, then says it is ready; only then is the run
    // cancelled, so every helper exists when the stop begins.
    void stoppingAToolEndsEveryProcessItStarted_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("helpers");
        QTest::newRow("pipeline leaves on terminate")
            << QStringLiteral(
                   "sleep 60 | sleep 61 & echo $!; sh -c 'sleep 62; true' & echo $!;"
                   " sleep 63 & echo $!")
            << 3;
        QTest::newRow("helper ignores terminate")
            << QStringLiteral("(trap '' TERM; exec sleep 60) & echo $!") << 1;
        QTest::newRow("everything ignores terminate")
            << QStringLiteral("trap '' TERM; sleep 60 & echo $!; sleep 61 & echo $!") << 2;
    }
    void stoppingAToolEndsEveryProcessItStarted() {
        QFETCH(QString, script);
        QFETCH(int, helpers);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ready = dir.filePath(QStringLiteral("ready"));
        auto o = shell(script + QStringLiteral("; echo ready > '%1'; wait").arg(ready));
        o.timeout = 120s;
        o.terminateGrace = 300ms;
        std::atomic<bool> cancel{false};
        o.cancel = &cancel;
        std::thread raiser([&] {
            QElapsedTimer waited;
            waited.start();
            while (!QFile::exists(ready) && waited.elapsed() < 60000)
                std::this_thread::sleep_for(10ms);
            cancel = true;
        });
        const ProcessResult r = ProcessRunner::run(o);
        raiser.join();
        QCOMPARE(r.outcome, Outcome::cancelled);

        QList<qint64> pids;
        for (const QByteArray& line : r.standardOutput.split('\n'))
            if (!line.isEmpty())
                pids.append(line.toLongLong());
        QCOMPARE(pids.size(), helpers);
        QVERIFY(!pids.contains(0));
        // A killed process is gone once the kernel has torn it down, which may lag the
        // run's return a little.
        QTRY_COMPARE_WITH_TIMEOUT(livingCount(pids), 0, 20000);
    }

    // This process ignores SIGPIPE; a tool must not inherit that (nor a blocked signal),
    // or a pipeline stage whose reader has gone would spin on EPIPE instead of ending.
    void toolGetsTheDefaultBrokenPipeAction() {
        const ProcessResult r = ProcessRunner::run(
            shell(QStringLiteral("grep -E '^(SigIgn|SigBlk):' /proc/self/status")));
        QVERIFY(r.succeeded());
        const QList<QByteArray> lines = r.standardOutput.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        for (const QByteArray& line : lines) {
            bool ok = false;
            const qulonglong mask = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&ok, 16);
            QVERIFY2(ok, line.constData());
            QVERIFY2((mask & (1ull << (SIGPIPE - 1))) == 0, line.constData());
        }
    }

    // The runner holds the calling thread to one processor while the child starts; the tool
    // must still get every processor the caller had, and the caller its own set back.
    void toolAndCallerKeepTheirProcessors_data() {
        QTest::addColumn<int>("processorCount");  // 0: the thread's set as it is
        QTest::newRow("every processor") << 0;
        QTest::newRow("two processors") << 2;
    }

    void toolAndCallerKeepTheirProcessors() {
        QFETCH(int, processorCount);
        if (CPU_COUNT(&m_startProcessors) < 2)
            QSKIP("needs at least two processors");
        QList<int> expected = processorList(m_startProcessors);
        if (processorCount > 0)
            expected = expected.first(processorCount);
        QList<int> toolSaw;
        QList<int> callerKept;
        bool ran = false;
        std::thread caller([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : expected)
                CPU_SET(cpu, &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0)
                return;
            // Several starts, so the caller is likely to start them from more than one
            // of its processors.
            for (int run = 0; run < 5; ++run) {
                const ProcessResult r = ProcessRunner::run(
                    shell(QStringLiteral("grep '^Cpus_allowed_list:' /proc/self/status")));
                if (!r.succeeded())
                    return;
                toolSaw = processorList(r.standardOutput.mid(r.standardOutput.indexOf(':') + 1));
                if (toolSaw != expected)
                    break;
            }
            cpu_set_t after;
            if (::sched_getaffinity(0, sizeof after, &after) == 0)
                callerKept = processorList(after);
            ran = true;
        });
        caller.join();
        QVERIFY(ran);
        QCOMPARE(toolSaw, expected);
        QCOMPARE(callerKept, expected);
    }

    // Each way the child can fail before or at its exec reaches the caller as a launch
    // failure with the system's reason, never as a tool that ran and exited.
    void childThatCannotBecomeTheToolIsALaunchFailure_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("makeDataFile");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<int>("error");
        QTest::newRow("missing executable")
            << QStringLiteral("/nonexistent/whisper-cli") << false << QString() << ENOENT;
        QTest::newRow("file without execute permission")
            << QString() << true << QString() << EACCES;
        QTest::newRow("missing working directory")
            << QStringLiteral("/bin/true") << false << QStringLiteral("/nonexistent/folder")
            << ENOENT;
    }

    void childThatCannotBecomeTheToolIsALaunchFailure() {
        QFETCH(QString, program);
        QFETCH(bool, makeDataFile);
        QFETCH(QString, workingDirectory);
        QFETCH(int, error);
        QTemporaryDir dir;
        if (makeDataFile) {
            program = dir.filePath(QStringLiteral("whisper-cli"));
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nexit 0\n");
        }
        ProcessRunner::Options o;
        o.program = program;
        o.workingDirectory = workingDirectory;
        const ProcessResult r = ProcessRunner::run(o);
        QCOMPARE(r.outcome, Outcome::failedToStart);
        QCOMPARE(r.errorText, qt_error_string(error));
        QCOMPARE(r.exitCode, -1);
        // The child that failed is reaped, not left behind.
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    }

    void signalDeathIsACrashNotAnExitCode() {
        const ProcessResult r = ProcessRunner::run(shell(QStringLiteral("kill -SEGV $$")));
        QCOMPARE(r.outcome, Outcome::crashed);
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
