// Stored record lists at the start, as the operator's settings file holds them:
// - a record over one of its own bounds (a group's members, a gesture's samples) is set aside
//   alone: its bytes go to a file beside the settings file, once, while every other record of
//   its list loads, start after start;
// - a store that cannot write its file moves nothing out of it: no file is left behind per
//   start and the settings file stays as it was, whoever runs the program (root writes
//   through file modes, so a condition that also stops root is among the cases);
// - what was set aside, or left out for the run, is noted for the first window.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include "gesture/custom_gesture.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

namespace {
const QString kChannelsKey = ChannelManager::kChannels.key();
const QString kGroupsKey = ChannelManager::kGroups.key();
const QString kGesturesKey = GestureMessageManager::kCustomGestures.key();

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray listText(const QByteArrayList& records) {
    return '[' + records.join(',') + ']';
}

QByteArray groupRecord(const QString& name, qsizetype members) {
    QJsonArray ids;
    for (qsizetype i = 0; i < members; ++i)
        ids.append(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    return compact({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("channelIds"), ids},
                    {QStringLiteral("isActive"), true}});
}

// `samples` feature vectors of `length` values each.
QByteArray gestureRecord(const QString& name, qsizetype samples, qsizetype length) {
    QJsonArray sampleArray;
    for (qsizetype s = 0; s < samples; ++s) {
        QJsonArray values;
        for (qsizetype v = 0; v < length; ++v)
            values.append(0.25);
        sampleArray.append(values);
    }
    return compact({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("phrase"), name + QStringLiteral(" phrase")},
                    {QStringLiteral("samples"), sampleArray}});
}

// One start: a new store over the file and the list's reader; the names it loaded.
QStringList loadNames(SettingsStore& store, const QString& key) {
    QStringList names;
    if (key == kGesturesKey) {
        for (const CustomGesture& g : CustomGesture::load(store, key))
            names.append(g.name);
    } else {
        ChannelManager manager(store);
        for (const Group& g : manager.groups())
            names.append(g.name);
        for (const Channel& c : manager.channels())
            names.append(c.name);
    }
    return names;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

class TestStoredListsAtStart : public QObject {
    Q_OBJECT

private slots:
    void recordOverItsBoundIsSetAsideAlone_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArrayList>("records");
        QTest::addColumn<int>("overBound");  // position of the record over its bound; -1: none
        const qsizetype members = ChannelManager::kMaxGroupMembers;
        const qsizetype samples = CustomGesture::kMaxStoredSamples;
        const qsizetype length = CustomGesture::kMaxSampleLength;
        const QByteArray showGroup = groupRecord(QStringLiteral("Show"), 3);
        const QByteArray probeGroup = groupRecord(QStringLiteral("Probe"), 1);
        const QByteArray allGroup = groupRecord(QStringLiteral("All"), members + 1);
        QTest::newRow("groups: the last over its member bound")
            << kGroupsKey << QByteArrayList{showGroup, probeGroup, allGroup} << 2;
        QTest::newRow("groups: the first over its member bound")
            << kGroupsKey << QByteArrayList{allGroup, showGroup, probeGroup} << 0;
        QTest::newRow("groups: one between good ones over its member bound")
            << kGroupsKey << QByteArrayList{showGroup, allGroup, probeGroup} << 1;
        QTest::newRow("groups: the only one, over its member bound")
            << kGroupsKey << QByteArrayList{allGroup} << 0;
        QTest::newRow("groups: one at its member bound")
            << kGroupsKey
            << QByteArrayList{showGroup, groupRecord(QStringLiteral("All"), members), probeGroup}
            << -1;

        const QByteArray wave = gestureRecord(QStringLiteral("Wave"), 40, 42);
        const QByteArray fist = gestureRecord(QStringLiteral("Fist"), 40, 42);
        QTest::newRow("gestures: one of too many samples")
            << kGesturesKey
            << QByteArrayList{wave, gestureRecord(QStringLiteral("Big"), samples + 1, 1), fist}
            << 1;
        QTest::newRow("gestures: one with a sample too long")
            << kGesturesKey
            << QByteArrayList{gestureRecord(QStringLiteral("Long"), 2, length + 1), wave, fist}
            << 0;
        QTest::newRow("gestures: one at both bounds")
            << kGesturesKey
            << QByteArrayList{wave, gestureRecord(QStringLiteral("Big"), samples, 1),
                              gestureRecord(QStringLiteral("Long"), 1, length)}
            << -1;
    }
    void recordOverItsBoundIsSetAsideAlone() {
        QFETCH(QString, key);
        QFETCH(QByteArrayList, records);
        QFETCH(int, overBound);
        const QString path = m_folder.freshPath();
        QByteArrayList good = records;
        QByteArray bad;
        if (overBound >= 0)
            bad = good.takeAt(overBound);
        QStringList goodNames;
        for (const QByteArray& record : good)
            goodNames.append(QJsonDocument::fromJson(record)["name"].toString());
        {
            SettingsStore store(path);
            store.setValue(key, listText(records));
        }
        for (int start = 1; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(path);
            QCOMPARE(loadNames(store, key), goodNames);
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            if (overBound < 0 || start > 1) {
                QCOMPARE(console.count(QStringLiteral("❌")), 0);
                QVERIFY(noted.isEmpty());
                continue;
            }
            QVERIFY2(console.contains(QStringLiteral("❌ 已保存的 %1 超出上限，未载入").arg(key)),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            QCOMPARE(noted.size(), 1);
            QCOMPARE(noted.first().key, key);
            QCOMPARE(noted.first().records, QList<qsizetype>{overBound});
            QVERIFY(noted.first().reason == SettingsStore::SetAsideEntry::Reason::overBound);
            QVERIFY(QFileInfo(noted.first().file).isFile());
        }
        // The bad record's bytes once, alone; the list keeps the others exactly as stored.
        QCOMPARE(SettingsTestFolder::asideFiles(path, key),
                 overBound < 0 ? QByteArrayList{} : QByteArrayList{listText({bad})});
        SettingsStore store(path);
        QCOMPARE(store.dataValue(key), std::optional<QByteArray>(listText(good)));
    }

    // A record over its bound in a list whose text is cut off cannot be cut out of it: the
    // list goes aside whole, as it was stored, and nothing of it loads.
    void recordOverItsBoundInABrokenListSetsTheListAside() {
        const QString path = m_folder.freshPath();
        const QByteArray broken = '[' + groupRecord(QStringLiteral("Show"), 1) + ',' +
                                  groupRecord(QStringLiteral("All"), 10001).chopped(2);
        {
            SettingsStore store(path);
            store.setValue(kGroupsKey, broken);
        }
        SettingsStore store(path);
        QCOMPARE(loadNames(store, kGroupsKey), QStringList{});
        QCOMPARE(SettingsTestFolder::asideFiles(path, kGroupsKey), QByteArrayList{broken});
        QVERIFY(!store.hasEntry(kGroupsKey));
    }

    // A settings file the program cannot replace, holding a list over its count bound or a
    // record over its own: three starts leave no file behind, and the settings file is
    // byte for byte what it was; the list (or the record) is left out of each run, and noted.
    void unwritableStoreMovesNothingOutOfItsFile_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("key");
        for (const QString& condition :
             {QStringLiteral("read-only file"), QStringLiteral("link into a read-only folder"),
              QStringLiteral("link to a name with no room beside it")}) {
            QTest::addRow("%s, a group over its member bound", qPrintable(condition))
                << condition << kGroupsKey;
            QTest::addRow("%s, channels over their count bound", qPrintable(condition))
                << condition << kChannelsKey;
        }
    }
    void unwritableStoreMovesNothingOutOfItsFile() {
        QFETCH(QString, condition);
        QFETCH(QString, key);
        const QString folder = m_folder.filePath(QStringLiteral("unwritable-%1").arg(++m_round));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/ro")));
        const QString path = folder + QStringLiteral("/settings.json");
        // Where the file really is.
        QString target = path;
        if (condition == QLatin1String("link into a read-only folder"))
            target = folder + QStringLiteral("/ro/settings.json");
        else if (condition == QLatin1String("link to a name with no room beside it"))
            target = folder + QStringLiteral("/ro/") + QString(250, QLatin1Char('s'));

        QByteArrayList records;
        QStringList goodNames;
        if (key == kGroupsKey) {
            records = {groupRecord(QStringLiteral("Show"), 2),
                       groupRecord(QStringLiteral("All"), ChannelManager::kMaxGroupMembers + 1)};
            goodNames = {QStringLiteral("Show")};
        } else {
            for (qsizetype i = 0; i <= ChannelManager::kMaxChannels; ++i)
                records.append(compact(
                    {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("name"), QString::number(i)},
                     {QStringLiteral("color"), QStringLiteral("green")}}));
        }
        {
            // Written under a short name and renamed: nothing can be written beside the long one.
            const QString seed = folder + QStringLiteral("/ro/seed.json");
            {
                SettingsStore store(seed);
                store.setValue(key, listText(records));
                store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en"));
            }
            QVERIFY(QFile::rename(seed, target));
        }
        if (target != path)
            QVERIFY(QFile::link(target, path));
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
            QFile::setPermissions(folder + QStringLiteral("/ro"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        if (condition == QLatin1String("read-only file"))
            QVERIFY(QFile::setPermissions(target,
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        else
            QVERIFY(QFile::setPermissions(folder + QStringLiteral("/ro"),
                                          QFile::ReadOwner | QFile::ExeOwner));
        // File modes do not stop root: there the first two conditions are stated through the
        // store's check. A name with no room for the new file beside it stops everyone.
        const bool stated =
            ::geteuid() == 0 && condition != QLatin1String("link to a name with no room beside it");
        const QByteArray before = fileBytes(path);
        QVERIFY(!before.isEmpty());

        for (int start = 1; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(path);
            if (stated)
                store.setReplaceCheck([](const QString&) { return QStringLiteral("只读"); });
            QCOMPARE(store.stringValue(QStringLiteral("Murmelot.interfaceLanguage")),
                     std::optional<QString>(QStringLiteral("en")));
            QCOMPARE(loadNames(store, key), goodNames);
            QVERIFY(store.fileWriteProblem().has_value());
            QVERIFY2(console.contains(QStringLiteral("❌ 设置文件无法写入")),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            QCOMPARE(noted.size(), 1);
            QCOMPARE(noted.first().key, key);
            QCOMPARE(noted.first().records,
                     key == kGroupsKey ? QList<qsizetype>{1} : QList<qsizetype>{});
            QVERIFY(noted.first().file.isEmpty() && noted.first().storeKey.isEmpty());
            store.flush();
        }
        QCOMPARE(SettingsTestFolder::asideFiles(path, key), QByteArrayList{});
        QCOMPARE(SettingsTestFolder::asideFiles(target, key), QByteArrayList{});
        QVERIFY(fileBytes(path) == before);
    }

    // A store whose writes fail although its check found nothing in the way (the disk fills
    // up after the start): the record goes aside at each start, as its file must exist before
    // the list loses it, but the same bytes are kept in one file.
    void sameBytesAreKeptInOneFile() {
        const QString path = m_folder.freshPath();
        const QByteArray show = groupRecord(QStringLiteral("Show"), 2);
        const QByteArray all =
            groupRecord(QStringLiteral("All"), ChannelManager::kMaxGroupMembers + 1);
        {
            SettingsStore store(path);
            store.setValue(kGroupsKey, listText({show, all}));
        }
        const QByteArray before = fileBytes(path);
        for (int start = 1; start <= 3; ++start) {
            SettingsStore store(path);
            store.setFileWrite(
                [](const QString&, const QByteArray&) { return QStringLiteral("磁盘已满"); });
            QCOMPARE(loadNames(store, kGroupsKey), QStringList{QStringLiteral("Show")});
            QCOMPARE(store.setAsideEntries().size(), 1);
            store.flush();
        }
        QCOMPARE(SettingsTestFolder::asideFiles(path, kGroupsKey), QByteArrayList{listText({all})});
        QVERIFY(fileBytes(path) == before);
    }

private:
    SettingsTestFolder m_folder;
    int m_round = 0;
};

QTEST_GUILESS_MAIN(TestStoredListsAtStart)
#include "tst_stored_lists_at_start.moc"
