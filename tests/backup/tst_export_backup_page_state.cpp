/*
 * Drives the page state object behind the export and backup cards against a rig of real managers,
 * scripted file dialogs and a recording alert presenter, with no widgets. A test sets the language
 * and messages, calls a page action, then reads back the page's flags, texts and list along with
 * the open alerts. An answer queued with answerNextWith lets a panel finish inside the call, while
 * without one the panel stays open until answerOpenDialog. Alerts stay open until dismissed, so
 * tests with several steps dismiss one before they look for the next.
 */
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "backup/backup_data.h"
#include "page_rig.h"
#include "settings_test_folder.h"

using namespace backup_test;

// The metatype lets Alert serve as a column type in exportOutcomes_data and be read back by
// QFETCH.
Q_DECLARE_METATYPE(TranscriptExportFormat)
Q_DECLARE_METATYPE(AlertPresenter::Alert)

char* toString(const AlertPresenter::Alert& alert) {
    // QCOMPARE picks up this overload when two alerts differ, so a failure prints title, message
    // and button instead of no values at all. QTest::toString returns a heap buffer, which
    // QCOMPARE frees itself.
    return QTest::toString(alert.title + " | " + alert.message + " | " + alert.buttonText);
}

namespace {

using Alert = AlertPresenter::Alert;

QStringList names(const QList<StoredBackupItem>& items) {
    QStringList result;
    for (const StoredBackupItem& item : items)
        result.append(item.name);
    return result;
}

Message oneMessage() {
    Message m;
    m.text = QStringLiteral("standby");
    return m;
}

}  // namespace

class TestExportBackupPageState : public QObject {
    Q_OBJECT

    SettingsTestFolder m_settings;
    // Holds everything a test touches: the page, its rig, the alerts and the message list. It
    // exists only between init and cleanup, so the accessors below must not be used outside a
    // running test.
    std::unique_ptr<PageRig> m_p;

    ExportBackupPageState& page() { return *m_p->page; }
    Rig& rig() { return m_p->rig; }

    // Backup files with these names (oldest first), listed on the page.
    void plantBackups(const QStringList& fileNames) {
        QVERIFY(QDir().mkpath(backupsFolder()));
        for (const QString& name : fileNames) {
            // The new file is renamed at once because the rig's clock stands still, so each backup
            // is created under the same time-based name. A failed QVERIFY in here leaves only this
            // helper, and the calling test goes on, though it is marked as failed.
            const std::optional<QString> written = rig().backups.createBackup(rig().managers());
            QVERIFY(written);
            QVERIFY(QFile::rename(*written, backupsFolder() + "/" + name));
        }
        page().refreshStoredBackups();
        QCOMPARE(page().storedBackups().size(), fileNames.size());
    }
    // Finds an entry by the name shown on the page, which is the file name without its extension:
    // "good.json" is found as "good". The entry is returned as a copy, so it can still be used
    // after the list is refreshed. An unknown name gives a default entry.
    StoredBackupItem item(const QString& name) {
        for (const StoredBackupItem& i : page().storedBackups())
            if (i.name == name)
                return i;
        return {};
    }
    QList<Alert> openAlerts() const { return m_p->alerts.open(); }

private slots:
    // The folder is emptied before the rig is built, so the managers start without backups or
    // settings left by the previous test or data row.
    void init() {
        clearDataFolder();
        m_p = std::make_unique<PageRig>(m_settings.freshPath());
    }
    void cleanup() { m_p.reset(); }

    // ---- transcript export card ----

    void exportControlsFollowTheMessages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("countText");
        QTest::newRow("none zh") << "zh" << 0 << false << "暂无可导出消息";
        QTest::newRow("none en") << "en" << 0 << false << "No messages to export";
        QTest::newRow("one en") << "en" << 1 << true << "1";
        QTest::newRow("three zh") << "zh" << 3 << true << "3";
    }
    // The messages are appended straight to the rig's list with no call to tell the page, so the
    // page has to read the list afresh at each query. With no messages the count text is a
    // sentence in the chosen language; with three it is just "3".
    void exportControlsFollowTheMessages() {
        QFETCH(QString, language);
        QFETCH(int, count);
        QFETCH(bool, enabled);
        QFETCH(QString, countText);
        rig().store.setValue("Murmelot.interfaceLanguage", language);
        for (int i = 0; i < count; ++i)
            m_p->messages.append(oneMessage());
        QCOMPARE(page().exportButtonsEnabled(), enabled);
        QCOMPARE(page().messageCountText(), countText);
        QVERIFY(!page().exportProgressVisible());
    }

    void exportingDisablesTheButtonsUntilThePanelCloses() {
        m_p->messages = {oneMessage()};
        QSignalSpy changed(&page(), &ExportBackupPageState::changed);
        // No answer is queued, so the panel stays open when this call returns, and the busy state
        // can be checked before the dialog is answered below.
        page().exportTranscripts(TranscriptExportFormat::text);
        QVERIFY(changed.count() > 0);
        QVERIFY(!page().exportButtonsEnabled());
        QVERIFY(page().exportProgressVisible());
        rig().dialogs.answerOpenDialog(std::nullopt);
        QVERIFY(page().exportButtonsEnabled());
        QVERIFY(!page().exportProgressVisible());
        QVERIFY(m_p->alerts.presented.isEmpty());  // cancelled: nothing shown
    }

    // Each row gives the whole alert, title and button included. In the English failure row the
    // title, the detail and the button are English while the prefix before the colon is the same
    // as in Chinese.
    void exportOutcomes_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<Alert>("expected");
        QTest::newRow("success zh")
            << "zh" << true << Alert{"导出成功", "转录文本已成功导出", "确定"};
        QTest::newRow("success en")
            << "en" << true
            << Alert{"Export Succeeded", "Transcripts were exported successfully", "OK"};
        QTest::newRow("failure zh")
            << "zh" << false << Alert{"错误", "导出失败: 文件或文件夹不存在", "确定"};
        QTest::newRow("failure en")
            << "en" << false << Alert{"Error", "导出失败: file or folder not found", "OK"};
    }
    void exportOutcomes() {
        QFETCH(QString, language);
        QFETCH(bool, reachable);
        QFETCH(Alert, expected);
        rig().store.setValue("Murmelot.interfaceLanguage", language);
        m_p->messages = {oneMessage()};
        QTemporaryDir out;
        // The folder "missing" is never created, so the second path cannot be written and the
        // export takes its failure branch.
        rig().dialogs.answerNextWith(reachable ? out.filePath("t.json")
                                               : out.filePath("missing/t.json"));
        page().exportTranscripts(TranscriptExportFormat::json);
        QCOMPARE(openAlerts(), QList<Alert>({expected}));
        QVERIFY(reachable ? page().showingExportSuccess() : page().showingError());
        // Dismissing the alert must also clear the page flag that raised it, whichever of the two
        // it was.
        m_p->alerts.dismiss();
        QVERIFY(!page().showingExportSuccess());
        QVERIFY(!page().showingError());
    }

    // ---- backup card ----

    void createShowsProgressThenRefreshesTheList() {
        page().appeared();
        QVERIFY(page().storedBackups().isEmpty());
        QList<std::pair<bool, bool>> whileBusy;
        // The backup is finished when createBackup returns, so the busy state can only be seen
        // from inside the signal. The handler records the button and progress flags while the
        // manager is busy. The single pair expected below also proves that the busy state is
        // announced just once.
        connect(&rig().backups, &BackupManager::isBackingUpChanged, this, [&] {
            if (rig().backups.isBackingUp())
                whileBusy.append({page().createEnabled(), page().backupProgressVisible()});
        });
        page().createBackup();
        QCOMPARE(whileBusy, (QList<std::pair<bool, bool>>{{false, true}}));
        QVERIFY(page().createEnabled());
        QVERIFY(!page().backupProgressVisible());
        QCOMPARE(names(page().storedBackups()),
                 QStringList({"murmelot_settings_backup_2024-03-05_14-07-09"}));
        QCOMPARE(openAlerts(), QList<Alert>({{"备份成功", "设置已成功备份", "确定"}}));
        QVERIFY(page().showingBackupSuccess());
    }

    void createFailureShowsTheManagersText() {
        // A plain file is put where the backups folder belongs, so the folder cannot be made and
        // the backup fails. The data folder has to exist first, or that file could not be written.
        QVERIFY(QDir().mkpath(AppPaths::dataDir()));
        QVERIFY(writeAll(backupsFolder(), "file"));
        page().createBackup();
        QCOMPARE(openAlerts(),
                 QList<Alert>({{"错误", "备份失败: 路径中有一项不是文件夹", "确定"}}));
        QCOMPARE(page().errorMessage(), QStringLiteral("备份失败: 路径中有一项不是文件夹"));
    }

    void restoreFromFile() {
        plantBackups({"good.json"});
        // Written after the page read its list, so the page does not know this file. The final
        // comparison with the names taken here shows that restoring from a file leaves the list as
        // it was.
        QVERIFY(writeAll(backupsFolder() + "/bad.json", "[1]"));
        const QStringList listed = names(page().storedBackups());

        // A failure: the manager's text in both languages.
        rig().store.setValue("Murmelot.interfaceLanguage", "en");
        rig().dialogs.answerNextWith(backupsFolder() + "/bad.json");
        page().restoreBackupFromFile();
        QCOMPARE(openAlerts(), QList<Alert>({{"Error", "恢复失败: not a JSON object", "OK"}}));
        m_p->alerts.dismiss();

        // Cancelled while the earlier failure is still published: nothing.
        page().restoreBackupFromFile();
        // With no answer queued the panel is still open here. An open restore panel blocks both
        // the general restore button and the one in each row, even for a file that exists.
        QVERIFY(!page().restoreEnabled());
        QVERIFY(!page().rowRestoreEnabled(item("good")));
        rig().dialogs.answerOpenDialog(std::nullopt);
        QVERIFY(page().restoreEnabled());
        QVERIFY(openAlerts().isEmpty());

        rig().dialogs.answerNextWith(backupsFolder() + "/good.json");
        page().restoreBackupFromFile();
        QCOMPARE(
            openAlerts(),
            QList<Alert>({{"Restore Succeeded", "Settings were restored successfully", "OK"}}));
        QCOMPARE(names(page().storedBackups()), listed);  // not refreshed
    }

    void restoreStoredBackup_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("missingText");
        QTest::newRow("en") << "en"
                            << "Backup file does not exist";
        QTest::newRow("zh") << "zh"
                            << "备份文件不存在";
    }
    void restoreStoredBackup() {
        QFETCH(QString, language);
        QFETCH(QString, missingText);
        rig().store.setValue("Murmelot.interfaceLanguage", language);
        plantBackups({"kept.json", "lost.json"});
        // The file goes while the page still lists it, so the entry stays and only its missing
        // state changes. That state must be seen without a refresh, and it disables both restore
        // and export for this row but not for "kept".
        QVERIFY(QFile::remove(item("lost").path));
        QVERIFY(page().isFileMissing(item("lost")));
        QVERIFY(!page().rowRestoreEnabled(item("lost")));
        QVERIFY(!page().rowExportEnabled(item("lost")));
        QVERIFY(page().rowExportEnabled(item("kept")));
        // The list model must give the same answer as the page for the same position, so the row
        // is looked up by the item's index in storedBackups.
        const QModelIndex lostRow =
            page().backupListModel().index(int(page().storedBackups().indexOf(item("lost"))));
        QCOMPARE(lostRow.data(BackupListModel::fileMissingRole).toBool(), true);
        QCOMPARE(lostRow.data(Qt::DisplayRole).toString(), QStringLiteral("lost"));

        page().restoreStoredBackup(item("lost"));
        // The row's button is disabled, but the action itself still has to answer a missing file
        // with an alert. If there is no alert, value(0) yields an empty one and the comparison
        // fails without an index out of range.
        QCOMPARE(openAlerts().value(0).message, missingText);
        m_p->alerts.dismiss();
        rig().channels.setChannels({});
        page().restoreStoredBackup(item("kept"));
        QCOMPARE(openAlerts().size(), 1);
        QVERIFY(page().showingRestoreSuccess());
    }

    void renameStoredBackup() {
        plantBackups({"Monday.json", "Tuesday.json"});
        page().beginRename(item("Monday"));
        QCOMPARE(page().editingBackupId(), std::optional<QString>(item("Monday").id));
        QCOMPARE(page().editingBackupName(), QStringLiteral("Monday"));

        // The second pencil moves rename mode with that row's name.
        page().setEditingBackupName("typed");
        page().beginRename(item("Tuesday"));
        QCOMPARE(page().editingBackupId(), std::optional<QString>(item("Tuesday").id));
        QCOMPARE(page().editingBackupName(), QStringLiteral("Tuesday"));
        const BackupListModel& model = page().backupListModel();
        // Only one row may be in rename mode: the role has to be true for "Tuesday" and false for
        // each other row.
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.index(row).data(BackupListModel::editingRole).toBool(),
                     model.index(row).data(Qt::DisplayRole).toString() == "Tuesday");

        // Blank: stays in rename mode, no alert.
        page().setEditingBackupName("   ");
        page().renameStoredBackup(item("Tuesday"));
        QCOMPARE(page().editingBackupId(), std::optional<QString>(item("Tuesday").id));
        QVERIFY(m_p->alerts.presented.isEmpty());

        // Another backup's name: an alert, rename mode and the typed name stay.
        for (const char* language : {"en", "zh"}) {
            // The clash is tried in both languages without leaving rename mode in between, so the
            // second pass also shows that a refused rename can be repeated. The size check of 1
            // depends on the dismissal at the end of each pass.
            rig().store.setValue("Murmelot.interfaceLanguage", language);
            page().setEditingBackupName("Monday");
            page().renameStoredBackup(item("Tuesday"));
            QCOMPARE(openAlerts().size(), 1);
            QCOMPARE(openAlerts().at(0).message,
                     QString::fromUtf8(QByteArray(language) == "en"
                                           ? "Rename failed: A backup with this name already exists"
                                           : "重命名失败：已存在同名备份"));
            m_p->alerts.dismiss();
            QCOMPARE(page().editingBackupName(), QStringLiteral("Monday"));
            QVERIFY(page().editingBackupId());
        }

        // Success: refreshed, rename mode over.
        page().setEditingBackupName(" Wednesday ");
        page().renameStoredBackup(item("Tuesday"));
        QVERIFY(!page().editingBackupId());
        QVERIFY(page().editingBackupName().isEmpty());
        QStringList listed = names(page().storedBackups());
        listed.sort();
        QCOMPARE(listed, QStringList({"Monday", "Wednesday"}));
    }

    void deleteStoredBackup() {
        plantBackups({"a.json", "b.json", "c.json"});
        // Rename mode belongs to one backup: deleting "b" must leave it alone, while deleting "a"
        // itself, further down, must end it.
        page().beginRename(item("a"));
        page().deleteStoredBackup(item("b"));
        QCOMPARE(page().editingBackupId(), std::optional<QString>(item("a").id));
        QVERIFY(!names(page().storedBackups()).contains("b"));

        // Already gone outside the application: the list is refreshed without an alert.
        const StoredBackupItem a = item("a");
        QVERIFY(QFile::remove(a.path));
        page().deleteStoredBackup(a);
        QCOMPARE(names(page().storedBackups()), QStringList({"c"}));
        QVERIFY(!page().editingBackupId());
        QVERIFY(m_p->alerts.presented.isEmpty());

        // Removal fails (a folder now stands at the path): an alert, the list stays.
        const StoredBackupItem c = item("c");
        QVERIFY(QFile::remove(c.path));
        QVERIFY(QDir().mkpath(c.path + "/inside"));
        for (const char* language : {"en", "zh"}) {
            rig().store.setValue("Murmelot.interfaceLanguage", language);
            page().deleteStoredBackup(c);
            // The language is a plain char pointer here, so it is wrapped in QByteArray to compare
            // the text and not the addresses.
            QCOMPARE(openAlerts().value(0).message,
                     QString::fromUtf8(QByteArray(language) == "en"
                                           ? "Delete failed: the target is a folder"
                                           : "删除失败：目标是文件夹"));
            m_p->alerts.dismiss();
        }
        QCOMPARE(names(page().storedBackups()), QStringList({"c"}));
    }

    void exportStoredBackup_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "Export failed: 备份文件不存在";
        QTest::newRow("zh") << "zh"
                            << "导出失败：备份文件不存在";
    }
    void exportStoredBackup() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        rig().store.setValue("Murmelot.interfaceLanguage", language);
        plantBackups({"x.json", "y.json"});
        QTemporaryDir out;
        // Three exports follow: one copied, one cancelled, and one whose source file is gone. The
        // first two must stay silent, which is why presented, the record of alerts, is checked and
        // not just the open ones.
        rig().dialogs.answerNextWith(out.filePath("x.json"));
        page().exportStoredBackup(item("x"));
        rig().dialogs.answerNextWith(std::nullopt);
        page().exportStoredBackup(item("x"));
        QVERIFY(m_p->alerts.presented.isEmpty());  // copied, cancelled: nothing shown
        QVERIFY(QFile::exists(out.filePath("x.json")));

        QVERIFY(QFile::remove(item("y").path));
        // No dialog answer is given for this call, yet the alert is there at once: a missing
        // source is reported without waiting for a panel.
        page().exportStoredBackup(item("y"));
        QCOMPARE(openAlerts().value(0).message, expected);
    }

    void texts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("english");
        QTest::newRow("en") << "en" << true;
        QTest::newRow("zh") << "zh" << false;
        // The language value is matched exactly. "EN" in capitals and an empty value both give the
        // Chinese texts, and only "en" gives the English ones.
        QTest::newRow("EN") << "EN" << false;
        QTest::newRow("empty") << "" << false;
    }
    void texts() {
        QFETCH(QString, language);
        QFETCH(bool, english);
        rig().store.setValue("Murmelot.interfaceLanguage", language);
        const ExportBackupPageState::Texts t = page().texts();
        QCOMPARE(t.exportTitle,
                 english ? QStringLiteral("Export Transcripts") : QStringLiteral("导出转录文本"));
        QCOMPARE(t.exporting,
                 english ? QStringLiteral("Exporting...") : QStringLiteral("正在导出..."));
        QCOMPARE(t.backingUp,
                 english ? QStringLiteral("Backing up...") : QStringLiteral("正在备份..."));
        QCOMPARE(t.missingFile,
                 english ? QStringLiteral("Missing File") : QStringLiteral("文件不存在"));
        QCOMPARE(t.csvButton, QStringLiteral("CSV"));
        QCOMPARE(t.jsonButton, QStringLiteral("JSON"));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestExportBackupPageState)
#include "tst_export_backup_page_state.moc"
