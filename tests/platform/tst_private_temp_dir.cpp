/*
 * Checks the private folder that a run keeps under the temporary directory for its recordings: its
 * mode, its exclusive file creation, its removal, and the clearing of folders left by other runs.
 * The program has two roles, chosen in main by an environment variable: normally it runs the
 * tests, but a copy of it started by the sweep test acts as another run that owns a folder. Parent
 * and copy talk through pipes, the folder's path going one way and the closing of standard input
 * serving as the signal to quit. The folder under test belongs to the whole process, so tests that
 * need a fresh one call removeNow() first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <cstdio>

#include "platform/console.h"
#include "platform/private_temp_dir.h"

namespace {
// Permission bits of the path itself: lstat does not follow a link. A failed lstat gives 0, which
// equals neither 0700 nor 0600, so a missing path fails the comparisons below.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Set in the environment of a copy of this program that plays another run of the
// application: it makes its folder, writes speech into it, prints the folder's path and
// waits until its standard input closes.
constexpr auto kOwnerVariable = "MURMELOT_TEST_TEMP_OWNER";

int runAsOwner() {
    PrivateTempFile speech = PrivateTempDir::createExclusive(QStringLiteral("speech.wav"));
    if (!speech)
        return 1;
    speech.file->write("RIFF");
    speech.file->close();
    std::printf("%s\n", QFile::encodeName(PrivateTempDir::path()).constData());
    // Standard output is a pipe here and therefore fully buffered; without the flush the parent
    // would wait for a line still held in this process.
    std::fflush(stdout);
    char c;
    // read returns 0 once the parent closes its end, and the function then returns through main, a
    // normal exit that a killed owner never reaches.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// A pid no process can have: one above the system's limit.
qint64 pidNeverInUse() {
    QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
    if (!limit.open(QIODevice::ReadOnly))
        return 4194305;
    // The file holds a number and a newline: "32768\n" gives 32769.
    return limit.readAll().trimmed().toLongLong() + 1;
}

// Start time of this process in clock ticks since boot, or 0 if it cannot be read.
qulonglong ownStartTime() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself contain spaces or ')', so counting
    // starts after the last ')'. The first value there is field 3 of the line, which makes index
    // 19 field 22, the start time. A line that is too short yields an empty value and so 0.
    return line.mid(line.lastIndexOf(')') + 1).simplified().split(' ').value(19).toULongLong();
}

bool makeFolderWithFile(const QString& folder) {
    if (!QDir().mkpath(folder))
        return false;
    QFile file(folder + QStringLiteral("/speech.wav"));
    return file.open(QIODevice::WriteOnly) && file.write("RIFF") == 4;
}
}  // namespace

// The test functions share one folder until one of them calls removeNow(), so each uses file names
// of its own: a name left by an earlier function would be refused as already existing.
class TestPrivateTempDir : public QObject {
    Q_OBJECT

private slots:
    void folderIsPrivateAndInsideTmpdir() {
        const QString dir = PrivateTempDir::path();
        QVERIFY(!dir.isEmpty());
        QVERIFY(dir.startsWith(QDir::tempPath() + QLatin1Char('/')));
        QCOMPARE(modeOf(dir), mode_t(0700));
        QCOMPARE(PrivateTempDir::path(), dir);  // one folder per run
    }

    void filesAreCreatedExclusivelyWithMode0600() {
        QString error;
        PrivateTempFile made =
            PrivateTempDir::createExclusive(QStringLiteral("ml-backlog-A.wav"), &error);
        QVERIFY2(made, qPrintable(error));
        QCOMPARE(made.path, PrivateTempDir::filePath(QStringLiteral("ml-backlog-A.wav")));
        QCOMPARE(made.file->write("RIFF"), 4);
        // Closing flushes the four bytes to disk, so the read through a second QFile below can see
        // them.
        made.file->close();
        QCOMPARE(modeOf(made.path), mode_t(0600));

        auto again = PrivateTempDir::createExclusive(QStringLiteral("ml-backlog-A.wav"), &error);
        QVERIFY(!again);
        QVERIFY(!error.isEmpty());
        QFile existing(made.path);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("RIFF"));  // untouched
    }

    void linkPlantedInTheFolderIsNotFollowed() {
        const QString outside = QDir::tempPath() + QStringLiteral("/victim.txt");
        QFile victim(outside);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
        victim.close();
        const QString link = PrivateTempDir::filePath(QStringLiteral("planted.wav"));
        QVERIFY(QFile::link(outside, link));

        // A create that followed the link would open victim.txt and could empty it; the content
        // check below would then fail.
        QVERIFY(!PrivateTempDir::createExclusive(QStringLiteral("planted.wav")));
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep"));
    }

    void namesThatLeaveTheFolderAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("../escape.wav");
        QTest::newRow("subfolder") << QStringLiteral("a/b.wav");
        QTest::newRow("absolute") << QStringLiteral("/tmp/x.wav");
        QTest::newRow("dot-dot") << QStringLiteral("..");
        QTest::newRow("empty") << QString();
    }
    void namesThatLeaveTheFolderAreRefused() {
        QFETCH(QString, name);
        QString error;
        QVERIFY(!PrivateTempDir::createExclusive(name, &error));
        QVERIFY(!error.isEmpty());
        // The folder lies directly in the temporary directory, so "../escape.wav" would have
        // landed here.
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/escape.wav")));
    }

    void removeNowDeletesTheFolderAndItsFiles() {
        const QString dir = PrivateTempDir::path();
        PrivateTempFile made = PrivateTempDir::createExclusive(QStringLiteral("take-1.wav"));
        QVERIFY(made);
        made.file->write("RIFF");
        made.file->close();

        PrivateTempDir::removeNow();
        QVERIFY(!QFileInfo::exists(dir));
        PrivateTempDir::removeNow();  // nothing left to remove

        const QString next = PrivateTempDir::path();  // a later use makes a new folder
        QVERIFY(!next.isEmpty());
        QVERIFY(next != dir);
        QCOMPARE(modeOf(next), mode_t(0700));
    }

    // Folders left by runs that ended without their orderly quit (killed, crashed) are
    // removed when a run makes its folder; nothing else in the temporary directory is.
    void staleFoldersAreSweptWhenTheFolderIsMade_data() {
        // "kind" picks the way the folder is prepared, "swept" says whether it must be gone
        // afterwards. In the "quit" row the owner may already have removed its folder, which
        // satisfies the check as well.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("swept");
        QTest::newRow("owner killed") << "killed" << true;
        QTest::newRow("owner quit normally") << "quit" << true;
        QTest::newRow("owner still running") << "running" << false;
        QTest::newRow("pid in use by another process") << "pid reused" << true;
        QTest::newRow("start time unknown, pid in use") << "start unknown" << false;
        QTest::newRow("another user's folder") << "other user" << false;
        QTest::newRow("link to a folder") << "link" << false;
        QTest::newRow("other name") << "other name" << false;
    }
    void staleFoldersAreSweptWhenTheFolderIsMade() {
        QFETCH(QString, kind);
        QFETCH(bool, swept);
        // Sweeping happens when the folder is made. With a folder already in place, path() would
        // just return it and nothing would be swept.
        PrivateTempDir::removeNow();
        const QString tmp = QDir::tempPath();
        const QString ownPid = QString::number(::getpid());
        const QString deadPid = QString::number(pidNeverInUse());
        QString folder;  // what must go, or stay
        QString target;  // for a link: the folder it points to, which must stay
        QProcess owner;
        // A failing QVERIFY returns from the function at once; the guard still ends the child
        // then. It is declared after owner and so runs before owner is destroyed.
        auto endOwner = qScopeGuard([&owner] {
            if (owner.state() == QProcess::NotRunning)
                return;
            owner.closeWriteChannel();  // an orderly end: the owner removes its folder
            if (!owner.waitForFinished(30000)) {
                owner.kill();
                owner.waitForFinished(30000);
            }
        });

        if (kind == QLatin1String("killed") || kind == QLatin1String("quit") ||
            kind == QLatin1String("running")) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kOwnerVariable), QStringLiteral("1"));
            owner.setProcessEnvironment(env);
            owner.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(owner.waitForStarted(30000));
            // The owner prints its path after closing speech.wav, so a complete line also means
            // that the file exists.
            QTRY_VERIFY_WITH_TIMEOUT(owner.canReadLine(), 30000);
            folder = QString::fromLocal8Bit(owner.readLine().trimmed());
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/speech.wav")));
            if (kind == QLatin1String("killed")) {
                owner.kill();
                QVERIFY(owner.waitForFinished(30000));
                QVERIFY(QFileInfo::exists(folder));  // what a crash leaves behind
            } else if (kind == QLatin1String("quit")) {
                owner.closeWriteChannel();
                QVERIFY(owner.waitForFinished(30000));
                QCOMPARE(owner.exitCode(), 0);
            }
        } else if (kind == QLatin1String("pid reused")) {
            // Our own pid is certainly alive, but the start time is off by one: with pid 4321
            // started at 98765 the name says 98766. The folder thus belongs to an earlier process
            // that had the same pid.
            folder =
                tmp + QStringLiteral("/murmelot-%1-%2-Ab12Cd").arg(ownPid).arg(ownStartTime() + 1);
            QVERIFY(makeFolderWithFile(folder));
        } else if (kind == QLatin1String("start unknown")) {
            // A start time of 0 leaves nothing to compare, so a living pid alone must be enough to
            // keep the folder.
            folder = tmp + QStringLiteral("/murmelot-%1-0-Ab12Cd").arg(ownPid);
            QVERIFY(makeFolderWithFile(folder));
        } else if (kind == QLatin1String("other user")) {
            if (::geteuid() != 0)
                QSKIP("needs to hand a folder to another user");
            // The pid is dead and the name well formed, so the foreign owner is the one reason
            // left to keep this folder. Only root may give a folder away, hence the skip above.
            folder = tmp + QStringLiteral("/murmelot-%1-1-Ab12Cd").arg(deadPid);
            QVERIFY(makeFolderWithFile(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        } else if (kind == QLatin1String("link")) {
            target = tmp + QStringLiteral("/kept-elsewhere");
            QVERIFY(makeFolderWithFile(target));
            // The link's name looks like a stale folder. A sweep that followed it would delete
            // speech.wav in the target, which is checked below.
            folder = tmp + QStringLiteral("/murmelot-%1-1-Ab12Cd").arg(deadPid);
            QVERIFY(QFile::link(target, folder));
        } else {
            // Four characters at the end instead of six; the rest matches a stale folder, so the
            // shape of the name alone must protect it.
            folder = tmp + QStringLiteral("/murmelot-%1-1-Ab12").arg(deadPid);
            QVERIFY(makeFolderWithFile(folder));
        }

        ConsoleCapture console;
        const QString made = PrivateTempDir::path();
        QVERIFY(!made.isEmpty());
        QVERIFY(made != folder);
        // exists() follows links and reports on the target, so isSymLink() is asked too, to notice
        // the link itself.
        QCOMPARE(QFileInfo::exists(folder) || QFileInfo(folder).isSymLink(), !swept);
        if (!target.isEmpty())
            QVERIFY(QFileInfo::exists(target + QStringLiteral("/speech.wav")));
        QVERIFY(!console.contains(QStringLiteral("❌")));

        // Kept folders are cleared here so they do not reach later rows; the running owner's
        // folder is left to endOwner. QFile::remove takes away a link without its target and fails
        // on a real folder, which removeRecursively then handles.
        if (!swept && kind != QLatin1String("running")) {
            QVERIFY(QFile::remove(folder) || QDir(folder).removeRecursively());
            if (!target.isEmpty())
                QVERIFY(QDir(target).removeRecursively());
        }
    }

    // A folder that could not be made (here: TMPDIR names a file) is tried again on the
    // next use instead of staying missing for the rest of the run.
    void failedCreationIsRetriedOnNextUse() {
        PrivateTempDir::removeNow();
        const QByteArray savedTmpdir = qgetenv("TMPDIR");
        // Worked out before TMPDIR changes, because QDir::tempPath() reads that variable.
        const QString blocked = QDir::tempPath() + QStringLiteral("/not-yet-a-folder");
        // The test can stop while "blocked" is still a file or when it is already a folder, so
        // both ways of removing it are tried. The private folder goes first, since it may lie
        // inside.
        auto restore = qScopeGuard([&] {
            PrivateTempDir::removeNow();
            qputenv("TMPDIR", savedTmpdir);
            QFile::remove(blocked);
            QDir(blocked).removeRecursively();
        });
        {
            QFile file(blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("TMPDIR", QFile::encodeName(blocked));

        ConsoleCapture console;
        QVERIFY(PrivateTempDir::path().isEmpty());
        QString error;
        QVERIFY(!PrivateTempDir::createExclusive(QStringLiteral("take.wav"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(console.contains(QStringLiteral("❌")));

        // With a real folder at the same path, the next call must succeed without removeNow() in
        // between.
        QVERIFY(QFile::remove(blocked));
        QVERIFY(QDir().mkpath(blocked));
        PrivateTempFile made = PrivateTempDir::createExclusive(QStringLiteral("take.wav"), &error);
        QVERIFY2(made, qPrintable(error));
        QVERIFY(made.path.startsWith(blocked + QLatin1Char('/')));
        QCOMPARE(modeOf(PrivateTempDir::path()), mode_t(0700));
    }
};

int main(int argc, char** argv) {
    // Tested before QTest starts, so that the copy runs no tests and the path is the first line on
    // its standard output.
    if (qEnvironmentVariableIsSet(kOwnerVariable))
        return runAsOwner();
    QCoreApplication app(argc, argv);
    TestPrivateTempDir test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_private_temp_dir.moc"
