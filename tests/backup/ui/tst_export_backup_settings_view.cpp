// The export and backup page offscreen: what its controls show and enable for the states
// of the managers and the backups folder, and that presses reach the right backup.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "backup/ui/export_backup_settings_view.h"
#include "backup_test_rig.h"
#include "fake_alert_presenter.h"
#include "model/message_list.h"
#include "settings_test_folder.h"

using namespace backup_test;

namespace {

// Only the text is set. One such message is enough to make the list non-empty, which is what turns
// the export buttons on.
Message oneMessage() {
    Message m;
    m.text = QStringLiteral("standby");
    return m;
}

// A stored backup's row on the page, by the backup's name.
QWidget* rowNamed(QWidget* page, const QString& name) {
    // Rows are searched afresh on every call because the page may replace them when its list
    // changes. Keep a returned pointer only as long as the test does nothing that rebuilds the
    // list.
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("backupRow"))) {
        if (!row->isVisible())
            continue;  // a replaced row, deleted on the next turn
        auto* label = row->findChild<QLabel*>(QStringLiteral("backupName"));
        // A row in rename mode is recognised by its backupId, since the field's text may already
        // have been edited. The slash in front makes the whole file name count: "day" does not
        // match an id ending in "/Tuesday.json".
        auto* field = row->findChild<QLineEdit*>(QStringLiteral("backupNameField"));
        if ((label && label->text() == name) ||
            (field && row->property("backupId").toString().endsWith("/" + name + ".json")))
            return row;
    }
    // Null is an expected answer: tests wait on it to see that a row has gone.
    return nullptr;
}

// Gathers label texts, then push button texts, then the tooltips of tool buttons. Visibility is
// taken relative to the page, so a widget counts if nothing between it and the page hides it.
QStringList visibleTexts(QWidget* page) {
    QStringList texts;
    for (auto* label : page->findChildren<QLabel*>())
        if (label->isVisibleTo(page) && !label->text().isEmpty())
            texts.append(label->text());
    for (auto* button : page->findChildren<QPushButton*>())
        if (button->isVisibleTo(page))
            texts.append(button->text());
    for (auto* button : page->findChildren<QToolButton*>())
        if (button->isVisibleTo(page))
            texts.append(button->toolTip());
    return texts;
}

}  // namespace

// Each test gets new managers from init() but no page. It first sets the language, plants backups
// or adds messages as it needs, then calls makePage(), so the page is built on that state.
class TestExportBackupSettingsView : public QObject {
    Q_OBJECT

    SettingsTestFolder m_settings;
    // The order of these members matters: the export manager is built on parts of the rig, and the
    // page on all the others. Destruction runs from the last to the first, as cleanup() does by
    // hand.
    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<ExportManager> m_exports;
    std::unique_ptr<MessageList> m_messages;
    std::unique_ptr<FakeAlertPresenter> m_alerts;
    std::unique_ptr<ExportBackupSettingsView> m_page;

    void makePage() {
        m_page = std::make_unique<ExportBackupSettingsView>(
            ExportBackupPageState::Managers{*m_exports, m_rig->backups, m_rig->channels,
                                            m_rig->keywords, m_rig->languages, m_rig->automation,
                                            m_rig->appearance},
            *m_messages, m_rig->store, *m_alerts);
        m_page->resize(640, 600);
        m_page->show();
        // isVisible() on a child is true only while its window is shown too, so the tests'
        // visibility checks rely on this step.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get(), 20000));
    }

    // Makes real backups through the manager, then renames each file so that a test knows its
    // name. The tests call it before makePage(), so the rows are there from the start.
    void plantBackups(const QStringList& names) {
        QVERIFY(QDir().mkpath(backupsFolder()));
        for (const QString& name : names) {
            const std::optional<QString> written = m_rig->backups.createBackup(m_rig->managers());
            QVERIFY(written);
            // QFile::rename does not overwrite, so the names passed in must differ from each
            // other.
            QVERIFY(QFile::rename(*written, backupsFolder() + "/" + name + ".json"));
        }
    }

    template <typename T>
    T* child(const char* name) {
        // The lookup needs both the object name and the widget type to match. Callers use the
        // result directly, so the warning puts the wanted name in the log when there is no such
        // widget.
        auto* widget = m_page->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qWarning("no child %s", name);
        return widget;
    }

private slots:
    void init() {
        // The folder is cleared before the rig is built, so backups planted by one test do not
        // show up as rows in the next.
        clearDataFolder();
        m_rig = std::make_unique<Rig>(m_settings.freshPath());
        m_exports = std::make_unique<ExportManager>(m_rig->clock, m_rig->dialogs, m_rig->store);
        m_messages = std::make_unique<MessageList>();
        m_alerts = std::make_unique<FakeAlertPresenter>();
    }
    void cleanup() {
        // The page goes first because it works on everything below, and the rig last because the
        // export manager was given its clock, dialogs and store.
        m_page.reset();
        m_alerts.reset();
        m_messages.reset();
        m_exports.reset();
        m_rig.reset();
    }

    void exportControlsFollowTheMessageList() {
        m_rig->setEnglish(true);
        makePage();
        // The label is looked up once and read again after the append, with no wait between. The
        // page therefore has to update this same label during the append itself.
        auto* count = child<QLabel>("messageCountLabel");
        QCOMPARE(count->text(), QStringLiteral("No messages to export"));
        for (const char* name : {"exportTextButton", "exportCsvButton", "exportJsonButton"})
            QVERIFY(!child<QPushButton>(name)->isEnabled());

        m_messages->append(oneMessage());
        QCOMPARE(count->text(), QStringLiteral("1"));
        for (const char* name : {"exportTextButton", "exportCsvButton", "exportJsonButton"})
            QVERIFY(child<QPushButton>(name)->isEnabled());
    }

    // The save and open panels stay up until answered: meanwhile the buttons are off and the
    // progress rows say what runs.
    void busyManagersDisableTheirButtonsAndShowProgress() {
        // Without a message the export buttons would be disabled and the press below would open no
        // panel.
        m_messages->append(oneMessage());
        makePage();
        auto* exportProgress = child<QWidget>("exportProgressRow");
        QVERIFY(!exportProgress->isVisible());
        // The click returns while the panel is still open, which lets the test look at the busy
        // state before it answers.
        QTest::mouseClick(child<QPushButton>("exportCsvButton"), Qt::LeftButton);
        QVERIFY(m_rig->dialogs.hasOpenDialog());
        QVERIFY(exportProgress->isVisible());
        QVERIFY(visibleTexts(m_page.get()).contains(QStringLiteral("正在导出...")));
        // CSV was pressed but the text button is checked: a running export blocks the other
        // formats as well.
        QVERIFY(!child<QPushButton>("exportTextButton")->isEnabled());
        // An empty answer stands for a cancelled panel.
        m_rig->dialogs.answerOpenDialog(std::nullopt);
        QVERIFY(!exportProgress->isVisible());
        QVERIFY(child<QPushButton>("exportTextButton")->isEnabled());
        QVERIFY(m_alerts->presented.isEmpty());  // a cancelled panel shows nothing

        QTest::mouseClick(child<QPushButton>("restoreFromFileButton"), Qt::LeftButton);
        QVERIFY(m_rig->dialogs.hasOpenDialog());
        QVERIFY(!child<QPushButton>("restoreFromFileButton")->isEnabled());
        m_rig->dialogs.answerOpenDialog(std::nullopt);
        QVERIFY(child<QPushButton>("restoreFromFileButton")->isEnabled());
    }

    void createListsTheNewBackup() {
        makePage();
        QVERIFY(m_page->findChildren<QWidget*>(QStringLiteral("backupRow")).isEmpty());
        QTest::mouseClick(child<QPushButton>("createBackupButton"), Qt::LeftButton);
        // The row is waited for, but the alert is then checked at once, so it must have been
        // presented by the time the row is listed.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_page->findChildren<QWidget*>(QStringLiteral("backupRow")).size(), 1, 20000);
        QCOMPARE(m_alerts->presented.size(), 1);
        QCOMPARE(m_alerts->presented.first().title, QStringLiteral("备份成功"));
    }

    // A file removed behind the page's back is marked at the row's next painting; its
    // delete then only refreshes the list.
    void missingFileRow() {
        m_rig->setEnglish(true);
        plantBackups({QStringLiteral("Tuesday")});
        makePage();
        QWidget* row = rowNamed(m_page.get(), QStringLiteral("Tuesday"));
        QVERIFY(row);
        // The label is part of the row from the beginning and merely hidden, so the same pointer
        // serves after the file is gone.
        auto* missing = row->findChild<QLabel*>(QStringLiteral("missingFileLabel"));
        QVERIFY(!missing->isVisible());
        QVERIFY(row->findChild<QToolButton*>(QStringLiteral("restoreBackupButton"))->isEnabled());

        QVERIFY(QFile::remove(backupsFolder() + "/Tuesday.json"));
        // Painting is what makes the row look for its file, so the test forces one instead of
        // relying on the window system to ask for it.
        row->repaint();
        QTRY_VERIFY_WITH_TIMEOUT(missing->isVisible(), 20000);
        QCOMPARE(missing->text(), QStringLiteral("Missing File"));
        QVERIFY(missing->palette().color(QPalette::WindowText).red() > 200);
        // Restoring and exporting need the file and are switched off. Delete is pressed next and
        // has to work without it.
        QVERIFY(!row->findChild<QToolButton*>(QStringLiteral("restoreBackupButton"))->isEnabled());
        QVERIFY(!row->findChild<QToolButton*>(QStringLiteral("exportBackupButton"))->isEnabled());

        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("deleteBackupButton")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!rowNamed(m_page.get(), QStringLiteral("Tuesday")), 20000);
        QVERIFY(m_alerts->presented.isEmpty());
    }

    // Rename mode follows the last pencil pressed, with that row's name; Return in the field
    // renames nothing, the checkmark does.
    void renameFollowsTheLastPencil() {
        plantBackups({QStringLiteral("first"), QStringLiteral("second")});
        makePage();
        QTest::mouseClick(rowNamed(m_page.get(), QStringLiteral("first"))
                              ->findChild<QToolButton*>(QStringLiteral("renameButton")),
                          Qt::LeftButton);
        // Collects the name fields now on show. Hidden ones are left out because a replaced row
        // can linger until the event loop deletes it.
        auto fields = [this] {
            QList<QLineEdit*> visible;
            for (auto* field : m_page->findChildren<QLineEdit*>(QStringLiteral("backupNameField")))
                if (field->isVisible())
                    visible.append(field);
            return visible;
        };
        QTRY_COMPARE_WITH_TIMEOUT(fields().size(), 1, 20000);
        QCOMPARE(fields().first()->text(), QStringLiteral("first"));

        QTest::mouseClick(rowNamed(m_page.get(), QStringLiteral("second"))
                              ->findChild<QToolButton*>(QStringLiteral("renameButton")),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(fields().size(), 1, 20000);
        QLineEdit* field = fields().first();
        // One field was visible before the second press too, so the count alone proves little; the
        // text tells which row is being renamed.
        QCOMPARE(field->text(), QStringLiteral("second"));

        // With everything selected, typing replaces the old name: the field ends up as "renamed",
        // not "secondrenamed".
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("renamed"));
        QCOMPARE(fields().first(), field);  // typing keeps the same field
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(QFile::exists(backupsFolder() + "/second.json"));
        QVERIFY(!QFile::exists(backupsFolder() + "/renamed.json"));

        // The checkmark is looked up from the field's own parent, so it belongs to the row being
        // edited.
        auto* commit =
            field->parentWidget()->findChild<QToolButton*>(QStringLiteral("renameCommitButton"));
        QTest::mouseClick(commit, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(fields().isEmpty(), 20000);
        QVERIFY(QFile::exists(backupsFolder() + "/renamed.json"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(m_page.get(), QStringLiteral("renamed")), 20000);
        QVERIFY(m_alerts->presented.isEmpty());
    }

    void language_data() {
        // Only the exact value "en" gives English. Another case, as in "EN", or an empty value
        // gives Chinese.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("english");
        QTest::newRow("en") << "en" << true;
        QTest::newRow("zh") << "zh" << false;
        QTest::newRow("EN") << "EN" << false;
        QTest::newRow("empty") << "" << false;
    }
    // Every text follows the stored language at once; the export manager's failure text is
    // Chinese in both.
    void language() {
        QFETCH(QString, stored);
        QFETCH(bool, english);
        // The row of this backup supplies the restore and export tooltips expected below, and the
        // message enables the export button pressed at the end.
        plantBackups({QStringLiteral("show")});
        m_messages->append(oneMessage());
        makePage();
        // The raw value goes straight into the store, so the signal is emitted by hand to tell the
        // page, which is already open, that the language changed.
        m_rig->store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), stored);
        emit m_rig->languages.interfaceLanguageChanged();
        const QStringList texts = visibleTexts(m_page.get());
        const QStringList expected =
            english ? QStringList{"Export Transcripts",
                                  "Export Format",
                                  "Text",
                                  "Message Count",
                                  "Backup Settings",
                                  "Create",
                                  "Restore",
                                  "Restore this backup",
                                  "Export this backup"}
                    : QStringList{"导出转录文本", "导出格式", "文本",       "消息数量",  "备份设置",
                                  "创建",         "恢复",     "恢复此备份", "导出此备份"};
        for (const QString& text : expected)
            QVERIFY2(texts.contains(text), qPrintable(text + " not in " + texts.join(", ")));

        // A target folder that is gone by the time the panel answers: a failed write.
        QTest::mouseClick(child<QPushButton>("exportJsonButton"), Qt::LeftButton);
        m_rig->dialogs.answerOpenDialog(QDir::tempPath() + "/murmelot-no-such-folder/t.json");
        // No wait is needed: the write is tried and its failure presented before
        // answerOpenDialog() returns.
        QCOMPARE(m_alerts->presented.size(), 1);
        QCOMPARE(m_alerts->presented.first().title, english ? "Error" : "错误");
        QVERIFY2(m_alerts->presented.first().message.startsWith(QStringLiteral("导出失败: ")),
                 qPrintable(m_alerts->presented.first().message));
    }
};

// The test class is declared in this source file, so the moc output has to be included here as
// well; its meta-object code would otherwise be undefined at link time.
QTEST_MAIN(TestExportBackupSettingsView)
#include "tst_export_backup_settings_view.moc"
