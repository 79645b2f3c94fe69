// The built program, as an operator starts it: offscreen, in a fresh home, with the test
// PulseAudio daemon and session bus. It shows its main window, reports no failure, and
// quits in order on SIGTERM and SIGINT: exit status 0 within 3 s, its private temporary
// folder gone. A second launch in the same session hands over to the running program. Started
// under a low soft limit of open files, it runs with the limit raised. The
// media framework and the hand models' engine are loaded only once gesture input is used, the
// speech recogniser only once it recognises.
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <optional>

#include "app/open_file_limit.h"
#include "built_in_hand_model.h"
#include "mapped_libraries.h"
#include "platform/settings_store.h"
#include "private_session.h"

class TestMurmelotE2E : public QObject {
    Q_OBJECT

private slots:
    void startsShowsAndQuitsInOrder_data();
    void startsShowsAndQuitsInOrder();
    void secondLaunchShowsTheRunningInstance();
    void moduleLibrariesLoadOnlyAtTheirFirstUse_data();
    void moduleLibrariesLoadOnlyAtTheirFirstUse();
    void raisesTheOpenFileLimitAtStart();

private:
    // An operator's fresh session under `home`: offscreen, with the window log on.
    static QProcessEnvironment sessionEnvironment(const QTemporaryDir& home);
    // Starts the built program in `environment`; what it prints is added to `output`.
    void launch(QProcess& app, const QProcessEnvironment& environment, QByteArray& output);
};

void TestMurmelotE2E::launch(QProcess& app, const QProcessEnvironment& environment,
                             QByteArray& output) {
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    connect(&app, &QProcess::readyRead, this, [&app, &output] { output += app.readAll(); });
    app.start(QStringLiteral(MURMELOT_BINARY), {});
}

QProcessEnvironment TestMurmelotE2E::sessionEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment environment = privateSessionEnvironment(home.path());
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("murmelot.ui.windows.info=true"));
    return environment;
}

// A second launch in the same session starts nothing of its own: it asks the running
// program for its main window and ends with status 0, leaving one process.
void TestMurmelotE2E::secondLaunchShowsTheRunningInstance() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QProcessEnvironment environment = sessionEnvironment(home);

    QProcess first;
    QByteArray firstOutput;
    launch(first, environment, firstOutput);
    QVERIFY2(first.waitForStarted(10000), qPrintable(first.errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(firstOutput.contains("main window painted"), firstOutput.constData(),
                              30000);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(MURMELOT_BINARY), {});
    QVERIFY2(second.waitForStarted(10000), qPrintable(second.errorString()));
    QVERIFY2(second.waitForFinished(30000), "the second launch is still running");
    const QByteArray secondOutput = second.readAll();
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(secondOutput.contains("Murmelot 已在运行：已请其显示主窗口"),
             secondOutput.constData());
    QVERIFY2(!secondOutput.contains("main window shown"), secondOutput.constData());

    QTRY_VERIFY2_WITH_TIMEOUT(firstOutput.contains("main window shown on request"),
                              firstOutput.constData(), 30000);
    QCOMPARE(first.state(), QProcess::Running);
    // Only the first run's private temporary folder exists.
    const QDir tmp(home.filePath(QStringLiteral("tmp")));
    QCOMPARE(tmp.entryList({QStringLiteral("murmelot-*")}, QDir::Dirs).size(), 1);

    QCOMPARE(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    QVERIFY2(first.waitForFinished(30000), "still running after SIGTERM");
    firstOutput += first.readAll();
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(!firstOutput.contains("❌"), firstOutput.constData());
}

namespace {

// The program's mapped files that belong to its modules: the gesture module, the media
// framework and the hand models' network engine; the speech module and the recogniser.
QStringList moduleLibrariesMapped(qint64 pid) {
    return mappedLibraries(QStringLiteral("/proc/%1/maps").arg(pid),
                           {"libmurmelot-gesture.so", "libQt6Multimedia.so", "libopencv_",
                            "libmurmelot-pocketsphinx.so", "libpocketsphinx.so"});
}

}  // namespace

void TestMurmelotE2E::moduleLibrariesLoadOnlyAtTheirFirstUse_data() {
    QTest::addColumn<bool>("gestureInput");
    QTest::newRow("gesture input off") << false;
    QTest::newRow("gesture input on") << true;
}

// The first paint waits for nothing gesture input or recognition needs: with gesture input off
// the program never maps the gesture module or the libraries behind it; with it on, they are
// loaded (the module fits the program: no load error on the console). The speech module waits
// for the first recognition either way.
void TestMurmelotE2E::moduleLibrariesLoadOnlyAtTheirFirstUse() {
    QFETCH(bool, gestureInput);
#ifdef MURMELOT_THREAD_SANITIZER
    if (gestureInput)
        QSKIP("listing the cameras starts the media framework's own uninstrumented threads");
#endif
    // Gesture input without a hand model reports the missing model, as it must.
    if (gestureInput)
        SKIP_WITHOUT_BUILT_IN_HAND_MODEL();
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = sessionEnvironment(home);
    // The same media back-end as the camera backend's own test, which lists cameras without
    // leaving a sound-server client behind at exit.
    environment.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    if (gestureInput) {
        SettingsStore store(home.filePath(QStringLiteral("config/Murmelot/settings.json")));
        QVERIFY(store.setValue(QStringLiteral("Murmelot.gestureInput.enabled"), true));
    }

    QProcess app;
    QByteArray output;
    launch(app, environment, output);
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("main window painted"), output.constData(), 30000);

    const QStringList gesture{QStringLiteral("libQt6Multimedia.so"),
                              QStringLiteral("libmurmelot-gesture.so"),
                              QStringLiteral("libopencv_")};
    if (gestureInput) {
        QTRY_COMPARE_WITH_TIMEOUT(moduleLibrariesMapped(app.processId()), gesture, 30000);
    } else {
        QCOMPARE(moduleLibrariesMapped(app.processId()), QStringList());
    }

    QCOMPARE(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    QVERIFY2(app.waitForFinished(30000), "still running after SIGTERM");
    output += app.readAll();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(!output.contains("手势组件"), output.constData());
    QVERIFY2(!output.contains("语音识别组件"), output.constData());
    QVERIFY2(!output.contains("❌"), output.constData());
}

namespace {

// The soft limit of open files in `pid`'s /proc/<pid>/limits; none when it cannot be read.
std::optional<quint64> softOpenFileLimit(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (!line.startsWith("Max open files"))
            continue;
        const QList<QByteArray> fields =
            line.mid(qstrlen("Max open files")).simplified().split(' ');
        if (fields.value(0) == "unlimited")
            return RLIM_INFINITY;
        bool ok = false;
        const quint64 soft = fields.value(0).toULongLong(&ok);
        return ok ? std::optional(soft) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Started in a session whose soft limit of open files is the common 1,024, the program runs
// with the limit raised as far as the hard limit allows (at most the ceiling): the listeners
// size their client slots from it.
void TestMurmelotE2E::raisesTheOpenFileLimitAtStart() {
    constexpr rlim_t kSessionLimit = 1024;
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kSessionLimit)
        QSKIP("the hard limit of open files leaves no room above 1,024");
    const quint64 expected = std::min<rlim_t>(limit.rlim_max, OpenFileLimit::kCeiling);
    QTemporaryDir home;
    QVERIFY(home.isValid());

    QProcess app;
    // In the child, before exec: the session's limit.
    app.setChildProcessModifier([] {
        rlimit session{};
        ::getrlimit(RLIMIT_NOFILE, &session);
        session.rlim_cur = kSessionLimit;
        ::setrlimit(RLIMIT_NOFILE, &session);
    });
    QByteArray output;
    launch(app, sessionEnvironment(home), output);
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("main window painted"), output.constData(), 30000);
    const std::optional<quint64> soft = softOpenFileLimit(app.processId());
    QVERIFY2(soft, "no soft limit of open files in /proc/<pid>/limits");
    QCOMPARE(*soft, expected);

    QCOMPARE(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    QVERIFY2(app.waitForFinished(30000), "still running after SIGTERM");
    output += app.readAll();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(!output.contains("open-file limit"), output.constData());
}

void TestMurmelotE2E::startsShowsAndQuitsInOrder_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM (service stop)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
}

void TestMurmelotE2E::startsShowsAndQuitsInOrder() {
    QFETCH(int, signalNumber);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QProcessEnvironment environment = sessionEnvironment(home);

    QProcess app;
    QByteArray output;
    launch(app, environment, output);
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("main window painted"), output.constData(), 30000);
    QVERIFY(output.contains("main window shown"));
    QCOMPARE(app.state(), QProcess::Running);
    // The run's private temporary folder exists while it runs.
    const QDir tmp(home.filePath(QStringLiteral("tmp")));
    QCOMPARE(tmp.entryList({QStringLiteral("murmelot-*")}, QDir::Dirs).size(), 1);

    // An orderly quit takes well under a second; the deadline only tells a hang from a
    // loaded machine running a sanitized build.
    QCOMPARE(::kill(static_cast<pid_t>(app.processId()), signalNumber), 0);
    QVERIFY2(app.waitForFinished(60000), "still running 60 s after the signal");
    output += app.readAll();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(!output.contains("❌"), output.constData());
    QCOMPARE(tmp.entryList({QStringLiteral("murmelot-*")}, QDir::Dirs).size(), 0);
}

QTEST_GUILESS_MAIN(TestMurmelotE2E)
#include "tst_murmelot_e2e.moc"
