// What the start could not load or will not keep is told in the first window, not only on
// the console, in the interface language, once per start: a settings file refused whole (where
// it was set aside, that the application runs on its defaults, that nothing was deleted), a
// stored list or record set aside (which, and where its bytes are), a settings file that
// cannot be read or written (this run's changes will not be kept). What the run refuses later
// where no editor says it is told over the same window, and so is a write at the quit that
// failed.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <atomic>
#include <limits>
#include <mutex>

#include "app/app_services.h"
#include "app/settings_file_notice.h"
#include "app/ui/app_menus.h"
#include "app/ui/application_windows.h"
#include "app/ui/desktop_alert_presenter.h"
#include "app/ui/main_window.h"
#include "app_test_rig.h"
#include "fake_alert_presenter.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_text.h"
#include "recognition/recognition_hotwords.h"
#include "settings_file_fill.h"
#include "stored_groups_text.h"
#include "transcript/transcript_settings.h"

// Makes the entry known to Qt's meta-type system, so that a list of entries can be a column of
// test data, as in eachParagraphSaysWhatWasLoaded_data().
Q_DECLARE_METATYPE(SettingsStore::SetAsideEntry)

// The composition root over `store`, its interface in English or Chinese.
AppServices& servicesOver(AppTestRig& rig, SettingsStore& store, bool english) {
    // The services are given the caller's store and not one of their own. The store therefore has
    // to outlive them, which is why the tests declare it before the rig and call rig.destroy()
    // before they end.
    AppServices& services = rig.build([&store](AppServices::Dependencies& d) { d.store = &store; });
    // Set explicitly, so that the expected texts do not hang on the language of the machine the
    // test runs on.
    services.languageManager().setInterfaceLanguage(
        english ? LanguageManager::InterfaceLanguage::en : LanguageManager::InterfaceLanguage::zh);
    return services;
}

// The tests work on two levels. Some prepare a file, build the services and windows over it and
// look at what a presenter was given. Others hand made-up findings straight to
// SettingsFileNotice::alert() and check only the wording, which lets them cover counts and
// combinations without writing a file for each.
class TestSettingsFileAlert : public QObject {
    Q_OBJECT

private slots:
    void refusedFileIsToldOnceInTheFirstWindow_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("english");
        // How the message has to begin: the reason the file was refused.
        QTest::addColumn<QString>("why");
        const QString tooLargeEn = QStringLiteral("The settings file is larger than 32 MiB.");
        const QString tooLargeZh = QStringLiteral("设置文件超过 32 MiB 上限。");
        const QString unreadableEn =
            QStringLiteral("The settings file is damaged or not a Murmelot settings file.");
        const QString unreadableZh = QStringLiteral("设置文件已损坏，或不是 Murmelot 的设置文件。");
        QTest::newRow("over the size bound, English")
            << QStringLiteral("oversized") << true << tooLargeEn;
        QTest::newRow("over the size bound, Chinese")
            << QStringLiteral("oversized") << false << tooLargeZh;
        QTest::newRow("unreadable, English") << QStringLiteral("garbage") << true << unreadableEn;
        QTest::newRow("unreadable, Chinese") << QStringLiteral("garbage") << false << unreadableZh;
        // Well-formed JSON of another format is explained with the same sentence as a file that
        // does not parse.
        QTest::newRow("unknown format, English")
            << QStringLiteral("foreign") << true << unreadableEn;
    }
    // Goes through a whole start: the store refuses the prepared file in its constructor, the
    // services are built over that store, and the first showMainWindow() has to present the one
    // alert.
    void refusedFileIsToldOnceInTheFirstWindow() {
        QFETCH(QString, file);
        QFETCH(bool, english);
        QFETCH(QString, why);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        {
            // The file object lives in a block of its own, so it is closed and its bytes are
            // written before the store opens the same path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Resizing gives a file one byte over the bound without writing its contents. The
            // other two cases are small and are refused for what they hold.
            if (file == QLatin1String("oversized"))
                QVERIFY(f.resize(SettingsStore::kMaxFileBytes + 1));
            else if (file == QLatin1String("garbage"))
                f.write("{ not json");
            else
                f.write(R"({"format":"another-program","values":{}})");
        }
        // Capturing starts before the store is made, because the line looked for is printed while
        // the store loads.
        ConsoleCapture console;
        SettingsStore store(path);
        // The aside name is the file's own name with an ending added, so the pattern finds the
        // copy and not settings.json itself.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.*")});
        QCOMPARE(aside.size(), 1);
        const QString asidePath = dir.filePath(aside.first());
        // The console line stays.
        QVERIFY(console.contains(QStringLiteral("已另存为 %1；本次以默认设置启动").arg(asidePath)));

        AppTestRig rig;
        AppServices& services = servicesOver(rig, store, english);
        FakeAlertPresenter alerts;
        {
            ApplicationWindows windows(services, &alerts);
            // Building the windows tells nothing; the alert waits for a main window to appear
            // over.
            QVERIFY(alerts.presented.isEmpty());
            windows.showMainWindow();
            QCOMPARE(alerts.presented.size(), 1);
            const AlertPresenter::Alert alert = alerts.presented.first();
            QCOMPARE(alert.title, english ? QStringLiteral("Settings Were Not Loaded")
                                          : QStringLiteral("未载入设置"));
            QVERIFY2(alert.message.startsWith(why), qPrintable(alert.message));
            // The path stands on a line of its own, hence the line break looked for on either
            // side.
            QVERIFY2(alert.message.contains(QLatin1Char('\n') + asidePath + QLatin1Char('\n')),
                     qPrintable(alert.message));
            QVERIFY2(alert.message.contains(english ? QStringLiteral("default settings")
                                                    : QStringLiteral("默认设置")),
                     qPrintable(alert.message));
            QVERIFY2(alert.message.contains(english ? QStringLiteral("Nothing was deleted")
                                                    : QStringLiteral("没有删除任何内容")),
                     qPrintable(alert.message));
            QCOMPARE(alert.buttonText, english ? QStringLiteral("OK") : QStringLiteral("确定"));

            // Once per start: not again when the main window is shown again.
            alerts.dismiss();
            windows.showMainWindow();
            windows.bringMainWindowToFront();
            QCOMPARE(alerts.presented.size(), 1);
        }
        // The windows went with the block above; now the services go, while the store they were
        // given still exists.
        rig.destroy();
    }

    // What the loaded lists set aside, and a file that cannot be read or written, are told in
    // the same alert, in the interface language, once per start.
    void startFindingsAreToldOnceInTheFirstWindow_data() {
        QTest::addColumn<QString>("finding");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        // {aside}: the file the bytes went to; {file}: the settings file.
        QTest::addColumn<QStringList>("paragraphs");
        // The test sets up its case from parts of these names, so their wording matters. "file
        // cannot be written, record" counts as unwritable by its beginning and as holding a record
        // by the word "record"; a renamed finding can land in another branch.
        const QString record = QStringLiteral("record over its bound");
        const QString list = QStringLiteral("unreadable list");
        const QString unreadable = QStringLiteral("file cannot be read");
        const QString unwritable = QStringLiteral("file cannot be written");
        const QString unwritableWithRecord = QStringLiteral("file cannot be written, record");
        const QString pastTheCount = QStringLiteral("records past the count");
        const QString bothBounds =
            QStringLiteral("a record over its bound, records past the count");
        const QString refusedTooLarge = QStringLiteral("file refused in place, too large");
        const QString refusedDamaged = QStringLiteral("file refused in place, damaged");
        // Used both where the record's data went to a file of its own and where it stayed in the
        // settings file: only the sentence after it differs.
        const QString recordEn = QStringLiteral(
            "Record 2 of the stored groups is larger than Murmelot accepts and was not loaded; "
            "the other groups were loaded. ");
        const QString recordZh =
            QStringLiteral("已保存的分组中第 2 条记录超出上限，未载入；其余分组已载入。");
        const QString unwritableEn = QStringLiteral(
            "The settings file cannot be written:\n{file}\n\nChanges made in this run will not "
            "be kept.");
        const QString unwritableZh =
            QStringLiteral("设置文件无法写入：\n{file}\n\n本次运行中的更改不会保存。");
        QTest::newRow("a record set aside, English")
            << record << true << QStringLiteral("Some Settings Were Not Loaded")
            << QStringList{recordEn +
                           QStringLiteral("The data of record 2 was set aside as:\n{aside}")};
        QTest::newRow("a record set aside, Chinese")
            << record << false << QStringLiteral("部分设置未载入")
            << QStringList{recordZh + QStringLiteral("第 2 条记录的数据已另存为：\n{aside}")};
        // The list holds three records more than the 10000 accepted, so the ones left out are
        // 10001 to 10003, named as a range.
        QTest::newRow("records past the count set aside, English")
            << pastTheCount << true << QStringLiteral("Some Settings Were Not Loaded")
            << QStringList{QStringLiteral(
                   "The stored groups are more than the 10000 Murmelot accepts: the first 10000 "
                   "were loaded, records 10001 to 10003 were not. The data of records 10001 to "
                   "10003 was set aside as:\n{aside}")};
        QTest::newRow("records past the count set aside, Chinese")
            << pastTheCount << false << QStringLiteral("部分设置未载入")
            << QStringList{QStringLiteral(
                   "已保存的分组超过上限 10000 条：前 10000 条已载入，第 10001 至 10003 条未载入。"
                   "第 10001 至 10003 条记录的数据已另存为：\n{aside}")};
        // Both bounds are broken in one list, and each gets a paragraph and a file of its own.
        // Each paragraph also allows for the other: the first limits "the other groups" to the
        // first 10000, the second leaves record 2 out of what was loaded.
        QTest::newRow("a record over its bound and records past the count, English")
            << bothBounds << true << QStringLiteral("Some Settings Were Not Loaded")
            << QStringList{
                   QStringLiteral("Record 2 of the stored groups is larger than Murmelot accepts "
                                  "and was not loaded; the other groups among the first 10000 "
                                  "were loaded. The data of record 2 was set aside as:\n{aside}"),
                   QStringLiteral("The stored groups are more than the 10000 Murmelot accepts: "
                                  "the first 10000 except record 2 were loaded, records 10001 to "
                                  "10003 were not. The data of records 10001 to 10003 was set "
                                  "aside as:\n{aside2}")};
        QTest::newRow("a record over its bound and records past the count, Chinese")
            << bothBounds << false << QStringLiteral("部分设置未载入")
            << QStringList{
                   QStringLiteral("已保存的分组中第 2 条记录超出上限，未载入；前 10000 "
                                  "条中其余分组已载入。第 2 条记录的数据已另存为：\n{aside}"),
                   QStringLiteral("已保存的分组超过上限 10000 条：前 10000 条中除第 2 "
                                  "条外均已载入，第 10001 至 10003 条未载入。第 10001 至 "
                                  "10003 条记录的数据已另存为：\n{aside2}")};
        QTest::newRow("a list set aside whole, English")
            << list << true << QStringLiteral("Some Settings Were Not Loaded")
            << QStringList{QStringLiteral("The stored keywords could not be read and were not "
                                          "loaded. Their data was set aside as:\n{aside}")};
        QTest::newRow("a list set aside whole, Chinese")
            << list << false << QStringLiteral("部分设置未载入")
            << QStringList{
                   QStringLiteral("已保存的关键词无法读取，未载入。数据已另存为：\n{aside}")};
        QTest::newRow("the file cannot be read, English")
            << unreadable << true << QStringLiteral("Settings Were Not Loaded")
            << QStringList{QStringLiteral(
                   "The settings file exists but could not be read:\n{file}\n\nMurmelot is "
                   "running with its default settings. The file was left as it is; changes made "
                   "in this run will not be kept.")};
        QTest::newRow("the file cannot be read, Chinese")
            << unreadable << false << QStringLiteral("未载入设置")
            << QStringList{QStringLiteral("设置文件存在，但无法读取：\n{file}\n\nMurmelot "
                                          "正以默认设置运行。该文件保持原样；本次运行中的更改不会"
                                          "保存。")};
        // The leading space separates this from the English reason put before it; the Chinese text
        // below needs none.
        const QString inPlaceEn = QStringLiteral(
            " It could not be set aside, so it was left as it is:\n{file}\n\nMurmelot is "
            "running with its default settings; changes made in this run will not be kept.");
        const QString inPlaceZh = QStringLiteral(
            "该文件无法另存，已保持原样：\n{file}\n\nMurmelot 正以默认设置运行；本次运行中的更改"
            "不会保存。");
        QTest::newRow("the file is too large and cannot be set aside, English")
            << refusedTooLarge << true << QStringLiteral("Settings Were Not Loaded")
            << QStringList{QStringLiteral("The settings file is larger than 32 MiB.") + inPlaceEn};
        QTest::newRow("the file is too large and cannot be set aside, Chinese")
            << refusedTooLarge << false << QStringLiteral("未载入设置")
            << QStringList{QStringLiteral("设置文件超过 32 MiB 上限。") + inPlaceZh};
        QTest::newRow("the file is damaged and cannot be set aside, English")
            << refusedDamaged << true << QStringLiteral("Settings Were Not Loaded")
            << QStringList{
                   QStringLiteral("The settings file is damaged or not a Murmelot settings file.") +
                   inPlaceEn};
        QTest::newRow("the file is damaged and cannot be set aside, Chinese")
            << refusedDamaged << false << QStringLiteral("未载入设置")
            << QStringList{QStringLiteral("设置文件已损坏，或不是 Murmelot 的设置文件。") +
                           inPlaceZh};
        QTest::newRow("the file cannot be written, English")
            << unwritable << true << QStringLiteral("Settings Cannot Be Saved")
            << QStringList{unwritableEn};
        QTest::newRow("the file cannot be written, Chinese")
            << unwritable << false << QStringLiteral("无法保存设置") << QStringList{unwritableZh};
        // With two findings in one alert, the title is that of what was not loaded, and the
        // paragraph about writing comes second. The record's data is not set aside here, so the
        // text says it stays in the settings file.
        QTest::newRow("the file cannot be written and keeps a record, English")
            << unwritableWithRecord << true << QStringLiteral("Some Settings Were Not Loaded")
            << QStringList{recordEn + QStringLiteral("The data of record 2 stays in the settings "
                                                     "file, untouched."),
                           unwritableEn};
        QTest::newRow("the file cannot be written and keeps a record, Chinese")
            << unwritableWithRecord << false << QStringLiteral("部分设置未载入")
            << QStringList{recordZh + QStringLiteral("第 2 条记录的数据仍原样留在设置文件中。"),
                           unwritableZh};
    }
    // Prepares a file for the finding, starts the application over it and compares the whole
    // message, with the real paths filled in, and not just parts of it.
    void startFindingsAreToldOnceInTheFirstWindow() {
        QFETCH(QString, finding);
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QStringList, paragraphs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A file that was read and refused whole cannot be set aside when the aside name, its
        // own with a time stamp added, is too long for the file system: that stops root too.
        const bool inPlace = finding.startsWith(QLatin1String("file refused in place"));
        // 235 characters still make a valid name where the limit is 255 bytes, but leave only 20
        // for what the aside name adds.
        const QString path = dir.filePath(inPlace ? QString(235, QLatin1Char('s'))
                                                  : QStringLiteral("settings.json"));
        const QString groupsKey = QStringLiteral("com.murmelot.groups");
        // Stays empty where no stored list is damaged, and the check of the set-aside files below
        // is then skipped.
        QString asideKey;
        if (finding == QLatin1String("file cannot be read")) {
            QVERIFY(QDir().mkpath(path));  // a folder where the file should be
        } else if (inPlace) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The two reasons for which a file is refused whole, told apart by the end of the
            // finding's name.
            if (finding.endsWith(QLatin1String("too large")))
                QVERIFY(f.resize(SettingsStore::kMaxFileBytes + 1));
            else
                f.write("{ not json");
        } else if (finding.startsWith(QLatin1String("records past the count")) ||
                   finding.startsWith(QLatin1String("a record over its bound, records past"))) {
            // This branch has to come before the general one for "record" below, since both of its
            // names contain that word too.
            const bool bothBounds = finding.startsWith(QLatin1String("a record"));
            asideKey = groupsKey;
            QJsonArray groups;
            // Three groups past the bound become records 10001 to 10003. Index 1 is record 2 in
            // the alert, as the alert counts from one; its inner loop runs up to and including the
            // bound, which makes one member too many.
            for (qsizetype i = 0; i < ChannelManager::kMaxGroups + 3; ++i) {
                // The second of them lists one id more than a group may.
                QJsonArray members;
                for (qsizetype m = 0; bothBounds && i == 1 && m <= ChannelManager::kMaxGroupMembers;
                     ++m)
                    members.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
                groups.append(QJsonObject{
                    {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), QString::number(i)},
                    {QStringLiteral("channelIds"), members},
                    {QStringLiteral("isActive"), true}});
            }
            // Written through a store, so the file has the format the program expects. This store
            // ends with the block, before the one under test opens the same path.
            SettingsStore seed(path);
            seed.setValue(groupsKey, QJsonDocument(groups).toJson(QJsonDocument::Compact));
        } else {
            SettingsStore seed(path);
            // In the stored groups it is the second that goes over its bound, which is why the
            // expected texts speak of record 2.
            if (finding.contains(QLatin1String("record"))) {
                asideKey = groupsKey;
                seed.setValue(groupsKey, storedGroupsText({1, 10001}));
            } else if (finding == QLatin1String("unreadable list")) {
                // Only the value under this key is damaged. The file itself is well formed and
                // loads, so one list is set aside and not the whole file.
                asideKey = QStringLiteral("com.murmelot.keywords");
                seed.setValue(asideKey, QByteArray("[{ not json"));
            }
        }
        SettingsStore store(path);
        // The check reports a reason why the file cannot be replaced, so the case does not depend
        // on file permissions, which would not stop root. It is set before the services are built,
        // so the loading of the lists already meets it.
        if (finding.startsWith(QLatin1String("file cannot be written")))
            store.setReplaceCheck([](const QString&) { return QStringLiteral("只读"); });

        AppTestRig rig;
        AppServices& services = servicesOver(rig, store, english);
        QStringList asidePaths;  // in the order they were written
        // The store has to be in the state the case is about: refused, not set aside, and closed
        // to changes.
        if (inPlace)
            QVERIFY(store.isReadOnly() && !store.setAsideFile());
        // An unwritable file is left out here: its data stays where it is and no aside file is
        // expected.
        if (!asideKey.isEmpty() && !finding.contains(QLatin1String("written"))) {
            for (const SettingsStore::SetAsideEntry& entry : store.setAsideEntries())
                asidePaths.append(entry.file);
            // The files on disk are counted as well as the store's own entries, so an entry whose
            // file was never made is noticed.
            const QStringList aside =
                QDir(dir.path())
                    .entryList({QStringLiteral("settings.json.%1.unreadable-*").arg(asideKey)});
            QCOMPARE(aside.size(), asidePaths.size());
            QVERIFY(!asidePaths.isEmpty());
        }
        FakeAlertPresenter alerts;
        {
            ApplicationWindows windows(services, &alerts);
            QVERIFY(alerts.presented.isEmpty());
            windows.showMainWindow();
            QCOMPARE(alerts.presented.size(), 1);
            const AlertPresenter::Alert alert = alerts.presented.first();
            QCOMPARE(alert.title, title);
            // The paragraph is copied because replace() changes it in place. "{aside}" with its
            // closing brace does not occur in "{aside2}", so the first replacement leaves the
            // second mark intact. value() gives an empty string where a case has fewer files.
            QStringList expected;
            for (QString paragraph : paragraphs)
                expected.append(paragraph.replace(QStringLiteral("{aside}"), asidePaths.value(0))
                                    .replace(QStringLiteral("{aside2}"), asidePaths.value(1))
                                    .replace(QStringLiteral("{file}"), path));
            QCOMPARE(alert.message, expected.join(QStringLiteral("\n\n")));
            QCOMPARE(alert.buttonText, english ? QStringLiteral("OK") : QStringLiteral("确定"));

            alerts.dismiss();
            windows.showMainWindow();
            windows.bringMainWindowToFront();
            QCOMPARE(alerts.presented.size(), 1);
            // Nor by what tells the run's refusals: what the start found is in this alert.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
            // The events queued until now have been delivered, so a second alert waiting among
            // them would be counted here.
            QCOMPARE(alerts.presented.size(), 1);
        }
        rig.destroy();
    }

    // What the run refuses where no editor says it (a setting the file has no room for, a
    // LAN sender given no channel, a write that failed) appears over the main window as an
    // alert in the interface language, the peer's text in it as plain text.
    void runRefusalsAreToldOverTheMainWindow_data() {
        // Names the way the refusal is brought about: a single setting, a LAN sender's new channel
        // or a failing write.
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("opening");  // how the message begins
        QTest::newRow("a setting, English") << "setting" << true << "Change Not Saved"
                                            << "The change to “Sidebar Width” was not saved";
        QTest::newRow("a setting, Chinese") << "setting" << false << "未保存更改"
                                            << "“侧边栏宽度”的更改未保存";
        // The group's name holds markup and a placeholder. Both have to appear as they were typed:
        // the tags not taken as formatting, and "%1" not replaced by another part of the message.
        QTest::newRow("a LAN sender, English")
            << "lan" << true << "LAN Sender's Channel Not Saved"
            << "Group “<b>FOH</b> %1”: the settings file has no room";
        QTest::newRow("a LAN sender, Chinese") << "lan" << false << "未保存局域网发送者的频道"
                                               << "组“<b>FOH</b> %1”：设置文件已无空间";
        QTest::newRow("a write, English") << "write" << true << "Settings Not Saved"
                                          << "The settings file could not be written:";
        QTest::newRow("a write, Chinese") << "write" << false << "设置未保存"
                                          << "设置文件无法写入：";
    }
    // Uses the real presenter and looks for the message box among the main window's children, so
    // parent, texts, text format, button and closing are checked as the operator meets them.
    void runRefusalsAreToldOverTheMainWindow() {
        QFETCH(QString, refused);
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QString, opening);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Changes after the first are written when the case flushes: the entry that fills the
        // file is removed before the store goes, and never encoded for a write no one reads.
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")), nullptr,
                            std::chrono::hours(1));
        // Shared with the write function, which the store keeps, so the flag lives as long as that
        // function does. It is atomic because it is set here while a write may be under way on
        // another thread.
        const auto failing = std::make_shared<std::atomic<bool>>(false);
        // Stands in for the write to disk: no value means success, a text is the reason for the
        // failure. No case here needs a disk that is really full.
        store.setFileWrite([failing](const QString&, const QByteArray&) -> std::optional<QString> {
            if (*failing)
                return QStringLiteral("No space left on device");
            return std::nullopt;
        });
        AppTestRig rig;
        AppServices& services = servicesOver(rig, store, english);
        // Sharing and text input are both on, as the "lan" case has a network client send text to
        // this group.
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("<b>FOH</b> %1");
        group.lanShareEnabled = true;
        group.lanTextInputEnabled = true;
        // addGroup() returns something only when it refuses the group, so an empty answer means it
        // was stored.
        QVERIFY(!services.channelManager().addGroup(group));
        {
            // As the program presents them: over the main window.
            QPointer<QWidget> main;
            // The presenter asks for its parent through a function, because the main window does
            // not exist yet when it is made. The QPointer becomes null if the window goes, so no
            // dead pointer is handed out.
            DesktopAlertPresenter alerts([&main] { return main.data(); });
            ApplicationWindows windows(services, &alerts);
            // Connected before the window is shown: the signal comes when the window is created,
            // and a later connection would miss it.
            connect(&windows, &ApplicationWindows::mainWindowCreated, this,
                    [&main](MainWindow* window) { main = window; });
            windows.showMainWindow();
            QVERIFY(main != nullptr);
            // Nothing is open before the refusal, so the box found below comes from it.
            QVERIFY(main->findChildren<QMessageBox*>().isEmpty());

            // Each branch ends with one change that cannot be kept. In the first two the file is
            // full, so the change itself is refused; in the third it is accepted and the write of
            // it fails.
            if (refused == "setting") {
                QVERIFY(fillSettingsFile(store, SettingsStore::kMaxFileBytes, 0));
                // Longer than the width the shown window stored.
                TranscriptSettings::kSidebarWidth.write(store, 333.25);
            } else if (refused == "lan") {
                // Filled to the bound that stored record lists go by, not the one for the whole
                // file, because a new channel is added to such a list.
                QVERIFY(fillSettingsFile(store, StoredRecordList::kMaxFileBytes, 0));
                // Posted on the rig's notification centre in place of a network client. The sender
                // has no channel yet, so one would have to be stored for it.
                rig.center.post(
                    QStringLiteral("LANClientTextInput"), {},
                    {{"groupId", uuidString(group.id)}, {"text", "cue"}, {"senderName", "Alice"}});
            } else {
                *failing = true;
                // The change is accepted, as there is room for it; flush() then brings on the
                // write, which fails without waiting for the store's hour.
                QVERIFY(store.setValue(QStringLiteral("Murmelot.test.n"), 1));
                store.flush();
            }

            QMessageBox* box = nullptr;
            // The refusal reaches the window through the event loop, so the test keeps events
            // running until a box is visible, or gives up after 20 seconds.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QList<QMessageBox*> boxes = main->findChildren<QMessageBox*>();
                    box = boxes.isEmpty() ? nullptr : boxes.first();
                    return box != nullptr && box->isVisible();
                },
                20000));
            // One refusal, one box: a second would mean the same thing was told twice.
            QCOMPARE(main->findChildren<QMessageBox*>().size(), 1);
            QCOMPARE(box->windowTitle(), title);
            QCOMPARE(box->text(), title);
            QCOMPARE(box->accessibleName(), title);
            QVERIFY2(box->informativeText().startsWith(opening),
                     qPrintable(box->informativeText()));
            // With automatic detection, a label would take the tags in the group's name as
            // formatting. Labels without text, such as one holding the icon, have nothing to
            // interpret.
            for (QLabel* label : box->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    QCOMPARE(label->textFormat(), Qt::PlainText);
            const QList<QAbstractButton*> buttons = box->buttons();
            QCOMPARE(buttons.size(), 1);
            const QString ok = english ? QStringLiteral("OK") : QStringLiteral("确定");
            QCOMPARE(buttons.first()->text(), ok);
            QCOMPARE(buttons.first()->accessibleName(), ok);
            // A click closes the box, but it may be deleted only later through the event loop,
            // hence the wait for it to leave the window's children.
            buttons.first()->click();
            QTRY_VERIFY_WITH_TIMEOUT(main->findChildren<QMessageBox*>().isEmpty(), 20000);
        }
        // The services go before the filling entry is removed, so nothing of theirs reacts to the
        // change.
        rig.destroy();
        store.remove(QStringLiteral("filler"));
    }

    // The records an alert names are listed in full up to ten, the last after "and"; more are
    // summed up after the tenth.
    void recordsAreNamedInFull_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("english");
        // The naming as it opens the English message. The last three characters, " of", are cut
        // off again where the test builds the sentence about the data.
        QTest::addColumn<QString>("named");
        QTest::newRow("one, English") << 1 << true << QStringLiteral("Record 1 of");
        QTest::newRow("two, English") << 2 << true << QStringLiteral("Records 1 and 2 of");
        QTest::newRow("nine, English")
            << 9 << true << QStringLiteral("Records 1, 2, 3, 4, 5, 6, 7, 8 and 9 of");
        QTest::newRow("ten, English")
            << 10 << true << QStringLiteral("Records 1, 2, 3, 4, 5, 6, 7, 8, 9 and 10 of");
        // Eleven is the first count that is summed up. English gives the remainder, "and 1 more";
        // Chinese gives the total after the tenth, 11.
        QTest::newRow("eleven, English")
            << 11 << true << QStringLiteral("Records 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 1 more of");
        QTest::newRow("nine, Chinese")
            << 9 << false << QStringLiteral("第 1、2、3、4、5、6、7、8、9 条");
        QTest::newRow("ten, Chinese")
            << 10 << false << QStringLiteral("第 1、2、3、4、5、6、7、8、9、10 条");
        QTest::newRow("eleven, Chinese")
            << 11 << false << QStringLiteral("第 1、2、3、4、5、6、7、8、9、10 等 11 条");
    }
    void recordsAreNamedInFull() {
        QFETCH(int, count);
        QFETCH(bool, english);
        QFETCH(QString, named);
        // Findings made by hand: no store and no file take part, and the path is only text for the
        // message.
        SettingsFileNotice::Findings findings;
        findings.filePath = QStringLiteral("/home/operator/.config/Murmelot/settings.json");
        SettingsStore::SetAsideEntry entry;
        entry.key = QStringLiteral("com.murmelot.groups");
        // Records are held counting from zero and told counting from one, so index 0 appears as
        // "Record 1".
        for (int i = 0; i < count; ++i)
            entry.records.append(i);
        entry.reason = SettingsStore::SetAsideEntry::Reason::overBound;
        entry.file = findings.filePath + QStringLiteral(".com.murmelot.groups.unreadable-1");
        findings.setAside = {entry};
        const std::optional<AlertPresenter::Alert> alert =
            SettingsFileNotice::alert(findings, english);
        QVERIFY(alert);
        // Where the records are named: what was not loaded, and whose data went where.
        const QString data = english ? QStringLiteral("The data of ") + named.first(1).toLower() +
                                           named.sliced(1).chopped(3)
                                     : named + QStringLiteral("记录的数据");
        // In English the sentence begins with the records, in Chinese with the list they belong
        // to.
        QVERIFY2(
            alert->message.startsWith(english ? named : QStringLiteral("已保存的分组中") + named),
            qPrintable(alert->message));
        // For "Records 1 and 2 of" the first letter is made small and " of" is dropped, which
        // gives "The data of records 1 and 2". The same list of numbers thus has to appear a
        // second time, in the sentence about where the data went.
        QVERIFY2(alert->message.contains(data + (english ? QStringLiteral(" was set aside as:\n")
                                                         : QStringLiteral("已另存为：\n"))),
                 qPrintable(alert->message));
    }

    // Settings of their own that a damaged file held (any number of them) are told in one
    // paragraph per place their data went: ten keys named, the others counted, each key cut to a
    // bounded length; so the first window's notice costs the same for ten thousand as for ten.
    void settingsOfTheirOwnAreToldInOneParagraph_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("said");
        // The extra entry the test adds has its data elsewhere and so is not part of this count of
        // 2.
        QTest::newRow("two, English")
            << 2 << true
            << QStringLiteral(
                   "2 stored settings could not be read and were not loaded (“k0”, "
                   "“k1”); the other settings were loaded. Their data was set aside "
                   "as:\n");
        // Ten keys are named, k0 to k9, and the eleventh becomes "1 more".
        QTest::newRow("eleven, English")
            << 11 << true
            << QStringLiteral(
                   "(“k0”, “k1”, “k2”, “k3”, “k4”, “k5”, “k6”, “k7”, “k8”, “k9” and 1 "
                   "more)");
        QTest::newRow("ten thousand, English")
            << 10000 << true
            << QStringLiteral("10000 stored settings could not be read and were not loaded");
        QTest::newRow("two, Chinese")
            << 2 << false
            << QStringLiteral(
                   "已保存的设置“k0”、“k1”无法读取，未载入；其余设置已载入。数据已另存为：\n");
        // The Chinese text gives the total, 10000, after the tenth key and not the number left
        // over.
        QTest::newRow("ten thousand, Chinese")
            << 10000 << false
            << QStringLiteral("“k8”、“k9” 等 10000 项无法读取，未载入；其余设置已载入。");
    }
    void settingsOfTheirOwnAreToldInOneParagraph() {
        QFETCH(int, count);
        QFETCH(bool, english);
        QFETCH(QString, said);
        SettingsFileNotice::Findings findings;
        findings.filePath = QStringLiteral("/home/operator/.config/Murmelot/settings.json");
        // One file for all the numbered entries: sharing it is what puts them into one paragraph.
        const QString aside = findings.filePath + QStringLiteral(".unreadable-entries-1");
        for (int i = 0; i < count; ++i)
            findings.setAside.append({QStringLiteral("k%1").arg(i),
                                      {},
                                      SettingsStore::SetAsideEntry::Reason::unreadable,
                                      aside,
                                      {}});
        // One more entry, with an overlong key and no aside file. With a place of its own it gets
        // a paragraph of its own, in which the cutting of the key shows.
        findings.setAside.append({QString(300, QLatin1Char('x')),
                                  {},
                                  SettingsStore::SetAsideEntry::Reason::unreadable,
                                  {},
                                  {}});
        const std::optional<AlertPresenter::Alert> alert =
            SettingsFileNotice::alert(findings, english);
        QVERIFY(alert);
        QVERIFY2(alert->message.contains(said), qPrintable(alert->message));
        // However many entries point to the file, its path is told once.
        QCOMPARE(alert->message.count(aside), 1);
        // The same limit holds for two entries and for ten thousand, so the length does not grow
        // with their number.
        QVERIFY2(alert->message.size() < 2000, qPrintable(alert->message));
        // Together these two pin the cut exactly: a run of 80 characters of the key is there, a
        // run of 81 is not.
        QVERIFY(!alert->message.contains(QString(81, QLatin1Char('x'))));
        QVERIFY(alert->message.contains(QString(80, QLatin1Char('x'))));
    }

    // The records past the count are named with the verb their number takes, in English and
    // in Chinese.
    void recordsPastTheCountAreNamed_data() {
        // How many records the stored list has beyond the accepted number.
        QTest::addColumn<int>("excess");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("said");
        QTest::newRow("one, English")
            << 1 << true << QStringLiteral("the first 10000 were loaded, record 10001 was not.");
        // Two records are joined by "and"; from three on a range is used, as the next row shows.
        QTest::newRow("two, English") << 2 << true
                                      << QStringLiteral(
                                             "the first 10000 were loaded, records "
                                             "10001 and 10002 were not.");
        QTest::newRow("three, English") << 3 << true
                                        << QStringLiteral(
                                               "the first 10000 were loaded, records "
                                               "10001 to 10003 were not.");
        QTest::newRow("one, Chinese")
            << 1 << false << QStringLiteral("前 10000 条已载入，第 10001 条未载入。");
        QTest::newRow("two, Chinese")
            << 2 << false << QStringLiteral("前 10000 条已载入，第 10001、10002 条未载入。");
    }
    void recordsPastTheCountAreNamed() {
        QFETCH(int, excess);
        QFETCH(bool, english);
        QFETCH(QString, said);
        SettingsFileNotice::Findings findings;
        findings.filePath = QStringLiteral("/home/operator/.config/Murmelot/settings.json");
        // No single records are listed. The numbers follow from the last two values, the bound and
        // the excess: 10000 and 3 give 10001 to 10003.
        findings.setAside = {{QStringLiteral("com.murmelot.groups"),
                              {},
                              SettingsStore::SetAsideEntry::Reason::overCount,
                              findings.filePath + QStringLiteral(".aside"),
                              {},
                              ChannelManager::kMaxGroups,
                              excess}};
        const std::optional<AlertPresenter::Alert> alert =
            SettingsFileNotice::alert(findings, english);
        QVERIFY(alert);
        QVERIFY2(alert->message.contains(said), qPrintable(alert->message));
    }

    // Each paragraph says what was loaded of its list, whatever else the start set aside of the
    // same list, and where the data went; an entry of the settings file that is not a list is
    // named as the setting it is.
    void eachParagraphSaysWhatWasLoaded_data() {
        using Entry = SettingsStore::SetAsideEntry;
        using Reason = SettingsStore::SetAsideEntry::Reason;
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("paragraphs");
        // Taken from the manager's own setting, so the test follows if the key changes.
        const QString gestures = GestureMessageManager::kCustomGestures.key();
        const QString groups = QStringLiteral("com.murmelot.groups");
        // The records in these entries count from zero: 1 is told as record 2, 0 and 3 as records
        // 1 and 4, and 4 as record 5. The paths are short marks that show which paragraph belongs
        // to which entry.
        const Entry unreadableGesture{gestures, {1}, Reason::unreadable, QStringLiteral("/g1"), {}};
        const Entry bigGesture{gestures, {0, 3}, Reason::overBound, QStringLiteral("/g2"), {}};
        const Entry bigGroup{groups, {4}, Reason::overBound, QStringLiteral("/a"), {}};
        // Unreadable without any record listed means that the rest of the list could not be read
        // as a whole.
        const Entry restOfGroups{groups, {}, Reason::unreadable, QStringLiteral("/b"), {}};
        // The bound of 10000 and an excess of 2 make this records 10001 and 10002.
        const Entry pastTheCount{groups, {}, Reason::overCount, QStringLiteral("/c"), {}, 10000, 2};
        QTest::newRow("a gesture that cannot be read, English")
            << QList<Entry>{unreadableGesture} << true
            << QStringList{QStringLiteral(
                   "Record 2 of the stored custom gestures could not be read and was not loaded; "
                   "the other custom gestures were loaded. The data of record 2 was set aside "
                   "as:\n/g1")};
        QTest::newRow("a gesture that cannot be read, Chinese")
            << QList<Entry>{unreadableGesture} << false
            << QStringList{
                   QStringLiteral("已保存的自定义手势中第 2 条记录无法读取，未载入；其余自定义"
                                  "手势已载入。第 2 条记录的数据已另存为：\n/g1")};
        // Two entries for the same list. Each paragraph says the others were loaded except those
        // the other paragraph is about; without that exception each would claim that the other's
        // records were loaded.
        QTest::newRow("gestures over their bounds and one that cannot be read, English")
            << QList<Entry>{bigGesture, unreadableGesture} << true
            << QStringList{
                   QStringLiteral("Records 1 and 4 of the stored custom gestures are larger than "
                                  "Murmelot accepts and were not loaded; the other custom "
                                  "gestures, except record 2, were loaded. The data of records 1 "
                                  "and 4 was set aside as:\n/g2"),
                   QStringLiteral("Record 2 of the stored custom gestures could not be read and "
                                  "was not loaded; the other custom gestures, except records 1 "
                                  "and 4, were loaded. The data of record 2 was set aside "
                                  "as:\n/g1")};
        QTest::newRow("gestures over their bounds and one that cannot be read, Chinese")
            << QList<Entry>{bigGesture, unreadableGesture} << false
            << QStringList{
                   QStringLiteral("已保存的自定义手势中第 1、4 条记录超出上限，未载入；除第 "
                                  "2 条外，其余自定义手势已载入。第 1、4 "
                                  "条记录的数据已另存为：\n/g2"),
                   QStringLiteral("已保存的自定义手势中第 2 条记录无法读取，未载入；除第 "
                                  "1、4 条外，其余自定义手势已载入。第 2 "
                                  "条记录的数据已另存为：\n/g1")};
        // As the rest of the list could not be read, nothing of it was loaded, and the first two
        // paragraphs leave out their usual words about what was. The paragraphs follow the order
        // of the entries: /a, /c, /b.
        QTest::newRow("a group over its bound, the rest unreadable, past the count, English")
            << QList<Entry>{bigGroup, pastTheCount, restOfGroups} << true
            << QStringList{
                   QStringLiteral("Record 5 of the stored groups is larger than Murmelot accepts "
                                  "and was not loaded. The data of record 5 was set aside as:\n/a"),
                   QStringLiteral("The stored groups are more than the 10000 Murmelot accepts: "
                                  "records 10001 and 10002 were not loaded. The data of records "
                                  "10001 and 10002 was set aside as:\n/c"),
                   QStringLiteral("The stored groups could not be read and were not loaded. "
                                  "Their data was set aside as:\n/b")};
        QTest::newRow("a group over its bound, the rest unreadable, past the count, Chinese")
            << QList<Entry>{bigGroup, pastTheCount, restOfGroups} << false
            << QStringList{QStringLiteral("已保存的分组中第 5 条记录超出上限，未载入。第 5 "
                                          "条记录的数据已另存为：\n/a"),
                           QStringLiteral("已保存的分组超过上限 10000 条：第 10001、10002 "
                                          "条未载入。第 10001、10002 条记录的数据已另存为：\n/c"),
                           QStringLiteral("已保存的分组无法读取，未载入。数据已另存为：\n/b")};
        // This key belongs to no list with a name of its own, so the message quotes the key.
        const Entry setting{
            QStringLiteral("Murmelot.gateLevel"), {}, Reason::unreadable, QStringLiteral("/s"), {}};
        QTest::newRow("a setting that cannot be read, English")
            << QList<Entry>{setting} << true
            << QStringList{QStringLiteral(
                   "The stored setting “Murmelot.gateLevel” could not be read and was not "
                   "loaded; the other settings were loaded. Its data was set aside as:\n/s")};
        QTest::newRow("a setting that cannot be read, Chinese")
            << QList<Entry>{setting} << false
            << QStringList{QStringLiteral("已保存的设置“Murmelot.gateLevel”无法读取，未载入；"
                                          "其余设置已载入。数据已另存为：\n/s")};
        // The bound comes from the constant, and 4 past it gives records 1001 to 1004 after the
        // 1000 kept.
        const Entry hotwords{kUserHotwords.key(), {}, Reason::overCount, QStringLiteral("/h"), {},
                             kMaxUserHotwords,    4};
        QTest::newRow("user hotwords past the count, English")
            << QList<Entry>{hotwords} << true
            << QStringList{QStringLiteral(
                   "The stored user hotwords are more than the 1000 Murmelot accepts: the first "
                   "1000 were loaded, records 1001 to 1004 were not. The data of records 1001 to "
                   "1004 was set aside as:\n/h")};
        QTest::newRow("user hotwords past the count, Chinese")
            << QList<Entry>{hotwords} << false
            << QStringList{
                   QStringLiteral("已保存的自定义热词超过上限 1000 条：前 1000 条已载入，第 "
                                  "1001 至 1004 条未载入。第 1001 至 1004 "
                                  "条记录的数据已另存为：\n/h")};
    }
    void eachParagraphSaysWhatWasLoaded() {
        QFETCH(QList<SettingsStore::SetAsideEntry>, entries);
        QFETCH(bool, english);
        QFETCH(QStringList, paragraphs);
        SettingsFileNotice::Findings findings;
        // This path is in none of the expected texts, since each entry here names a file its data
        // went to.
        findings.filePath = QStringLiteral("/settings.json");
        findings.setAside = entries;
        const std::optional<AlertPresenter::Alert> alert =
            SettingsFileNotice::alert(findings, english);
        QVERIFY(alert);
        // Compared whole, so an extra paragraph, a missing one or a changed order fails too. A
        // blank line separates the paragraphs.
        QCOMPARE(alert->message, paragraphs.join(QStringLiteral("\n\n")));
    }

    // The write at the quit failing loses the run's unsaved changes: it is told before the
    // application ends, in the interface language, naming the file. A quit the operator asked
    // for (the Quit command, the last window closed) shows an alert and ends once it is
    // dismissed; one a signal asked for says it on the console and ends. A quit whose write
    // succeeds tells nothing, and the change that waited for its turn is in the file.
    void quitTellsAFailedWriteBeforeItEnds_data() {
        // How the quit is asked for. It decides between an alert that waits for the operator and a
        // line on the console.
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("told");  // the alert's title, or how the console line begins
        // The file's path follows straight after this text, so the test looks for the two joined.
        const QString lineEn =
            QStringLiteral("❌ The settings file could not be written as Murmelot quits: ");
        const QString lineZh = QStringLiteral("❌ Murmelot 退出时设置文件无法写入：");
        QTest::newRow("Quit command, English") << "menu" << true << true << "Settings Not Saved";
        QTest::newRow("Quit command, Chinese") << "menu" << true << false << "设置未保存";
        QTest::newRow("last window closed, English")
            << "close" << true << true << "Settings Not Saved";
        QTest::newRow("signal, English") << "signal" << true << true << lineEn;
        QTest::newRow("signal, Chinese") << "signal" << true << false << lineZh;
        // Nothing is expected to be told when the write succeeds, hence the empty text.
        QTest::newRow("Quit command, written") << "menu" << false << true << QString();
        QTest::newRow("signal, written") << "signal" << false << false << QString();
    }
    // The order of steps matters: a first write that succeeds, then the switch to failing, then
    // one change, then the quit. The only write that can fail or carry the change is then the one
    // made at the quit.
    void quitTellsAFailedWriteBeforeItEnds() {
        QFETCH(QString, request);
        QFETCH(bool, failing);
        QFETCH(bool, english);
        QFETCH(QString, told);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // A change after the first waits an hour for its turn: only the quit writes it.
        SettingsStore store(path, nullptr, std::chrono::hours(1));
        // What the write function and the test share. The flag is atomic and the bytes are guarded
        // by the mutex, because a write may run on another thread than the test.
        struct Disk {
            std::atomic<bool> failing{false};
            std::mutex mutex;
            QByteArray written;  // the last bytes a write that succeeded was given
        };
        // Held by the write function as well, so it stays valid for as long as the store can still
        // write.
        const auto disk = std::make_shared<Disk>();
        store.setFileWrite(
            [disk](const QString&, const QByteArray& bytes) -> std::optional<QString> {
                if (disk->failing)
                    return QStringLiteral("No space left on device");
                const std::lock_guard lock(disk->mutex);
                disk->written = bytes;
                return std::nullopt;
            });
        AppTestRig rig;
        AppServices& services = servicesOver(rig, store, english);
        const QString key = QStringLiteral("Murmelot.test.changedBeforeTheQuit");
        FakeAlertPresenter alerts;
        ConsoleCapture console;
        {
            ApplicationWindows windows(services, &alerts);
            MainWindow* main = windows.showMainWindow();
            QVERIFY(alerts.presented.isEmpty());
            // Uses up the store's immediate first write, so that the change below has to wait. The
            // bytes kept from it cannot hold the key, which is not set yet.
            QVERIFY(store.flush());
            disk->failing = failing;
            QVERIFY(store.setValue(key, 7));
            // Set up before the quit is asked for, so that an early signal would be counted as
            // well.
            QSignalSpy finished(&windows, &ApplicationWindows::quitFinished);
            if (request == QLatin1String("menu"))
                windows.menus().quitAction()->trigger();
            else if (request == QLatin1String("close"))
                main->close();
            else
                windows.quit(ApplicationWindows::QuitRequest::bySignal);
            // The quit has begun in all three ways, including the closing of the last window, but
            // need not be finished yet.
            QVERIFY(windows.isQuitting());
            // The usage report waits at most 2 s on the clock; the fake clock moves on demand.
            rig.clock.advance(std::chrono::milliseconds(AppServices::kQuitReportWaitMs));
            if (failing && request != QLatin1String("signal")) {
                // Looks at the alerts still open, as this one has to stay until it is dismissed.
                QTRY_COMPARE_WITH_TIMEOUT(alerts.open().size(), 1, 20000);
                const AlertPresenter::Alert alert = alerts.open().first();
                QCOMPARE(alert.title, told);
                QVERIFY2(alert.message.contains(QLatin1Char('\n') + path + QLatin1Char('\n')),
                         qPrintable(alert.message));
                // The button says what it does: dismissing this alert ends the application, so it
                // is not the usual "OK".
                QCOMPARE(alert.buttonText,
                         english ? QStringLiteral("Quit") : QStringLiteral("退出"));
                // The application stays until the operator has read it.
                QCoreApplication::processEvents();
                QCOMPARE(finished.count(), 0);
                // The quit goes on from the dismissal itself, so the signal is expected without
                // waiting for the event loop.
                alerts.dismiss();
                QCOMPARE(finished.count(), 1);
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
                // The line has to appear exactly once and name the file. No alert is expected on
                // this path, as a signal's quit must not wait for an answer.
                if (failing)
                    QVERIFY2(console.count(told + path) == 1,
                             qPrintable(console.lines().join('\n')));
            }
            // Told once: the failure the store announces is not told again over the windows.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
            // One alert for a failed write the operator's own quit ran into, none for a signal or
            // a successful write.
            QCOMPARE(alerts.presented.size(),
                     failing && request != QLatin1String("signal") ? 1 : 0);
            if (!failing) {
                // Both languages are looked for, whichever one the row uses, so a line in the
                // wrong one is noticed too.
                QVERIFY(!console.contains(QStringLiteral("quits: ")));
                QVERIFY(!console.contains(QStringLiteral("退出时设置文件无法写入")));
                // The bytes are read under the same mutex the write function takes.
                const std::lock_guard lock(disk->mutex);
                // The key in the last bytes written shows that the quit made the write, not the
                // flush before the change.
                QVERIFY2(disk->written.contains(key.toUtf8()), disk->written.constData());
            }
        }
        rig.destroy();
    }

    // A start that loaded its file, or found none, tells nothing.
    void loadedFileIsNotTold() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder is empty, so this store starts without a file.
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        AppTestRig rig;
        // Built without setting a language, since no text is compared.
        AppServices& services =
            rig.build([&store](AppServices::Dependencies& d) { d.store = &store; });
        FakeAlertPresenter alerts;
        {
            ApplicationWindows windows(services, &alerts);
            windows.showMainWindow();
            QVERIFY(alerts.presented.isEmpty());
        }
        rig.destroy();
    }
};

// Makes a full QApplication, which the windows and message boxes need.
QTEST_MAIN(TestSettingsFileAlert)
#include "tst_settings_file_alert.moc"
