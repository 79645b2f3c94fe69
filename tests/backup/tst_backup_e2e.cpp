/*
 * Drives one long scenario in which each step builds on the one before, all through a single page
 * over one Rig. The lists are noted after the setup, and the restore is then judged in two ways:
 * by a second backup that must equal the first, and by new managers that read the settings file
 * again. Alerts are dismissed along the way so that a later count sees only new ones.
 */
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "backup/export_backup_page_state.h"
#include "backup/export_manager.h"
#include "backup_test_rig.h"
#include "fake_alert_presenter.h"

using namespace backup_test;

// The operator's road through the page: a configuration is backed up, everything is
// changed, and the backup is restored from a file picked in the open panel. The managers
// run on the real settings file of the test's private home.
class TestBackupE2E : public QObject {
    Q_OBJECT

private slots:
    void backupThenRestoreThroughThePageBringsEverythingBack() {
        // The counts of 1 and 2 stored backups below hold only if none is left from an earlier
        // run.
        clearDataFolder();
        const QString settingsPath = SettingsStore::standardFilePath();
        // A failed QVERIFY leaves the slot, so a path outside the private config home ends the
        // test before a store is opened on it.
        QVERIFY(settingsPath.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        Rig rig(settingsPath);
        ExportManager exports(rig.clock, rig.dialogs, rig.store);
        FakeAlertPresenter alerts;
        ExportBackupPageState page(
            {exports, rig.backups, rig.channels, rig.keywords, rig.languages, rig.automation,
             rig.appearance},
            [] { return QList<Message>(); }, rig.store, alerts);

        const Channel a = channel("Stage", "SL"), b = channel("Booth"), c = channel("FOH");
        for (const Channel& ch : {a, b, c})
            rig.channels.addChannel(ch);
        // Groups refer to channels by id, which is why a, b and c are kept and added first.
        rig.channels.addGroup(group("Crew", {a.id, b.id}));
        rig.channels.addGroup(group("Band", {c.id}));
        rig.keywords.addKeyword(keyword("standby"));
        rig.keywords.addKeyword(keyword("go"));
        rig.automation.addRule(rule("house lights"));
        rig.automation.addRule(rule("cue twelve"));
        rig.languages.setGlobalRecognitionLocale("ja-JP");
        rig.languages.setGlobalTranslationLocale(QStringLiteral("en-US"));
        rig.appearance.setAppearanceMode(AppearanceManager::AppearanceMode::dark);
        // These are copies, so the changes below do not reach them. Taking them from the managers,
        // not from the builders, also records the order in which the managers hold the entries.
        const QList<Channel> channels = rig.channels.channels();
        const QList<Group> groups = rig.channels.groups();
        const QList<Keyword> keywords = rig.keywords.keywords();
        const QList<AutomationRule> rules = rig.automation.rules();

        page.appeared();
        page.createBackup();
        QVERIFY(page.showingBackupSuccess());
        // Without this the success alert would still be open, and the count of 1 after the restore
        // would not hold.
        alerts.dismiss();
        QCOMPARE(page.storedBackups().size(), 1);
        const QString first = page.storedBackups().at(0).path;

        // Change everything.
        rig.channels.deleteChannel(a.id);
        rig.channels.addChannel(channel("Spare"));
        rig.channels.deleteGroup(groups.at(0).id);
        rig.keywords.deleteKeyword(keywords.at(0).id);
        rig.automation.deleteRule(rules.at(1));
        rig.languages.setGlobalRecognitionLocale("zh-CN");
        rig.languages.setGlobalTranslationLocale(std::nullopt);
        rig.appearance.setAppearanceMode(AppearanceManager::AppearanceMode::light);

        // The answer has to be queued before the call, because the open panel is asked while
        // restoreBackupFromFile runs.
        rig.dialogs.answerNextWith(first);
        page.restoreBackupFromFile();
        QVERIFY(page.showingRestoreSuccess());
        QCOMPARE(alerts.open().size(), 1);
        alerts.dismiss();

        // A second backup differs from the first only in its date.
        rig.clock.advance(std::chrono::seconds(1));
        page.createBackup();
        QCOMPARE(page.storedBackups().size(), 2);
        // The newest backup comes first in the list, so index 0 now holds the second one.
        const QString second = page.storedBackups().at(0).path;
        QVERIFY(second != first);
        QJsonObject before = QJsonDocument::fromJson(readAll(first)).object();
        QJsonObject after = QJsonDocument::fromJson(readAll(second)).object();
        // take() returns the date and also removes it, so the comparison afterwards covers all
        // other members. The clock moved by one second between the backups, from 06:07:09Z to
        // 06:07:10Z.
        QCOMPARE(before.take("backupDate").toString(), QStringLiteral("2024-03-05T06:07:09Z"));
        QCOMPARE(after.take("backupDate").toString(), QStringLiteral("2024-03-05T06:07:10Z"));
        QCOMPARE(after, before);

        // Managers built again from settings.json hold the same lists and the dark mode;
        // the languages live in memory only.
        rig.store.flush();  // what waits for its turn
        // A second store on the same path has to read the file, so the checks see what was written
        // and not what rig.store holds in memory.
        SettingsStore reopened(settingsPath);
        QCOMPARE(ChannelManager(reopened).channels(), channels);
        QCOMPARE(ChannelManager(reopened).groups(), groups);
        QCOMPARE(KeywordManager(reopened).keywords(), keywords);
        AutomationManager automation(rig.clock, reopened,
                                     std::make_unique<FakeMIDIBackend>(rig.world));
        QCOMPARE(json(automation.rules()), json(rules));
        // The callback gives no answer here, so the dark mode expected below cannot come from it;
        // loadAppearance has to take it from the reopened store.
        AppearanceManager appearance(reopened, [] { return std::optional<bool>(); });
        appearance.loadAppearance();
        QCOMPARE(appearance.currentMode(), AppearanceManager::AppearanceMode::dark);
        QCOMPARE(rig.languages.globalRecognitionLocale(), QStringLiteral("ja-JP"));
        QCOMPARE(rig.languages.globalTranslationLocale(), std::optional<QString>("en-US"));
    }
};

QTEST_GUILESS_MAIN(TestBackupE2E)
#include "tst_backup_e2e.moc"
