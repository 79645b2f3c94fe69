// Stored record lists at the settings file's bound, where the room in the file decides what a
// start and a run may do:
// - records no file beside the settings file can take are kept in the store, within the file's
//   bound; without room there either, the list stays whole under its key for the run;
// - a store past the room of the lists still takes a deletion from each list's manager.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>
#include <memory>

#include "automation/automation_manager.h"
#include "automation/automation_page_state.h"
#include "fake_camera_backend.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "gesture/custom_gesture.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/console.h"
#include "platform/permission_service.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "scripted_hand_pose_detector.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"
#include "stored_list_records.h"

namespace {
const QString kChannelsKey = ChannelManager::kChannels.key();
const QString kGroupsKey = ChannelManager::kGroups.key();
const QString kGesturesKey = GestureMessageManager::kCustomGestures.key();
// The write interval of a store that plants a file: its changes are written together when it
// ends, so the file of tens of megabytes is written once.
constexpr std::chrono::hours kGathered{1};

// Takes the settings file of `store` to exactly `left` bytes short of its bound.
bool fillExactly(SettingsStore& store, qint64 left) {
    const QString pad = QStringLiteral("pad");
    if (!fillSettingsFile(store, SettingsStore::kMaxFileBytes, left + 1024) ||
        !store.setValue(pad, QString()))
        return false;
    const qint64 room = SettingsStore::kMaxFileBytes - store.fileBytes() - left;
    return room >= 0 && store.setValue(pad, QString(room, QLatin1Char('p'))) &&
           SettingsStore::kMaxFileBytes - store.fileBytes() == left;
}

}  // namespace

class TestStoredListsAtTheBound : public QObject {
    Q_OBJECT

private slots:
    // Records past a list's count that no file beside the settings file can take (here: its
    // name leaves no room for a longer name) are kept in the store under key + ".unreadable",
    // however many they are, as long as the file stays within its bound: 130,000 channels in a
    // file near the bound keep the 120,000 past the count there, and the next starts load both
    // and every other setting.
    void recordsPastTheCountAreKeptInTheStoreWithoutAFile() {
        const QString folder = m_folder.filePath(QStringLiteral("no-room-%1").arg(++m_round));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QString(240, QLatin1Char('s'));
        const QString aside = kChannelsKey + QStringLiteral(".unreadable");
        const QString languageKey = QStringLiteral("Murmelot.interfaceLanguage");
        const qsizetype count = ChannelManager::kMaxChannels;
        const QByteArrayList records = channelRecords(130000);
        const QByteArray kept = listText(records.first(count));
        const QByteArray past = listText(records.sliced(count));
        {
            SettingsStore store(path, nullptr, kGathered);
            QVERIFY(store.setValue(languageKey, QStringLiteral("en")));
            QVERIFY(store.setValue(kChannelsKey, listText(records)));
            // After the records move within it, the file is 1024 bytes short of its bound.
            const qint64 growth =
                store.fileBytesWith({{kChannelsKey, kept}, {aside, past}}) - store.fileBytes();
            QVERIFY(fillExactly(store, growth + 1024));
        }
        {
            ConsoleCapture console;
            SettingsStore store(path);
            ChannelManager manager(store);
            QCOMPARE(manager.channels().size(), count);
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            QCOMPARE(noted.size(), 1);
            QVERIFY(noted.first().reason == SettingsStore::SetAsideEntry::Reason::overCount);
            QVERIFY(noted.first().file.isEmpty());
            QCOMPARE(noted.first().storeKey, aside);
            QCOMPARE(noted.first().excess, records.size() - count);
            QVERIFY2(console.contains(QStringLiteral("❌ 已保存的 %1 中超出上限的记录已保留在 %2，"
                                                     "其余记录照常载入")
                                          .arg(kChannelsKey, aside)),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            QCOMPARE(store.dataValue(aside), std::optional(past));
            QCOMPARE(store.dataValue(kChannelsKey), std::optional(kept));
            QCOMPARE(SettingsStore::kMaxFileBytes - store.fileBytes(), qint64(1024));
            QVERIFY(store.setValue(languageKey, QStringLiteral("zh")));
            store.flush();
            QCOMPARE(QFileInfo(path).size(), store.fileBytes());
        }
        for (int start = 2; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(path);
            QVERIFY(!store.setAsideFile());
            ChannelManager manager(store);
            QCOMPARE(manager.channels().size(), count);
            QVERIFY(store.setAsideEntries().isEmpty());
            QCOMPARE(console.count(QStringLiteral("❌")), 0);
            QCOMPARE(store.dataValue(aside), std::optional(past));
            QCOMPARE(store.stringValue(languageKey), std::optional(QStringLiteral("zh")));
        }
    }

    // Records set aside that neither a file beside the settings file nor the store has room
    // for leave the list whole under its key for the run: it loads as far as it can, the
    // store refuses every change of it, and the run's other changes are written; the next
    // start finds it as it was. With exactly the room the move needs, it moves.
    void listWithNowhereToGoStaysWholeForTheRun_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("rest");   // what stays under the key after a move
        QTest::addColumn<QByteArray>("going");  // what goes under key + ".unreadable"
        QTest::addColumn<bool>("room");
        const QByteArrayList channels = channelRecords(ChannelManager::kMaxChannels + 3);
        const QByteArray unreadable = "[{\"name\":\"Desk\"," + QByteArray(4096, ' ');
        for (const bool room : {true, false}) {
            const char* where = room ? "room for the move" : "one byte short of it";
            QTest::addRow("channels past their count, %s", where)
                << kChannelsKey << listText(channels)
                << listText(channels.first(ChannelManager::kMaxChannels))
                << listText(channels.sliced(ChannelManager::kMaxChannels)) << room;
            QTest::addRow("an unreadable list, %s", where)
                << kChannelsKey << unreadable << QByteArray() << unreadable << room;
        }
    }
    void listWithNowhereToGoStaysWholeForTheRun() {
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, rest);
        QFETCH(QByteArray, going);
        QFETCH(bool, room);
        const QString folder = m_folder.filePath(QStringLiteral("no-room-%1").arg(++m_round));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QString(240, QLatin1Char('s'));
        const QString aside = key + QStringLiteral(".unreadable");
        const QString languageKey = QStringLiteral("Murmelot.interfaceLanguage");
        {
            SettingsStore store(path, nullptr, kGathered);
            QVERIFY(store.setValue(languageKey, QStringLiteral("en")));
            QVERIFY(store.setValue(key, stored));
            const QVariant restValue = rest.isNull() ? QVariant() : QVariant(rest);
            const qint64 growth =
                store.fileBytesWith({{key, restValue}, {aside, going}}) - store.fileBytes();
            QVERIFY(growth > 0);
            QVERIFY(fillExactly(store, room ? growth : growth - 1));
        }
        {
            ConsoleCapture console;
            SettingsStore store(path);
            ChannelManager manager(store);
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            QCOMPARE(noted.size(), 1);
            QVERIFY(noted.first().file.isEmpty());
            QCOMPARE(noted.first().storeKey, room ? aside : QString());
            if (room) {
                QCOMPARE(store.dataValue(aside), std::optional(going));
                QCOMPARE(store.dataValue(key), rest.isNull() ? std::nullopt : std::optional(rest));
                QCOMPARE(store.fileBytes(), SettingsStore::kMaxFileBytes);
            } else {
                QVERIFY2(console.contains(QStringLiteral("无处另存")),
                         qPrintable(console.lines().join(QLatin1Char('\n'))));
                QVERIFY(!store.hasEntry(aside));
                QCOMPARE(store.dataValue(key), std::optional(stored));
                // Nothing of the run changes it: not the store's callers, not a manager.
                QVERIFY(!store.setValue(key, QByteArray("[]")));
                store.remove(key);
                if (!manager.channels().isEmpty())
                    QCOMPARE(manager.deleteChannel(manager.channels().first().id),
                             std::optional(ChannelManager::Refusal::settingsFileFull));
                if (!manager.groups().isEmpty())
                    QCOMPARE(manager.deleteGroup(manager.groups().first().id),
                             std::optional(ChannelManager::Refusal::settingsFileFull));
                QCOMPARE(store.dataValue(key), std::optional(stored));
                QVERIFY(!store.fileWriteProblem());
            }
            // The run's other changes are written.
            QVERIFY(store.setValue(languageKey, QStringLiteral("zh")));
            store.flush();
            QCOMPARE(QFileInfo(path).size(), store.fileBytes());
        }
        ConsoleDiscard quiet;
        const SettingsStore store(path);
        QCOMPARE(store.stringValue(languageKey), std::optional(QStringLiteral("zh")));
        QCOMPARE(store.dataValue(key), room ? (rest.isNull() ? std::nullopt : std::optional(rest))
                                            : std::optional(stored));
        QCOMPARE(store.dataValue(aside), room ? std::optional(going) : std::nullopt);
    }

    // A store past the room the lists may take (31 MiB of its 32) still takes a deletion from
    // each list's manager: the record is gone from the list the manager publishes and from the
    // file, and the next start loads the list without it.
    void deletionPastTheListsRoomIsStored_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("a channel") << kChannelsKey;
        QTest::newRow("a group") << kGroupsKey;
        QTest::newRow("a keyword") << KeywordManager::kKeywords.key();
        QTest::newRow("a rule") << AutomationManager::kRules.key();
        QTest::newRow("a gesture") << kGesturesKey;
    }
    void deletionPastTheListsRoomIsStored() {
        QFETCH(QString, key);
        const QString path = m_folder.freshPath();
        FakeClock clock;
        // The desktop's own: every permission granted.
        const std::shared_ptr<PermissionService> permissions = PermissionService::standard();
        FakeCameraBackend camera;
        const auto midi = [] {
            return std::make_unique<FakeMIDIBackend>(std::make_shared<FakeMIDIBackend::World>());
        };
        // The ids of the list's records, in its order, as each manager publishes them.
        const auto ids = [&](SettingsStore& store) {
            QList<QUuid> list;
            if (key == kChannelsKey || key == kGroupsKey) {
                const ChannelManager manager(store);
                for (const Channel& c : manager.channels())
                    list.append(c.id);
                for (const Group& g : manager.groups())
                    list.append(g.id);
            } else if (key == KeywordManager::kKeywords.key()) {
                const KeywordManager manager(store);
                for (const Keyword& k : manager.keywords())
                    list.append(k.id);
            } else if (key == AutomationManager::kRules.key()) {
                const AutomationManager manager(clock, store, midi());
                for (const AutomationRule& r : manager.rules())
                    list.append(r.id);
            } else {
                for (const CustomGesture& g : CustomGesture::load(store, key))
                    list.append(g.id);
            }
            return list;
        };
        QList<QUuid> stored;
        {
            SettingsStore store(path, nullptr, kGathered);
            for (int i = 0; i < 3; ++i) {
                const QString name = QStringLiteral("Record %1").arg(i);
                if (key == kChannelsKey) {
                    Channel channel;
                    channel.id = QUuid::createUuid();
                    channel.name = name;
                    QVERIFY(!ChannelManager(store).addChannel(channel));
                } else if (key == kGroupsKey) {
                    Group group;
                    group.id = QUuid::createUuid();
                    group.name = name;
                    QVERIFY(!ChannelManager(store).addGroup(group));
                } else if (key == KeywordManager::kKeywords.key()) {
                    Keyword keyword;
                    keyword.id = QUuid::createUuid();
                    keyword.text = name;
                    QVERIFY(!KeywordManager(store).addKeyword(keyword));
                } else if (key == AutomationManager::kRules.key()) {
                    AutomationRule rule = AutomationPageState::newRule(true);
                    rule.triggerPhrase = name;
                    QVERIFY(!AutomationManager(clock, store, midi()).addRule(rule));
                }
            }
            if (key == kGesturesKey)
                QVERIFY(
                    store.setValue(key, listText({gestureRecord(QStringLiteral("Wave"), 2, 4),
                                                  gestureRecord(QStringLiteral("Fist"), 2, 4),
                                                  gestureRecord(QStringLiteral("Tap"), 2, 4)})));
            stored = ids(store);
            QCOMPARE(stored.size(), 3);
            QVERIFY(fillSettingsFile(store, SettingsStore::kMaxFileBytes, 256 * 1024));
            QVERIFY(store.fileBytes() > StoredRecordList::kMaxFileBytes);
        }
        const QUuid gone = stored.at(1);
        {
            SettingsStore store(path);
            if (key == kChannelsKey || key == kGroupsKey) {
                ChannelManager manager(store);
                if (key == kChannelsKey) {
                    QVERIFY(!manager.deleteChannel(gone));
                    QVERIFY(!manager.channel(gone));
                } else {
                    QVERIFY(!manager.deleteGroup(gone));
                    QCOMPARE(manager.groups().size(), 2);
                }
            } else if (key == KeywordManager::kKeywords.key()) {
                KeywordManager manager(store);
                QVERIFY(!manager.deleteKeyword(gone));
                QCOMPARE(manager.keywords().size(), 2);
            } else if (key == AutomationManager::kRules.key()) {
                AutomationManager manager(clock, store, midi());
                AutomationRule rule;
                rule.id = gone;
                QVERIFY(!manager.deleteRule(rule));
                QCOMPARE(manager.rules().size(), 2);
            } else {
                GestureMessageManager manager(GestureMessageManager::Dependencies{
                    &store, &clock, permissions.get(), &camera,
                    std::make_shared<ScriptedHandPoseDetector>()});
                QVERIFY(manager.deleteCustomGesture(gone));
                QCOMPARE(manager.customGestures().size(), 2);
            }
            store.flush();
            QCOMPARE(QFileInfo(path).size(), store.fileBytes());
        }
        SettingsStore store(path);
        QCOMPARE(ids(store), (QList<QUuid>{stored.at(0), stored.at(2)}));
    }

private:
    SettingsTestFolder m_folder;
    int m_round = 0;
};

QTEST_GUILESS_MAIN(TestStoredListsAtTheBound)
#include "tst_stored_lists_at_the_bound.moc"
