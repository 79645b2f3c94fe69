#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "platform/console.h"
#include "platform/settings_aside_files.h"
#include "platform/settings_store.h"
#include "settings_file_rig.h"

using namespace SettingsFileRig;

namespace {

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Where the settings store keeps what it cannot load: names no byte of the file decides, files
// whole on disk, nothing followed or replaced, and a bounded number of files whatever a file
// holds.
class TestSettingsAsideFiles : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.filePath(QStringLiteral("cfg")); }
    QString path() const { return folder() + QStringLiteral("/settings.json"); }
    QString outside() const { return m_dir.filePath(QStringLiteral("outside")); }

private slots:
    void init() {
        QDir(folder()).removeRecursively();
        QDir(outside()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        QVERIFY(QDir().mkpath(outside()));
    }

    // Every key gets a name of its own that is one file name: the plain form is the key
    // itself or its escapes, and a key that form cannot carry exactly (a lone surrogate, which
    // UTF-8 writes as '?') or too long for it gets a digest of the key.
    void keyNameIsOneNameOfItsOwn_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");  // empty: the digest form
        QTest::newRow("plain") << QStringLiteral("Murmelot.channels") << "Murmelot.channels";
        QTest::newRow("a slash and dots") << QStringLiteral("../a/b") << "..%2Fa%2Fb";
        QTest::newRow("a tilde") << QStringLiteral("a~b") << "a%7Eb";
        QTest::newRow("a question mark") << QStringLiteral("?") << "%3F";
        QTest::newRow("a lone high surrogate") << QString(QChar(0xD800)) << QString();
        QTest::newRow("a lone low surrogate") << QString(QChar(0xDC00)) << QString();
        QTest::newRow("a surrogate pair")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << "%F0%9F%98%80";
        QTest::newRow("300 characters") << QString(300, QLatin1Char('k')) << QString();
    }
    void keyNameIsOneNameOfItsOwn() {
        QFETCH(QString, key);
        QFETCH(QString, name);
        const QString made = SettingsAsideFiles::keyName(key);
        QVERIFY(!made.contains(QLatin1Char('/')) && made != QLatin1String(".") &&
                made != QLatin1String(".."));
        QVERIFY(made.size() <= 96 + 1 + 32);
        if (!name.isEmpty())
            QCOMPARE(made, name);
        else
            QVERIFY2(made.contains(QRegularExpression(QStringLiteral("~[0-9a-f]{32}$"))),
                     qPrintable(made));
    }

    void keysTheNameCannotCarryGetNamesApart() {
        const QStringList keys{QString(QChar(0xD800)), QString(QChar(0xDC00)), QStringLiteral("?"),
                               QString(QChar(0xDBFF))};
        QSet<QString> names;
        for (const QString& key : keys)
            names.insert(SettingsAsideFiles::keyName(key));
        QCOMPARE(names.size(), keys.size());
        // And through the store: each moved entry has its own file, holding its own key.
        QVERIFY(writeAll(path(), settingsFile(R"("\ud800": {"type": "bool", "value": true}, )"
                                              R"("\udc00": {"type": "bool", "value": false}, )"
                                              R"("?": {"type": "integer", "value": "3"})")));
        SettingsStore store(path());
        QCOMPARE(store.keys().size(), 3);
        QSet<QString> files;
        for (const QString& key : store.keys()) {
            const std::optional<QString> file = store.moveEntryToFile(key);
            QVERIFY(file);
            files.insert(*file);
            QVERIFY(!store.hasEntry(key));
        }
        QCOMPARE(files.size(), 3);
    }

    // A settings file kept aside whole never follows or replaces what stands at the new name:
    // with a dangling link to elsewhere at every name of the next seconds it goes to a free
    // name in its own folder, every link stays as it was, and nothing is written elsewhere.
    void fileKeptAsideNeverFollowsALink() {
        const QByteArray damaged = "{\"format\": \"murmelot-settings\", \"values\": {";
        QVERIFY(writeAll(path(), damaged));
        const QDateTime now = QDateTime::currentDateTime();
        QStringList links;
        for (int ms = -200; ms <= 3000; ++ms) {
            const QString stamp = now.addMSecs(ms).toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
            const QString link = path() + QStringLiteral(".unreadable-") + stamp;
            const QString target = outside() + QStringLiteral("/taken-") + stamp;
            QVERIFY(QFile::link(target, link) || isLink(link));
            links.append(link);
        }
        ConsoleCapture console;
        const SettingsStore store(path());
        const std::optional<SettingsStore::SetAsideFile> aside = store.setAsideFile();
        QVERIFY2(aside, qPrintable(console.lines().join(QLatin1Char('\n'))));
        QCOMPARE(QFileInfo(aside->path).absolutePath(), folder());
        QVERIFY(!isLink(aside->path));
        QCOMPARE(readAll(aside->path), damaged);
        QVERIFY(!QFileInfo::exists(path()));
        for (const QString& link : std::as_const(links))
            QVERIFY2(isLink(link), qPrintable(link));
        QCOMPARE(filesIn(outside()), QStringList());
    }

    // A damaged file of any number of entries no parser takes costs one file beside it, which
    // holds every such entry under its key as the file held it, and a bounded number of console
    // lines; the other entries load, and the start's rewrite leaves the damaged ones out.
    void manyUnreadableEntriesGoToOneFile() {
        constexpr int kEntries = 10000;
        QByteArray entries = R"("good": {"type": "integer", "value": "7"})";
        for (int i = 0; i < kEntries; ++i)
            entries += ", \"k" + QByteArray::number(i).rightJustified(7, '0') + "\": 1e400";
        QVERIFY(writeAll(path(), settingsFile(entries)));
        ConsoleCapture console;
        {
            SettingsStore store(path());
            QCOMPARE(store.integerValue(QStringLiteral("good")), std::optional<qint64>(7));
            QCOMPARE(store.setAsideEntries().size(), kEntries);
            QVERIFY(console.count(QStringLiteral("❌")) <= 2);
            QVERIFY(store.setValue(QStringLiteral("other"), true));
            QVERIFY(store.flush());
        }
        const QStringList files = filesIn(folder());
        QCOMPARE(files.size(), 2);
        QString asideName;
        for (const QString& name : files)
            if (name != QLatin1String("settings.json"))
                asideName = name;
        QSet<QByteArray> lines;
        for (QByteArray line : readAll(folder() + QLatin1Char('/') + asideName).split('\n')) {
            if (line.endsWith(','))
                line.chop(1);
            lines.insert(line);
        }
        for (int i = 0; i < kEntries; ++i) {
            const QByteArray line =
                "\"k" + QByteArray::number(i).rightJustified(7, '0') + "\": 1e400";
            if (!lines.contains(line))
                QFAIL(line.constData());
        }
        QVERIFY(!readAll(path()).contains("1e400"));
        // The next start has nothing to set aside, and makes no file.
        const SettingsStore next(path());
        QVERIFY(next.setAsideEntries().isEmpty());
        QCOMPARE(filesIn(folder()).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSettingsAsideFiles)
#include "tst_settings_aside_files.moc"
