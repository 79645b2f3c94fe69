#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "platform/private_temp_dir.h"

namespace {
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}
}  // namespace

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
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/escape.wav")));
    }
};

QTEST_GUILESS_MAIN(TestPrivateTempDir)
#include "tst_private_temp_dir.moc"
