// One running program per user session, with real processes: a copy of this program plays
// a launch of the application (it claims the session, prints its role and each show request
// and, when it runs the program, stays until its standard input closes), while the test
// launches after it in the same private runtime folder.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <memory>

#include "platform/single_instance.h"

namespace {

// Set in the environment of a copy of this program that plays a launch.
constexpr auto kLaunchVariable = "MURMELOT_TEST_SESSION_LAUNCH";
constexpr int kDeadlineMs = 30000;

const char* roleName(SingleInstance::Role role) {
    switch (role) {
        case SingleInstance::Role::first:
            return "first";
        case SingleInstance::Role::forwarded:
            return "forwarded";
        case SingleInstance::Role::failed:
            break;
    }
    return "failed";
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int runAsLaunch(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SingleInstance instance;
    QObject::connect(&instance, &SingleInstance::showRequested, [] { say("show requested"); });
    const SingleInstance::Role role = instance.claim();
    say(roleName(role));
    if (role != SingleInstance::Role::first)
        return 0;
    // Runs the session until the test closes our input (or kills us).
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_session;

    // A launch in this session, in a copy of this program; what it prints is added to
    // `output`.
    void launch(QProcess& process, QByteArray& output) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kLaunchVariable), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [&process, &output] { output += process.readAllStandardOutput(); });
        process.start(QCoreApplication::applicationFilePath(), {});
    }

private slots:
    // Each function gets a private runtime folder of its own: a session nobody has
    // claimed yet.
    void init() {
        m_session = std::make_unique<QTemporaryDir>();
        QVERIFY(m_session->isValid());
        QVERIFY(::chmod(QFile::encodeName(m_session->path()).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_session->path()));
        QVERIFY(SingleInstance::socketPath().startsWith(m_session->path()));
    }
    void cleanup() { m_session.reset(); }

    // A later launch asks the running program to show itself and goes.
    void laterLaunchIsHandedToTheRunningOne() {
        QProcess running;
        QByteArray output;
        launch(running, output);
        QTRY_COMPARE_WITH_TIMEOUT(output, QByteArray("first\n"), kDeadlineMs);

        SingleInstance later;
        QCOMPARE(later.claim(std::chrono::milliseconds(kDeadlineMs)),
                 SingleInstance::Role::forwarded);
        QTRY_COMPARE_WITH_TIMEOUT(output, QByteArray("first\nshow requested\n"), kDeadlineMs);

        running.closeWriteChannel();
        QVERIFY(running.waitForFinished(kDeadlineMs));
        QCOMPARE(running.exitCode(), 0);
    }

    // A run that was killed leaves its lock and socket files behind; the next launch takes
    // the session over and runs the program, and a launch after that is handed to it.
    void launchAfterAKilledRunTakesTheSessionOver() {
        QProcess killed;
        QByteArray killedOutput;
        launch(killed, killedOutput);
        QTRY_COMPARE_WITH_TIMEOUT(killedOutput, QByteArray("first\n"), kDeadlineMs);
        QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished(kDeadlineMs));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(SingleInstance::socketPath()));

        QProcess next;
        QByteArray nextOutput;
        launch(next, nextOutput);
        QTRY_VERIFY2_WITH_TIMEOUT(nextOutput.endsWith('\n'), nextOutput.constData(), kDeadlineMs);
        QCOMPARE(nextOutput, QByteArray("first\n"));

        SingleInstance later;
        QCOMPARE(later.claim(std::chrono::milliseconds(kDeadlineMs)),
                 SingleInstance::Role::forwarded);
        QTRY_COMPARE_WITH_TIMEOUT(nextOutput, QByteArray("first\nshow requested\n"), kDeadlineMs);
        next.closeWriteChannel();
        QVERIFY(next.waitForFinished(kDeadlineMs));
        QCOMPARE(next.exitCode(), 0);
        // An orderly end removes the socket file.
        QVERIFY(!QFileInfo::exists(SingleInstance::socketPath()));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kLaunchVariable))
        return runAsLaunch(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
