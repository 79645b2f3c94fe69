#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/settings_store.h"
#include "settings_file_rig.h"

using namespace SettingsFileRig;
using namespace std::chrono_literals;

namespace {}  // namespace

// What the settings store does when the disk refuses a write, and with entries it could keep
// nowhere but in the settings file itself.
class TestSettingsStoreFailures : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.filePath(QStringLiteral("cfg/Murmelot")); }
    QString path() const { return folder() + QStringLiteral("/settings.json"); }

private slots:
    void init() {
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
    }

    // A write the disk refuses (no room, a size limit) at any byte leaves the previous file
    // byte for byte and nothing of the new one; it is said and announced; and once there is
    // room again the run's changes reach the file, and the next start loads them all. The file
    // ends in small entries, which a buffered writer would hold back and lose at its commit.
    void failedWriteLeavesThePreviousFileWhole_data() {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("cut");
        for (const char* moment :
             {"the first write of a start", "a gathered write mid-run", "the flush of the quit"})
            for (const char* cut : {"at the first byte", "in the middle", "in the last 16 KiB"})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1, %2").arg(QLatin1String(moment), QLatin1String(cut))))
                    << QString::fromLatin1(moment) << QString::fromLatin1(cut);
    }
    void failedWriteLeavesThePreviousFileWhole() {
        QFETCH(QString, moment);
        QFETCH(QString, cut);
        {
            SettingsStore store(path());
            store.setValue(QStringLiteral("a big one"), QString(64 * 1024, QLatin1Char('b')));
            for (int i = 0; i < 40; ++i)
                store.setValue(QStringLiteral("small %1").arg(i, 2, 10, QLatin1Char('0')),
                               QString(40, QLatin1Char('s')));
            store.setValue(QStringLiteral("counter"), 1);
        }
        const bool startWrite = moment.startsWith(QLatin1String("the first"));
        const bool quitWrite = moment.startsWith(QLatin1String("the flush"));
        // A gathered write mid-run waits its interval; the others are written at once or by
        // the flush.
        SettingsStore store(path(), nullptr, quitWrite ? 1h : startWrite ? 1s : 50ms);
        QSignalSpy notWritten(&store, &SettingsStore::fileNotWritten);
        if (!startWrite) {
            QVERIFY(store.setValue(QStringLiteral("early"), true));
            QVERIFY(store.flush());
        }
        const QByteArray before = readAll(path());
        QVERIFY(before.size() > 64 * 1024);
        const qint64 limit = cut.startsWith(QLatin1String("at the first"))    ? 0
                             : cut.startsWith(QLatin1String("in the middle")) ? before.size() / 2
                                                                              : before.size() - 200;
        ConsoleCapture console;
        FileSizeLimit sizeLimit(limit);
        QVERIFY(sizeLimit.isSet());
        QVERIFY(store.setValue(QStringLiteral("counter"), 2));
        QVERIFY(store.setValue(QStringLiteral("later"), QStringLiteral("x")));
        if (quitWrite)
            QVERIFY(!store.flush());
        QTRY_COMPARE_WITH_TIMEOUT(notWritten.size(), 1, 20000);
        store.flush();  // whatever the writer still does ends before the file is looked at
        QCOMPARE(notWritten.first().first().value<SettingsStore::WriteFailure>(),
                 SettingsStore::WriteFailure::failed);
        QVERIFY2(console.contains(QStringLiteral("❌ 无法写入设置文件 ") + path()),
                 qPrintable(console.lines().join(QLatin1Char('\n'))));
        QCOMPARE(readAll(path()), before);
        QCOMPARE(filesIn(folder()), QStringList{QStringLiteral("settings.json")});
        QCOMPARE(store.integerValue(QStringLiteral("counter")), std::optional<qint64>(2));

        sizeLimit.lift();
        QVERIFY(store.flush());
        const SettingsStore next(path());
        QCOMPARE(next.integerValue(QStringLiteral("counter")), std::optional<qint64>(2));
        QCOMPARE(next.stringValue(QStringLiteral("later")), std::optional(QStringLiteral("x")));
        QCOMPARE(next.stringValue(QStringLiteral("a big one")),
                 std::optional(QString(64 * 1024, QLatin1Char('b'))));
        QCOMPARE(next.keys().size(), startWrite ? 43 : 44);
        QCOMPARE(filesIn(folder()), QStringList{QStringLiteral("settings.json")});
    }

    // The quit waits for the write under way: when that write fails, the quit's flush writes
    // again what it left out, and says whether the newest change reached the file.
    void quitTriesAgainAWriteThatFailsUnderWay() {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        std::atomic<bool> flushing{false};
        int calls = 0;
        SettingsStore store(path());
        store.setFileWrite(
            [&](const QString& target, const QByteArray& bytes) -> std::optional<QString> {
                std::unique_lock lock(mutex);
                if (++calls == 1) {
                    started = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return flushing.load(); });
                    return QStringLiteral("no space left");
                }
                lock.unlock();
                return writeAll(target, bytes) ? std::nullopt
                                               : std::optional(QStringLiteral("cannot write"));
            });
        QVERIFY(store.setValue(QStringLiteral("a change just before the quit"), 30));
        {
            std::unique_lock lock(mutex);
            QVERIFY(changed.wait_for(lock, 20s, [&] { return started; }));
        }
        std::thread releaser([&] {
            std::unique_lock lock(mutex);
            changed.notify_all();
        });
        flushing = true;
        {
            std::unique_lock lock(mutex);
            changed.notify_all();
        }
        QVERIFY(store.flush());
        releaser.join();
        QCOMPARE(calls, 2);
        QCOMPARE(
            SettingsStore(path()).integerValue(QStringLiteral("a change just before the quit")),
            std::optional<qint64>(30));
    }

    // Entries no parser takes are never taken out of the settings file for an aside file that
    // is not whole on disk: on a full disk they stay in the settings file, as the file held
    // them, no empty or cut aside file is left, and the next start with room sets them aside
    // whole.
    void entriesSetAsideOnAFullDiskStayInTheFile() {
        const QByteArray bad = R"({"type": "double", "value": 1e400})";
        QVERIFY(writeAll(path(), settingsFile(R"("a": {"type": "string", "value": "A"}, "bad": )" +
                                              bad + R"(, "bad2": )" + bad)));
        {
            FileSizeLimit full(0);
            QVERIFY(full.isSet());
            ConsoleCapture console;
            SettingsStore store(path());
            QVERIFY(store.hasEntry(QStringLiteral("bad")));
            QVERIFY(store.hasEntry(QStringLiteral("bad2")));
            QVERIFY2(console.contains(QStringLiteral("已原样留在设置文件中")),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            QCOMPARE(filesIn(folder()), QStringList{QStringLiteral("settings.json")});
            QVERIFY(store.setValue(QStringLiteral("other"), 1));
            QVERIFY(!store.flush());
            full.lift();
            QVERIFY(store.flush());
        }
        const QByteArray written = readAll(path());
        QVERIFY2(written.contains("\"bad\": " + bad) && written.contains("\"bad2\": " + bad),
                 written.constData());
        const SettingsStore next(path());
        QCOMPARE(next.integerValue(QStringLiteral("other")), std::optional<qint64>(1));
        QCOMPARE(next.setAsideEntries().size(), 2);
        const QString aside = next.setAsideEntries().first().file;
        QVERIFY(!aside.isEmpty());
        const QByteArray kept = readAll(aside);
        QVERIFY2(kept.contains("\"bad\": " + bad) && kept.contains("\"bad2\": " + bad),
                 kept.constData());
    }

    // An entry kept in the settings file as its own text (it could be set aside nowhere) follows
    // every change the run makes of it, and the next start loads what the run showed: a move to
    // a free key takes its text along; a move onto a key that holds another entry is refused and
    // leaves both; a change and a removal replace the text. So does a change of an entry read
    // with its text.
    void entryKeptAsItsTextFollowsEveryChange_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("moved to a free key") << QStringLiteral("move bad bad3");
        QTest::newRow("moved onto a key holding a value") << QStringLiteral("move bad a");
        QTest::newRow("moved onto a key holding another such entry")
            << QStringLiteral("move bad bad2");
        QTest::newRow("changed") << QStringLiteral("set bad");
        QTest::newRow("removed") << QStringLiteral("remove bad");
        QTest::newRow("a data entry read with its text, changed") << QStringLiteral("set d");
    }
    void entryKeptAsItsTextFollowsEveryChange() {
        QFETCH(QString, change);
        const QByteArray bad = R"({"type": "double", "value": 1e400})";
        const QByteArray bad2 = R"({"type": "bool", "value": tru})";
        QVERIFY(writeAll(path(), settingsFile(R"("a": {"type": "string", "value": "A"}, "bad": )" +
                                              bad + R"(, "bad2": )" + bad2 +
                                              R"(, "d": {"type": "data", "value": "b2xk"})")));
        const QStringList words = change.split(QLatin1Char(' '));
        // What each key holds after the change: a value, or the text it is kept as.
        QVariantMap values{{"a", QStringLiteral("A")}, {"d", QByteArray("old")}};
        QMap<QString, QByteArray> texts{{"bad", bad}, {"bad2", bad2}};
        {
            std::unique_ptr<SettingsStore> store;
            {
                FileSizeLimit full(0);  // nowhere to set them aside
                store = std::make_unique<SettingsStore>(path());
            }
            QVERIFY(store->hasEntry(QStringLiteral("bad")));
            if (words[0] == QLatin1String("move")) {
                const SettingsStore::EntryMove moved = store->moveEntry(words[1], words[2]);
                if (words[2] == QLatin1String("bad3")) {
                    QCOMPARE(moved, SettingsStore::EntryMove::moved);
                    texts.insert(QStringLiteral("bad3"), texts.take(QStringLiteral("bad")));
                } else {
                    QCOMPARE(moved, SettingsStore::EntryMove::occupied);
                }
            } else if (words[0] == QLatin1String("set")) {
                QVERIFY(store->setValue(words[1], QByteArray("new")));
                texts.remove(words[1]);
                values.insert(words[1], QByteArray("new"));
            } else {
                store->remove(words[1]);
                texts.remove(words[1]);
            }
            QVERIFY(store->flush());
        }
        const QByteArray written = readAll(path());
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            QVERIFY2(written.contains('"' + it.key().toUtf8() + "\": " + it.value()),
                     written.constData());
        for (const char* gone : {"bad", "bad2", "bad3"})
            if (!texts.contains(QLatin1String(gone)) && !values.contains(QLatin1String(gone)))
                QVERIFY2(!written.contains('"' + QByteArray(gone) + '"'), written.constData());
        const SettingsStore next(path());
        QStringList keys = next.keys();
        keys.sort();
        QCOMPARE(keys, values.keys());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QCOMPARE(next.value(it.key()), it.value());
        QStringList asideKeys;
        for (const SettingsStore::SetAsideEntry& entry : next.setAsideEntries())
            asideKeys.append(entry.key);
        asideKeys.sort();
        QCOMPARE(asideKeys, QStringList(texts.keys()));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStoreFailures)
#include "tst_settings_store_failures.moc"
