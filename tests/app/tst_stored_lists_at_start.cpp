// Stored record lists at the start, as the operator's settings file holds them:
// - a record over one of its own bounds (a group's members, a gesture's samples) is set aside
//   alone: its bytes go to a file beside the settings file, once, while every other record of
//   its list loads, start after start;
// - the records of a list past its count are set aside together, once, and the others load;
// - a list whose text cannot be cut (cut off, or anything but spaces after its "]") goes
//   aside whole, as it was stored;
// - a store that cannot write its file moves nothing out of it: no file is left behind per
//   start and the settings file stays as it was, whoever runs the program (root writes
//   through file modes, so a condition that also stops root is among the cases); and what it
//   left in the file outlives the run even if the file can be written before the run ends;
// - what was set aside, or left out for the run, is noted for the first window.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <algorithm>

#include "gesture/custom_gesture.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "recognition/recognition_hotwords.h"
#include "settings_test_folder.h"
#include "stored_list_records.h"

namespace {
const QString kChannelsKey = ChannelManager::kChannels.key();
const QString kGroupsKey = ChannelManager::kGroups.key();
const QString kGesturesKey = GestureMessageManager::kCustomGestures.key();
const QString kHotwordsKey = kUserHotwords.key();

// One start: a new store over the file and the list's reader; the names it loaded.
QStringList loadNames(SettingsStore& store, const QString& key) {
    QStringList names;
    if (key == kHotwordsKey) {
        setAsideUserHotwordsPastTheBound(store);
        return userHotwords(store);
    }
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

// `count` group records without members, named by their position.
QByteArrayList groupRecords(qsizetype count) {
    QByteArrayList records;
    for (qsizetype i = 0; i < count; ++i)
        records.append(groupRecord(QString::number(i), 0));
    return records;
}

// `count` hotwords, named by their position.
QByteArrayList hotwordRecords(qsizetype count) {
    QByteArrayList records;
    for (qsizetype i = 0; i < count; ++i)
        records.append('"' + QByteArray::number(i) + '"');
    return records;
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

    // The records past the count of a list are set aside together at the first start, in one
    // file, and the list keeps the others exactly as stored: each start loads them, and the
    // records that went are kept once. A list at its count loads whole.
    void recordsPastTheCountAreSetAsideTogether_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("past");  // records past the count
        for (const int past : {0, 1, 3}) {
            QTest::addRow("channels, %d past the count", past) << kChannelsKey << past;
            QTest::addRow("groups, %d past the count", past) << kGroupsKey << past;
            QTest::addRow("user hotwords, %d past the count", past) << kHotwordsKey << past;
        }
    }
    void recordsPastTheCountAreSetAsideTogether() {
        QFETCH(QString, key);
        QFETCH(int, past);
        const qsizetype count = key == kChannelsKey ? ChannelManager::kMaxChannels
                                : key == kGroupsKey ? ChannelManager::kMaxGroups
                                                    : kMaxUserHotwords;
        const QByteArrayList records = key == kChannelsKey ? channelRecords(count + past)
                                       : key == kGroupsKey ? groupRecords(count + past)
                                                           : hotwordRecords(count + past);
        const QString path = m_folder.freshPath();
        {
            SettingsStore store(path);
            store.setValue(key, listText(records));
        }
        for (int start = 1; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(path);
            const QStringList names = loadNames(store, key);
            QCOMPARE(names.size(), count);
            QCOMPARE(names.last(), QString::number(count - 1));
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            if (past == 0 || start > 1) {
                QCOMPARE(console.count(QStringLiteral("❌")), 0);
                QVERIFY(noted.isEmpty());
                continue;
            }
            QVERIFY2(console.contains(QStringLiteral("❌ 已保存的 %1 超出上限: %2 条记录，最多 %3 "
                                                     "条；前 %3 条照常载入，其后 %4 条未载入")
                                          .arg(key)
                                          .arg(count + past)
                                          .arg(count)
                                          .arg(past)),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            QVERIFY(!console.contains(QStringLiteral("无法解析")));
            QCOMPARE(noted.size(), 1);
            QCOMPARE(noted.first().key, key);
            QVERIFY(noted.first().reason == SettingsStore::SetAsideEntry::Reason::overCount);
            QCOMPARE(noted.first().bound, count);
            QCOMPARE(noted.first().excess, qsizetype(past));
            QVERIFY(QFileInfo(noted.first().file).isFile());
        }
        QCOMPARE(SettingsTestFolder::asideFiles(path, key),
                 past == 0 ? QByteArrayList{} : QByteArrayList{listText(records.sliced(count))});
        SettingsStore store(path);
        QCOMPARE(store.dataValue(key), std::optional<QByteArray>(listText(records.first(count))));
    }

    // A gesture that cannot be read is set aside alone, as one over its bounds is: its bytes go
    // to a file beside the settings file, once, and every other gesture loads, start after
    // start. Those over their bounds and those that cannot be read go to a file each.
    void gestureThatCannotBeReadIsSetAsideAlone_data() {
        QTest::addColumn<QByteArrayList>("records");
        QTest::addColumn<QList<qsizetype>>("overBound");
        QTest::addColumn<QList<qsizetype>>("unreadable");
        const QByteArray wave = gestureRecord(QStringLiteral("Wave"), 2, 4);
        const QByteArray fist = gestureRecord(QStringLiteral("Fist"), 2, 4);
        const QByteArray noPhrase =
            compact({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("name"), QStringLiteral("No phrase")},
                     {QStringLiteral("samples"), QJsonArray{}}});
        const QByteArray badNumber =
            QByteArray(gestureRecord(QStringLiteral("Bad"), 1, 2)).replace("0.25", "\"x\"");
        const QByteArray big =
            gestureRecord(QStringLiteral("Big"), CustomGesture::kMaxStoredSamples + 1, 1);
        QTest::newRow("one between readable ones")
            << QByteArrayList{wave, noPhrase, fist} << QList<qsizetype>{} << QList<qsizetype>{1};
        QTest::newRow("two, the first and the last")
            << QByteArrayList{badNumber, wave, noPhrase} << QList<qsizetype>{}
            << QList<qsizetype>{0, 2};
        QTest::newRow("one over its bound and one that cannot be read")
            << QByteArrayList{big, wave, noPhrase} << QList<qsizetype>{0} << QList<qsizetype>{2};
        QTest::newRow("none can be read")
            << QByteArrayList{noPhrase, badNumber} << QList<qsizetype>{} << QList<qsizetype>{0, 1};
    }
    void gestureThatCannotBeReadIsSetAsideAlone() {
        QFETCH(QByteArrayList, records);
        QFETCH(QList<qsizetype>, overBound);
        QFETCH(QList<qsizetype>, unreadable);
        const QString path = m_folder.freshPath();
        QByteArrayList good;
        QByteArrayList overTexts;
        QByteArrayList unreadableTexts;
        QStringList goodNames;
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (overBound.contains(i)) {
                overTexts.append(records.at(i));
            } else if (unreadable.contains(i)) {
                unreadableTexts.append(records.at(i));
            } else {
                good.append(records.at(i));
                goodNames.append(QJsonDocument::fromJson(records.at(i))["name"].toString());
            }
        }
        {
            SettingsStore store(path);
            store.setValue(kGesturesKey, listText(records));
        }
        for (int start = 1; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(path);
            QCOMPARE(loadNames(store, kGesturesKey), goodNames);
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            if (start > 1) {
                QCOMPARE(console.count(QStringLiteral("❌")), 0);
                QVERIFY(noted.isEmpty());
                continue;
            }
            QVERIFY2(console.contains(QStringLiteral("❌ 无法解析已保存的 %1 中的 %2 条记录，未载入")
                                          .arg(kGesturesKey)
                                          .arg(unreadable.size())),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            QCOMPARE(noted.size(), overBound.isEmpty() ? 1 : 2);
            const SettingsStore::SetAsideEntry& entry = noted.last();
            QCOMPARE(entry.key, kGesturesKey);
            QCOMPARE(entry.records, unreadable);
            QVERIFY(entry.reason == SettingsStore::SetAsideEntry::Reason::unreadable);
            QVERIFY(QFileInfo(entry.file).isFile());
        }
        QByteArrayList aside{listText(unreadableTexts)};
        if (!overTexts.isEmpty())
            aside.prepend(listText(overTexts));
        QByteArrayList found = SettingsTestFolder::asideFiles(path, kGesturesKey);
        std::sort(found.begin(), found.end());
        std::sort(aside.begin(), aside.end());
        QCOMPARE(found, aside);
        SettingsStore store(path);
        QCOMPARE(store.dataValue(kGesturesKey), std::optional<QByteArray>(listText(good)));
    }

    // What a run stores, the next start loads: groups of kMaxGroupMembers ids each (tens of
    // megabytes of ids together) are added until the settings file has no room for the next,
    // which is refused, neither published nor stored. The file stays within the size its start
    // reads, and the next start loads every group that was added and every other setting.
    void groupsAreAddedUpToTheRoomOfTheSettingsFile() {
        const QString path = m_folder.freshPath();
        const QString languageKey = QStringLiteral("Murmelot.interfaceLanguage");
        const auto largest = [](int n) {
            Group group;
            group.id = QUuid::createUuid();
            group.name = QString::number(n);
            group.channelIds.reserve(ChannelManager::kMaxGroupMembers);
            // Ids of the length of any other, made without asking for randomness 10000 times.
            for (qsizetype i = 0; i < ChannelManager::kMaxGroupMembers; ++i)
                group.channelIds.append(
                    QUuid(uint(n), ushort(i), ushort(i >> 16), 0x80, 1, 2, 3, 4, 5, 6, 7));
            return group;
        };
        // Most of them come from an earlier run, stored at once; the test adds the last ones.
        constexpr int kStoredBefore = 60;
        constexpr int kMost = 80;  // more than the file has room for
        QStringList added;
        std::optional<ChannelManager::Refusal> refusal;
        {
            SettingsStore store(path);
            QVERIFY(store.setValue(languageKey, QStringLiteral("en")));
            ChannelManager manager(store);
            QList<Group> before;
            for (int n = 0; n < kStoredBefore; ++n)
                before.append(largest(n));
            QVERIFY(manager.setGroups(before));
            manager.saveGroups();
            for (const Group& group : std::as_const(before))
                added.append(group.name);
            QSignalSpy published(&manager, &ChannelManager::groupsChanged);
            for (int n = kStoredBefore; n < kMost && !refusal; ++n) {
                const Group group = largest(n);
                refusal = manager.addGroup(group);
                if (!refusal)
                    added.append(group.name);
            }
            QCOMPARE(refusal, std::optional(ChannelManager::Refusal::settingsFileFull));
            QCOMPARE(published.count(), added.size() - kStoredBefore);
            QVERIFY2(added.size() > kStoredBefore, qPrintable(QString::number(added.size())));
            QCOMPARE(manager.groups().size(), added.size());
            QVERIFY(store.fileBytes() <= StoredRecordList::kMaxFileBytes);
            store.flush();
        }
        QVERIFY(QFileInfo(path).size() <= SettingsStore::kMaxFileBytes);
        ConsoleCapture console;
        SettingsStore store(path);
        QVERIFY(!store.setAsideFile() && !store.isReadOnly());
        QCOMPARE(store.stringValue(languageKey), std::optional(QStringLiteral("en")));
        ChannelManager manager(store);
        QStringList names;
        for (const Group& group : manager.groups())
            names.append(group.name);
        QCOMPARE(names, added);
        QCOMPARE(console.count(QStringLiteral("❌")), 0);
        // The refusal is told in the interface language, naming the room there is.
        for (const bool english : {true, false})
            QVERIFY(ChannelManager::refusalAlert(*refusal, english)
                        .message.contains(QStringLiteral("31 MiB")));
    }

    // A list with a record over its bound, or records past its count, whose text is not one
    // whole array cannot be cut: where its records begin and end cannot be told. It goes aside
    // whole, as it was stored, nothing of it loads, and nothing of it is lost.
    void damagedListThatWouldBeCutGoesAsideWhole_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray show = groupRecord(QStringLiteral("Show"), 1);
        const QByteArray all =
            groupRecord(QStringLiteral("All"), ChannelManager::kMaxGroupMembers + 1);
        const QByteArray groups = listText({show, all});
        QTest::newRow("a group over its bound, the list cut off")
            << kGroupsKey << groups.chopped(3);
        QTest::newRow("a group over its bound, text after the list")
            << kGroupsKey << groups + " trailing";
        QTest::newRow("a group over its bound, a second list after it")
            << kGroupsKey << groups + listText({groupRecord(QStringLiteral("Probe"), 1)});
        QTest::newRow("a group over its bound, a bracket too many") << kGroupsKey << groups + "]";
        QTest::newRow("channels past the count, text after the list")
            << kChannelsKey << listText(channelRecords(ChannelManager::kMaxChannels + 1)) + ",{}";
        QTest::newRow("groups past the count, text after the list")
            << kGroupsKey << listText(groupRecords(ChannelManager::kMaxGroups + 1)) + " x";
    }
    void damagedListThatWouldBeCutGoesAsideWhole() {
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        const QString path = m_folder.freshPath();
        {
            SettingsStore store(path);
            store.setValue(key, stored);
        }
        {
            ConsoleCapture console;
            SettingsStore store(path);
            QCOMPARE(loadNames(store, key), QStringList{});
            QVERIFY(!store.hasEntry(key));
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            QCOMPARE(noted.size(), 1);
            QVERIFY(noted.first().records.isEmpty());
            QVERIFY(noted.first().reason == SettingsStore::SetAsideEntry::Reason::unreadable);
            QVERIFY2(console.contains(QStringLiteral("❌ 无法解析已保存的 %1").arg(key)),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
        }
        QCOMPARE(SettingsTestFolder::asideFiles(path, key), QByteArrayList{stored});
        SettingsStore store(path);
        QVERIFY(!store.hasEntry(key));
    }

    // A settings file the program cannot replace, holding a list past its count bound or a
    // record over its own: three starts leave no file behind, and the settings file is
    // byte for byte what it was; the records are left out of each run, and noted.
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
            records = channelRecords(ChannelManager::kMaxChannels + 1);
            for (qsizetype i = 0; i < ChannelManager::kMaxChannels; ++i)
                goodNames.append(QString::number(i));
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
            QVERIFY(noted.first().reason ==
                    (key == kGroupsKey ? SettingsStore::SetAsideEntry::Reason::overBound
                                       : SettingsStore::SetAsideEntry::Reason::overCount));
            QVERIFY(noted.first().file.isEmpty() && noted.first().storeKey.isEmpty());
            store.flush();
        }
        QCOMPARE(SettingsTestFolder::asideFiles(path, key), QByteArrayList{});
        QCOMPARE(SettingsTestFolder::asideFiles(target, key), QByteArrayList{});
        QVERIFY(fileBytes(path) == before);
    }

    // What a store that cannot write its file left in it (an unreadable list, a record over its
    // bound, records past the count) is never overwritten in that run, not even when the file
    // can be written again before the run ends (the check wrong, the file mended) and the
    // list is edited: after the end its bytes are in the settings file or in a file beside it.
    void leftOutDataOutlivesAFileWritableLater_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArrayList>("records");  // the stored list's records
        QTest::addColumn<QByteArray>("stored");       // the stored list's text
        QTest::addColumn<QByteArray>("leftOut");      // what the start leaves out of the run
        const QByteArray all =
            groupRecord(QStringLiteral("All"), ChannelManager::kMaxGroupMembers + 1);
        const QByteArrayList groups{groupRecord(QStringLiteral("Show"), 2), all};
        const QByteArrayList channels = channelRecords(ChannelManager::kMaxChannels + 1);
        const QByteArray unreadable = "[{\"name\":\"Desk\",";
        const QByteArrayList gestures{
            gestureRecord(QStringLiteral("Wave"), 2, 4),
            compact({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("name"), QStringLiteral("No phrase")}})};
        for (const QString& condition : {QStringLiteral("the check finds it read-only"),
                                         QStringLiteral("a name with no room beside it, mended")}) {
            QTest::addRow("%s, an unreadable list", qPrintable(condition))
                << condition << kChannelsKey << QByteArrayList{} << unreadable << unreadable;
            QTest::addRow("%s, a group over its member bound", qPrintable(condition))
                << condition << kGroupsKey << groups << listText(groups) << all;
            QTest::addRow("%s, channels past their count", qPrintable(condition))
                << condition << kChannelsKey << channels << listText(channels) << channels.last();
            QTest::addRow("%s, a gesture that cannot be read", qPrintable(condition))
                << condition << kGesturesKey << gestures << listText(gestures) << gestures.last();
        }
    }
    void leftOutDataOutlivesAFileWritableLater() {
        QFETCH(QString, condition);
        QFETCH(QString, key);
        QFETCH(QByteArrayList, records);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, leftOut);
        const QString folder = m_folder.filePath(QStringLiteral("mended-%1").arg(++m_round));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/settings.json");
        const bool mended = condition.endsWith(QLatin1String("mended"));
        // A name with no room for the new file an atomic write makes beside it stops everyone,
        // root too; the settings path links to it until it is mended.
        const QString longName = folder + QLatin1Char('/') + QString(250, QLatin1Char('s'));
        {
            SettingsStore seed(mended ? folder + QStringLiteral("/seed.json") : path);
            seed.setValue(key, stored);
        }
        if (mended) {
            QVERIFY(QFile::rename(folder + QStringLiteral("/seed.json"), longName));
            QVERIFY(QFile::link(longName, path));
        }
        {
            SettingsStore store(path);
            if (!mended)
                store.setReplaceCheck([](const QString&) { return QStringLiteral("只读"); });
            loadNames(store, key);
            QVERIFY(store.fileWriteProblem().has_value());
            QCOMPARE(store.setAsideEntries().size(), 1);
            if (mended) {
                const QString real = folder + QStringLiteral("/real.json");
                QVERIFY(QFile::rename(longName, real));
                QVERIFY(QFile::remove(path));
                QVERIFY(QFile::link(real, path));
            }
            ChannelManager manager(store);
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QStringLiteral("Added");
            manager.addChannel(channel);
            Group group;
            group.id = QUuid::createUuid();
            group.name = QStringLiteral("Added");
            group.channelIds = {channel.id};
            manager.addGroup(group);
            store.flush();
        }
        const QJsonValue entry = SettingsTestFolder::valuesInFile(path).value(key);
        const QByteArray inFile = QByteArray::fromBase64(
            entry.toObject().value(QStringLiteral("value")).toString().toLatin1());
        bool kept = inFile.contains(leftOut);
        for (const QByteArray& aside : SettingsTestFolder::asideFiles(path, key))
            kept = kept || aside.contains(leftOut);
        QVERIFY2(kept, "the bytes left out of the run are in no file");
        // The next start that can write sets them aside, or loads the list as it was.
        SettingsStore store(path);
        const QStringList names = loadNames(store, key);
        if (!records.isEmpty())
            QCOMPARE(names.size(), records.size() - 1);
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
