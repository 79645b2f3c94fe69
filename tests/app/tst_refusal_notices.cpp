// What the run refuses where no editor says it is told over the main window, in the interface
// language, once: a setting the settings file has no room for (its caller does not look at the
// answer), the settings file not written in mid-run, and a LAN sender refused a channel, per
// group. Driven through the real root and store, with a recording presenter.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <limits>
#include <memory>

#include "app/app_services.h"
#include "app/application_handlers.h"
#include "app/refusal_notices.h"
#include "app_test_rig.h"
#include "fake_alert_presenter.h"
#include "gesture/gesture_kind.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "platform/console.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_text.h"
#include "settings_file_fill.h"
#include "transcript/transcript_settings.h"

namespace {

constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

using Language = LanguageManager::InterfaceLanguage;

// Delivers what the main thread has waiting: a notice reaches the presenter at most two posts
// after its cause (the writer's announcement, then the turn the notices wait for the rest of a
// burst). Everything a flush() or a main-thread change started is posted by then.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

Channel makeChannel(const QString& name, const std::optional<QString>& uid = std::nullopt) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    channel.audioDeviceUID = uid;
    return channel;
}

Group makeGroup(const QString& name, const QList<QUuid>& members) {
    Group group;
    group.id = QUuid::createUuid();
    group.name = name;
    group.channelIds = members;
    group.lanShareEnabled = true;
    group.lanTextInputEnabled = true;
    return group;
}

QVariantMap post(const Group& group, const QString& senderName) {
    return {{"groupId", uuidString(group.id)}, {"text", "cue"}, {"senderName", senderName}};
}

const QString kMakeRoomEn =
    QStringLiteral("Delete some channels, groups, keywords, rules or gestures to make room.");
const QString kMakeRoomZh = QStringLiteral("请先删除一些频道、组、关键词、规则或手势以腾出空间。");

}  // namespace

// The root on a settings file of its own, with a main window for the LAN posts: a store
// remembers the refusals it told for as long as it lives, so each case starts from a new one.
// `prepare` runs before the root touches the store. Changes after the first reach the file only
// when a case flushes: what fills the file to its bound is removed before the store goes, so it
// is never encoded for a write no case looks at.
class OwnRoot {
public:
    explicit OwnRoot(const std::function<void(SettingsStore&)>& prepare = {}) {
        if (prepare)
            prepare(store);
        services = &rig.build([this](AppServices::Dependencies& d) { d.store = &store; });
        services->handlers().addWindow(&mainWindow, {false, {}, {}});
    }
    ~OwnRoot() {
        rig.destroy();
        for (const QString& key : store.keys())
            store.remove(key);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    SettingsStore store{path, nullptr, std::chrono::hours(1)};
    AppTestRig rig;
    AppServices* services = nullptr;
    QObject mainWindow;
};

class TestRefusalNotices : public QObject {
    Q_OBJECT

private slots:
    // A change the settings file has no room for, whose caller does not look at the answer, is
    // told in the interface language, naming the setting where the operator knows it by name,
    // each time it is refused: refused again while its alert is open, it is not told twice;
    // refused after that, it is told again, with another setting refused in the same turn.
    void refusedSettingIsToldEachTimeItIsRefused_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("message");
        const QString tailEn = QStringLiteral(
                                   " was not saved: the settings file would be larger than 32 "
                                   "MiB, the most Murmelot reads. ") +
                               kMakeRoomEn;
        const QString tailZh =
            QStringLiteral("的更改未保存：设置文件将超过 Murmelot 可读取的 32 MiB 上限。") +
            kMakeRoomZh;
        QTest::newRow("interface language, English")
            << "language" << true << "The change to “Interface Language”" + tailEn;
        QTest::newRow("interface language, Chinese")
            << "language" << false << "“界面语言”" + tailZh;
        QTest::newRow("sidebar width, English")
            << "sidebar" << true << "The change to “Sidebar Width”" + tailEn;
        QTest::newRow("sidebar width, Chinese") << "sidebar" << false << "“侧边栏宽度”" + tailZh;
        QTest::newRow("gesture phrase, English")
            << "phrase" << true << "The change to the phrase of the gesture “Thumbs Up”" + tailEn;
        QTest::newRow("gesture phrase, Chinese")
            << "phrase" << false << "手势“点赞”的短语" + tailZh;
        QTest::newRow("a setting without a name, English")
            << "unnamed" << true << "The change to a setting" + tailEn;
        QTest::newRow("a setting without a name, Chinese")
            << "unnamed" << false << "一项设置" + tailZh;
    }
    void refusedSettingIsToldEachTimeItIsRefused() {
        QFETCH(QString, setting);
        QFETCH(bool, english);
        QFETCH(QString, message);
        OwnRoot root;
        AppServices& services = *root.services;
        SettingsStore& store = root.store;
        const Language language = english ? Language::en : Language::zh;
        const Language other = english ? Language::zh : Language::en;
        LanguageManager& languages = services.languageManager();
        // The change each row makes, growing the file by an entry of its own.
        QString key;
        std::function<void(int)> change;
        if (setting == "language") {
            key = InterfaceText::kLanguage.key();
            languages.setInterfaceLanguage(other);
            change = [&, language, other](int n) {
                languages.setInterfaceLanguage(n % 2 ? other : language);
            };
        } else if (setting == "sidebar") {
            key = TranscriptSettings::kSidebarWidth.key();
            change = [&](int n) { TranscriptSettings::kSidebarWidth.write(store, 300.0 + n); };
        } else if (setting == "phrase") {
            key = GestureMessageManager::phraseKey(GestureKind::thumbsUp).key();
            change = [&](int n) {
                services.gestureManager().setStoredPhrase(GestureKind::thumbsUp,
                                                          QStringLiteral("Stand by %1").arg(n));
            };
        } else {
            key = QStringLiteral("Murmelot.test.unnamed");
            change = [&, key](int n) { store.setValue(key, n); };
        }
        if (setting != "language")
            languages.setInterfaceLanguage(language);
        store.remove(key);
        FakeAlertPresenter alerts;
        RefusalNotices notices(store, services.handlers(), languages);
        notices.setPresenter(&alerts);
        // Room for the change that is stored below, given back by this entry.
        const QString spacer = QStringLiteral("Murmelot.test.spacer");
        QVERIFY(store.setValue(spacer, QByteArray(768, 's')));
        QVERIFY(fillSettingsFile(store, SettingsStore::kMaxFileBytes, 0));

        change(0);
        QVERIFY(!store.contains(key));
        settle();
        QCOMPARE(alerts.presented.size(), 1);
        QCOMPARE(alerts.presented.first().title,
                 english ? QStringLiteral("Change Not Saved") : QStringLiteral("未保存更改"));
        QCOMPARE(alerts.presented.first().message, message);
        QCOMPARE(alerts.presented.first().buttonText,
                 english ? QStringLiteral("OK") : QStringLiteral("确定"));

        change(1);
        settle();
        alerts.dismiss();
        settle();
        QCOMPARE(alerts.presented.size(), 1);
        change(2);
        const QString otherKey = QStringLiteral("Murmelot.test.other");
        QVERIFY(!store.setValue(otherKey, 1));
        settle();
        QCOMPARE(alerts.presented.size(), 2);
        QCOMPARE(alerts.presented.last(),
                 RefusalNotices::settingsRefusedAlert(QStringList{key, otherKey}, english));
        alerts.dismiss();

        // Once a change of it is stored, a refusal is told again.
        store.remove(spacer);
        change(3);
        QVERIFY(store.contains(key));
        store.remove(key);
        QVERIFY(store.setValue(spacer, QByteArray(768, 's'), kUnbounded));
        change(4);
        QVERIFY(!store.contains(key));
        settle();
        QCOMPARE(alerts.presented.size(), 3);
        QCOMPARE(alerts.presented.last().message, message);
    }

    // The start stores what it resolved (the interface language, the gesture phrases) before
    // any window can tell the operator: on a full settings file those refusals are told once the
    // window is there, and a setting refused at the start and changed later in the run is told
    // again, in the interface language of that moment.
    void refusalsAtTheStartAreToldOnceTheWindowIs_data() {
        QTest::addColumn<bool>("english");       // the interface language at the start
        QTest::addColumn<QString>("later");      // what the operator changes later
        QTest::addColumn<bool>("laterEnglish");  // the interface language after it
        QTest::newRow("English, a phrase changed later") << true << "phrase" << true;
        QTest::newRow("Chinese, a phrase changed later") << false << "phrase" << false;
        QTest::newRow("Chinese, switched to English later") << false << "language" << true;
    }
    void refusalsAtTheStartAreToldOnceTheWindowIs() {
        QFETCH(bool, english);
        QFETCH(QString, later);
        QFETCH(bool, laterEnglish);
        const QString languageKey = InterfaceText::kLanguage.key();
        // A file the last run filled to its bound: the interface language is stored only when
        // that run could store it (else the start resolves Chinese and cannot store it).
        OwnRoot root([english, &languageKey](SettingsStore& store) {
            if (english)
                QVERIFY(store.setValue(languageKey, QStringLiteral("en")));
            QVERIFY(fillSettingsFile(store, SettingsStore::kMaxFileBytes, 0));
        });
        AppServices& services = *root.services;
        SettingsStore& store = root.store;
        LanguageManager& languages = services.languageManager();
        QCOMPARE(languages.interfaceLanguage(), english ? Language::en : Language::zh);
        QStringList atStart;
        if (!english)
            atStart.append(languageKey);
        for (GestureKind kind : kGestureKinds)
            atStart.append(GestureMessageManager::phraseKey(kind).key());
        for (const QString& key : std::as_const(atStart))
            QVERIFY2(!store.contains(key), qPrintable(key));

        // Made, and given the window, after the start, as the application's windows do.
        FakeAlertPresenter alerts;
        RefusalNotices notices(store, services.handlers(), languages);
        settle();
        notices.setPresenter(&alerts);
        settle();
        QCOMPARE(alerts.presented.size(), 1);
        QCOMPARE(alerts.presented.first(), RefusalNotices::settingsRefusedAlert(atStart, english));
        alerts.dismiss();
        settle();
        QCOMPARE(alerts.presented.size(), 1);

        QString key;
        if (later == "phrase") {
            key = GestureMessageManager::phraseKey(GestureKind::thumbsUp).key();
            services.gestureManager().setStoredPhrase(GestureKind::thumbsUp,
                                                      QStringLiteral("Stand by"));
        } else {
            key = languageKey;
            languages.setInterfaceLanguage(Language::en);
        }
        QVERIFY(!store.contains(key));
        settle();
        QCOMPARE(alerts.presented.size(), 2);
        QCOMPARE(alerts.presented.last(),
                 RefusalNotices::settingsRefusedAlert(QStringList{key}, laterEnglish));
    }

    // Settings refused in the same turn (a language switch rewrites several) go in one alert;
    // what is refused while it is open waits for it to be dismissed.
    void refusalsOfOneTurnAreToldTogether_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("together");
        QTest::addColumn<QString>("later");
        QTest::newRow("English")
            << true
            << "The changes to “Sidebar Width”, the phrase of the gesture “Open Palm” and 2 "
               "other settings were not saved"
            << "The change to a setting was not saved";
        QTest::newRow("Chinese") << false
                                 << "“侧边栏宽度”、手势“张开手掌”的短语、另外 2 项设置的更改未保存"
                                 << "一项设置的更改未保存";
    }
    void refusalsOfOneTurnAreToldTogether() {
        QFETCH(bool, english);
        QFETCH(QString, together);
        QFETCH(QString, later);
        OwnRoot root;
        AppServices& services = *root.services;
        SettingsStore& store = root.store;
        services.languageManager().setInterfaceLanguage(english ? Language::en : Language::zh);
        const QString openPalm = GestureMessageManager::phraseKey(GestureKind::openPalm).key();
        store.remove(openPalm);
        FakeAlertPresenter alerts;
        RefusalNotices notices(store, services.handlers(), services.languageManager());
        notices.setPresenter(&alerts);
        QVERIFY(fillSettingsFile(store, SettingsStore::kMaxFileBytes, 0));

        TranscriptSettings::kSidebarWidth.write(store, 320.0);
        QVERIFY(!store.setValue(openPalm, QStringLiteral("Hold")));
        QVERIFY(!store.setValue(QStringLiteral("Murmelot.test.a"), 1));
        QVERIFY(!store.setValue(QStringLiteral("Murmelot.test.b"), 1));
        settle();
        QCOMPARE(alerts.presented.size(), 1);
        QVERIFY2(alerts.presented.first().message.startsWith(together),
                 qPrintable(alerts.presented.first().message));

        QVERIFY(!store.setValue(QStringLiteral("Murmelot.test.c"), 1));
        settle();
        QCOMPARE(alerts.presented.size(), 1);
        alerts.dismiss();
        settle();
        QCOMPARE(alerts.presented.size(), 2);
        QVERIFY2(alerts.presented.last().message.startsWith(later),
                 qPrintable(alerts.presented.last().message));
    }

    // A stored record list refused for its size is answered to the editor that changed it,
    // which tells it: it is not told a second time here.
    void refusedRecordListIsLeftToItsEditor() {
        OwnRoot root;
        AppServices& services = *root.services;
        SettingsStore& store = root.store;
        FakeAlertPresenter alerts;
        RefusalNotices notices(store, services.handlers(), services.languageManager());
        notices.setPresenter(&alerts);
        QVERIFY(fillSettingsFile(store, StoredRecordList::kMaxFileBytes, 0));
        QCOMPARE(services.channelManager().addChannel(makeChannel(QStringLiteral("Desk"))),
                 std::optional(ChannelManager::Refusal::settingsFileFull));
        QCOMPARE(services.channelManager().addGroup(makeGroup(QStringLiteral("FOH"), {})),
                 std::optional(ChannelManager::Refusal::settingsFileFull));
        settle();
        QVERIFY(alerts.presented.isEmpty());
    }

    // Notices made before the alerts can go to a window wait for it.
    void noticesWaitForThePresenter() {
        OwnRoot root;
        AppServices& services = *root.services;
        SettingsStore& store = root.store;
        FakeAlertPresenter alerts;
        RefusalNotices notices(store, services.handlers(), services.languageManager());
        QVERIFY(fillSettingsFile(store, SettingsStore::kMaxFileBytes, 0));
        QVERIFY(!store.setValue(QStringLiteral("Murmelot.test.early"), 1));
        settle();
        notices.setPresenter(&alerts);
        settle();
        QCOMPARE(alerts.presented.size(), 1);
    }

    // A write that fails, or that the store's bound refuses, is told once: the writes that fail
    // after it are not told, until one succeeds; one that fails after that is told again.
    void failedWriteIsToldOncePerFailure_data() {
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");  // {file}: the settings file
        const QString tooLargeEn =
            QStringLiteral(
                "The settings file was not written: it would be larger than 32 MiB, the most "
                "Murmelot reads. It keeps what was last written:\n{file}\n\nChanges are kept "
                "while Murmelot runs and written once they fit. ") +
            kMakeRoomEn;
        const QString tooLargeZh =
            QStringLiteral(
                "设置文件未写入：其大小将超过 Murmelot 可读取的 32 MiB "
                "上限。该文件保持上次写入的内容：\n{file}\n\n更改在本次运行中保留，"
                "容得下时再写入。") +
            kMakeRoomZh;
        QTest::newRow("over the bound, English")
            << true << true << "Settings Not Saved" << tooLargeEn;
        QTest::newRow("over the bound, Chinese") << true << false << "设置未保存" << tooLargeZh;
        QTest::newRow("failed, English")
            << false << true << "Settings Not Saved"
            << "The settings file could not be written:\n{file}\n\nIt keeps what was last "
               "written. Changes are kept while Murmelot runs, and the file is written again at "
               "the next change and when Murmelot quits; the console says why the write failed.";
        QTest::newRow("failed, Chinese")
            << false << false << "设置未保存"
            << "设置文件无法写入：\n{file}\n\n该文件保持上次写入的内容。更改在本次运行中保留，"
               "下次更改时及退出 Murmelot 时再次写入；写入失败的原因见控制台。";
    }
    void failedWriteIsToldOncePerFailure() {
        QFETCH(bool, tooLarge);
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // The file system refuses while `failing`; otherwise the write is taken as done.
        const auto failing = std::make_shared<std::atomic<bool>>(false);
        OwnRoot root([failing](SettingsStore& store) {
            store.setFileWrite(
                [failing](const QString&, const QByteArray&) -> std::optional<QString> {
                    if (*failing)
                        return QStringLiteral("No space left on device");
                    return std::nullopt;
                });
        });
        SettingsStore& own = root.store;
        root.services->languageManager().setInterfaceLanguage(english ? Language::en
                                                                      : Language::zh);
        // Changed below without growing the file, which a file over its bound would refuse.
        QVERIFY(own.setValue(QStringLiteral("Murmelot.test.n"), 0));
        own.flush();
        FakeAlertPresenter alerts;
        {
            RefusalNotices notices(own, root.services->handlers(),
                                   root.services->languageManager());
            notices.setPresenter(&alerts);
            // Over the bound: the file just under it and an entry more, as a move within the
            // store may make it.
            const QString tipper = QStringLiteral("Murmelot.test.tipper");
            if (tooLarge)
                QVERIFY(fillSettingsFile(own, SettingsStore::kMaxFileBytes, 0));
            const auto fail = [&] {
                if (tooLarge)
                    QVERIFY(own.setValue(tipper, QByteArray(64, 't'), kUnbounded));
                else
                    *failing = true;
            };
            const auto recover = [&] {
                if (tooLarge)
                    own.remove(tipper);
                else
                    *failing = false;
            };
            int n = 0;
            const auto write = [&] {
                QVERIFY(own.setValue(QStringLiteral("Murmelot.test.n"), ++n));
                own.flush();
                settle();
            };

            fail();
            write();
            QCOMPARE(alerts.presented.size(), 1);
            QCOMPARE(alerts.presented.first().title, title);
            QCOMPARE(alerts.presented.first().message,
                     QString(message).replace(QStringLiteral("{file}"), root.path));
            alerts.dismiss();
            write();
            write();
            QCOMPARE(alerts.presented.size(), 1);

            recover();
            write();
            QCOMPARE(alerts.presented.size(), 1);
            fail();
            write();
            QCOMPARE(alerts.presented.size(), 2);
            QCOMPARE(alerts.presented.last().title, title);
        }
    }

    // A settings file found unwritable in mid-run is told once; found before the alerts go to
    // the window, it is in the start's alert, and not told again.
    void unwritableFileIsToldOnce_data() {
        QTest::addColumn<bool>("foundFirst");
        QTest::addColumn<bool>("english");
        QTest::newRow("found in mid-run, English") << false << true;
        QTest::newRow("found in mid-run, Chinese") << false << false;
        QTest::newRow("found before the window") << true << true;
    }
    void unwritableFileIsToldOnce() {
        QFETCH(bool, foundFirst);
        QFETCH(bool, english);
        OwnRoot root([](SettingsStore& store) {
            store.setReplaceCheck([](const QString&) { return QStringLiteral("只读"); });
        });
        SettingsStore& own = root.store;
        const QString& path = root.path;
        root.services->languageManager().setInterfaceLanguage(english ? Language::en
                                                                      : Language::zh);
        FakeAlertPresenter alerts;
        {
            RefusalNotices notices(own, root.services->handlers(),
                                   root.services->languageManager());
            if (foundFirst)
                QVERIFY(own.fileWriteProblem());
            notices.setPresenter(&alerts);
            QVERIFY(own.fileWriteProblem());
            QVERIFY(own.fileWriteProblem());
            settle();
            if (foundFirst) {
                QVERIFY(alerts.presented.isEmpty());
            } else {
                QCOMPARE(alerts.presented.size(), 1);
                QCOMPARE(alerts.presented.first().title,
                         english ? QStringLiteral("Settings Cannot Be Saved")
                                 : QStringLiteral("无法保存设置"));
                QCOMPARE(
                    alerts.presented.first().message,
                    english ? QStringLiteral("The settings file cannot be written:\n%1\n\n"
                                             "Changes made in this run will not be kept.")
                                  .arg(path)
                            : QStringLiteral("设置文件无法写入：\n%1\n\n本次运行中的更改不会保存。")
                                  .arg(path));
            }
        }
    }

    // A LAN sender refused a channel (the channel list full), a place in its group (the group
    // at its member bound) or a channel or a change of one the settings file has no room for
    // is told in the interface language once per group, however many posts meet the bound; the
    // console says it once per group too. The group's name is shown as it is.
    void lanSenderRefusalIsToldOncePerGroup_data() {
        QTest::addColumn<QString>("bound");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("paragraph");  // {group}: the group's name
        QTest::addColumn<QString>("consoleLine");
        const QString channelsEn = QStringLiteral(
            "Group “{group}”: no channel was made for a LAN sender, as there are already 10000 "
            "channels, the most that can be kept. Its text shows in the group under the "
            "sender's name. Delete a channel to make room.");
        const QString channelsZh = QStringLiteral(
            "组“{group}”：频道已达 10000 个，不能再添加，未为局域网发送者新建频道；"
            "其文本以发送者名称显示在该组中。请先删除一个频道。");
        const QString membersEn = QStringLiteral(
            "Group “{group}”: a LAN sender's channel was not added to it, as it already lists "
            "10000 channels, the most a group can list. Its text shows in the group under the "
            "sender's name. Remove a channel from the group to make room.");
        const QString membersZh = QStringLiteral(
            "组“{group}”：该组已列出 10000 个频道，已达上限，未加入局域网发送者的频道；"
            "其文本以发送者名称显示在该组中。请先从该组移除一个频道。");
        const QString fileEn = QStringLiteral(
            "Group “{group}”: the settings file has no room for a LAN sender's channel, so it "
            "was not made, changed or added to the group. Its text still shows in the group. "
            "Channels, groups, keywords, rules and gestures may take at most 31 MiB of the "
            "settings file; delete some to make room.");
        const QString fileZh = QStringLiteral(
            "组“{group}”：设置文件已无空间，未能为局域网发送者新建、更改频道或将其加入该组；"
            "其文本仍显示在该组中。频道、组、关键词、规则和手势在设置文件中最多占用 31 "
            "MiB，请先删除一些以腾出空间。");
        const QString channelsLine =
            QStringLiteral("⚠️ 频道已达上限 10000 个，未为分组 ");
        const QString membersLine = QStringLiteral("个频道，未加入局域网发送者的频道");
        const QString fileLine = QStringLiteral("⚠️ 设置文件已无空间，未为分组 ");
        QTest::newRow("channel list full, English")
            << "channels" << true << channelsEn << channelsLine;
        QTest::newRow("channel list full, Chinese")
            << "channels" << false << channelsZh << channelsLine;
        QTest::newRow("group full, English") << "members" << true << membersEn << membersLine;
        QTest::newRow("group full, Chinese") << "members" << false << membersZh << membersLine;
        QTest::newRow("no room for a channel, English") << "file" << true << fileEn << fileLine;
        QTest::newRow("no room for a channel, Chinese") << "file" << false << fileZh << fileLine;
        QTest::newRow("no room to rename the group's channel, English")
            << "rename" << true << fileEn << fileLine;
        QTest::newRow("no room to rename the group's channel, Chinese")
            << "rename" << false << fileZh << fileLine;
    }
    void lanSenderRefusalIsToldOncePerGroup() {
        QFETCH(QString, bound);
        QFETCH(bool, english);
        QFETCH(QString, paragraph);
        QFETCH(QString, consoleLine);
        OwnRoot root;
        AppServices& services = *root.services;
        SettingsStore& store = root.store;
        services.languageManager().setInterfaceLanguage(english ? Language::en : Language::zh);
        ChannelManager& channels = services.channelManager();
        // Peer and operator text as it is: markup and placeholders stay words.
        const QString first = QStringLiteral("FOH %2 <b>desk</b>");
        const QString second = QStringLiteral("Stage");
        QList<QUuid> firstMembers;
        QList<QUuid> secondMembers;
        if (bound == "channels") {
            QList<Channel> list;
            for (qsizetype i = 0; i < ChannelManager::kMaxChannels; ++i)
                list.append(makeChannel(QString::number(i)));
            QVERIFY(channels.setChannels(list));
        } else if (bound == "members") {
            while (firstMembers.size() < ChannelManager::kMaxGroupMembers) {
                firstMembers.append(QUuid::createUuid());
                secondMembers.append(QUuid::createUuid());
            }
        } else if (bound == "rename") {
            const Channel alice =
                makeChannel(QStringLiteral("Al"), QStringLiteral("lan-source:al"));
            const Channel bob = makeChannel(QStringLiteral("Bo"), QStringLiteral("lan-source:bo"));
            QVERIFY(channels.setChannels({alice, bob}));
            firstMembers.append(alice.id);
            secondMembers.append(bob.id);
        }
        const Group firstGroup = makeGroup(first, firstMembers);
        const Group secondGroup = makeGroup(second, secondMembers);
        QVERIFY(channels.setGroups({firstGroup, secondGroup}));
        if (bound == "file" || bound == "rename")
            QVERIFY(fillSettingsFile(store, StoredRecordList::kMaxFileBytes, 0));
        FakeAlertPresenter alerts;
        RefusalNotices notices(store, services.handlers(), services.languageManager());
        notices.setPresenter(&alerts);
        ConsoleCapture console;
        const auto postAll = [&] {
            for (const QString& sender :
                 {QStringLiteral("Caroline Longname"), QStringLiteral("Dave Longername")})
                root.rig.center.post(QStringLiteral("LANClientTextInput"), {},
                                     post(firstGroup, sender));
            root.rig.center.post(QStringLiteral("LANClientTextInput"), {},
                                 post(secondGroup, QStringLiteral("Caroline Longname")));
        };

        postAll();
        settle();
        QCOMPARE(services.messages().count(), 3);
        QCOMPARE(alerts.presented.size(), 1);
        const AlertPresenter::Alert alert = alerts.presented.first();
        QCOMPARE(alert.title, english ? QStringLiteral("LAN Sender's Channel Not Saved")
                                      : QStringLiteral("未保存局域网发送者的频道"));
        QCOMPARE(
            alert.message,
            QStringList({QString(paragraph).replace(QStringLiteral("{group}"), first),
                         QString(paragraph).replace(QStringLiteral("{group}"), second),
                         english ? QStringLiteral("Each group is told this once while Murmelot "
                                                  "runs.")
                                 : QStringLiteral("每个组在本次运行中只提示一次。")})
                .join(QStringLiteral("\n\n")));
        QCOMPARE(console.count(consoleLine), 2);
        QCOMPARE(console.count(first), 1);

        alerts.dismiss();
        postAll();
        settle();
        QCOMPARE(services.messages().count(), 6);
        QCOMPARE(alerts.presented.size(), 1);
        QCOMPARE(console.count(consoleLine), 2);
    }

    // LAN senders refused in more groups at once than one alert names: the first ten are named,
    // one paragraph each, and the rest are counted.
    void lanRefusalsPastTheNamedGroupsAreCounted_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("named");  // {group}: the group's name
        QTest::addColumn<QString>("more");
        QTest::newRow("English") << true << QStringLiteral("Group “{group}”: no channel was made")
                                 << QStringLiteral("The same happened in 2 more groups.");
        QTest::newRow("Chinese") << false << QStringLiteral("组“{group}”：频道已达")
                                 << QStringLiteral("另有 2 个组也是如此。");
    }
    void lanRefusalsPastTheNamedGroupsAreCounted() {
        QFETCH(bool, english);
        QFETCH(QString, named);
        QFETCH(QString, more);
        OwnRoot root;
        AppServices& services = *root.services;
        services.languageManager().setInterfaceLanguage(english ? Language::en : Language::zh);
        ChannelManager& channels = services.channelManager();
        QList<Channel> list;
        for (qsizetype i = 0; i < ChannelManager::kMaxChannels; ++i)
            list.append(makeChannel(QString::number(i)));
        QVERIFY(channels.setChannels(list));
        QList<Group> groups;
        for (int i = 1; i <= 12; ++i)
            groups.append(makeGroup(QStringLiteral("G%1").arg(i), {}));
        QVERIFY(channels.setGroups(groups));
        FakeAlertPresenter alerts;
        RefusalNotices notices(root.store, services.handlers(), services.languageManager());
        notices.setPresenter(&alerts);

        for (const Group& group : std::as_const(groups))
            root.rig.center.post(QStringLiteral("LANClientTextInput"), {},
                                 post(group, QStringLiteral("Alice")));
        settle();
        QCOMPARE(services.messages().count(), 12);
        QCOMPARE(alerts.presented.size(), 1);
        const QStringList paragraphs =
            alerts.presented.first().message.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 12);
        for (int i = 0; i < 10; ++i)
            QVERIFY2(paragraphs.at(i).startsWith(
                         QString(named).replace(QStringLiteral("{group}"), groups.at(i).name)),
                     qPrintable(paragraphs.at(i)));
        QCOMPARE(paragraphs.at(10), more);
        QVERIFY(!alerts.presented.first().message.contains(QStringLiteral("G11")));
        QVERIFY(!alerts.presented.first().message.contains(QStringLiteral("G12")));
    }
};

QTEST_MAIN(TestRefusalNotices)
#include "tst_refusal_notices.moc"
