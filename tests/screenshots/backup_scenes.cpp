// The export and backup page of the settings window: empty, with five backups (one whose
// file is gone, one being renamed), while an export waits for its panel, and each alert.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>

#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/settings_window.h"
#include "backup/backup_manager.h"
#include "backup/ui/export_backup_settings_view.h"
#include "model/message_list.h"
#include "platform/app_paths.h"

namespace {

void settleBackup(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool saveBackupScene(QWidget* window, const QString& outDir, const QString& name,
                     const QString& suffix) {
    settleBackup(100);
    const QString path = QDir(outDir).filePath(name + suffix);
    const bool ok = window && window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

QString backupsFolder() {
    return AppPaths::dataDir() + QStringLiteral("/Backups");
}

ExportBackupSettingsView* showPage(SettingsWindow* settings) {
    settings->state().select(SettingsSection::channels);
    settleBackup(50);
    settings->state().select(SettingsSection::exportBackup);
    settleBackup(100);
    return qobject_cast<ExportBackupSettingsView*>(settings->currentPage());
}

}  // namespace

// The alert shown (the desktop presenter opens a QMessageBox), closed after the picture.
int saveShownAlert(const QString& outDir, const QString& name, const QString& suffix) {
    settleBackup(100);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible())
            continue;
        const int failed = saveBackupScene(box, outDir, name, suffix) ? 0 : 1;
        box->accept();
        settleBackup(50);
        return failed;
    }
    std::printf("FAILED no alert for %s\n", qPrintable(name));
    return 1;
}

int saveBackupScenes(AppServices& services, SettingsWindow* settings, const QString& outDir,
                     const QString& suffix) {
    int failures = 0;
    QDir(backupsFolder()).removeRecursively();
    const QList<Message> keptMessages = services.messages().messageValues();
    services.messages().clear();
    settings->resize(SettingsWindow::kDefaultSize);
    settings->raise();

    ExportBackupSettingsView* page = showPage(settings);
    failures += saveBackupScene(settings, outDir, QStringLiteral("backup-empty"), suffix) ? 0 : 1;

    // Five backups; the file of one is gone, another is being renamed.
    QDir().mkpath(backupsFolder());
    const QStringList names{QStringLiteral("Rehearsal Monday"), QStringLiteral("Show night 1"),
                            QStringLiteral("Before the tour"), QStringLiteral("Studio B"),
                            QStringLiteral("Old setup")};
    for (const QString& name : names) {
        if (const auto written = services.backupManager().createBackup(
                {services.channelManager(), services.keywordManager(), services.languageManager(),
                 services.automationManager(), services.appearanceManager()}))
            QFile::rename(*written, backupsFolder() + "/" + name + ".json");
    }
    Message message;
    message.text = QStringLiteral("Standby lights");
    services.messages().append(message);
    page = showPage(settings);
    if (page) {
        QFile::remove(backupsFolder() + QStringLiteral("/Studio B.json"));
        for (const StoredBackupItem& item : page->state().storedBackups())
            if (item.name == QStringLiteral("Before the tour"))
                page->state().beginRename(item);
        settleBackup(100);
        page->update();
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("backupRow")))
            row->repaint();
    }
    failures += saveBackupScene(settings, outDir, QStringLiteral("backup-list"), suffix) ? 0 : 1;

    // An export waiting for its save panel (the panel itself is the desktop's).
    page = showPage(settings);
    if (page) {
        page->state().exportTranscripts(TranscriptExportFormat::csv);
        settleBackup(100);
        // The save panel is a window of its own; the page behind it shows the progress row.
        QWidget* panel = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->inherits("QFileDialog"))
                panel = widget;
        failures +=
            saveBackupScene(settings, outDir, QStringLiteral("backup-exporting"), suffix) ? 0 : 1;
        if (panel)
            QMetaObject::invokeMethod(panel, "reject");
        settleBackup(100);
    }

    // The alerts: backup success, restore success and an error.
    page = showPage(settings);
    if (page) {
        page->state().createBackup();
        failures += saveShownAlert(outDir, QStringLiteral("backup-alert-created"), suffix);
        // A listed backup whose file went away: its restore fails.
        page->state().restoreStoredBackup(
            StoredBackupItem::fromPath(backupsFolder() + QStringLiteral("/Studio B.json")));
        failures += saveShownAlert(outDir, QStringLiteral("backup-alert-error"), suffix);
        const QList<StoredBackupItem> items = page->state().storedBackups();
        if (!items.isEmpty()) {
            page->state().restoreStoredBackup(items.last());
            failures += saveShownAlert(outDir, QStringLiteral("backup-alert-restored"), suffix);
        }
    }

    QDir(backupsFolder()).removeRecursively();
    services.messages().setMessages(keptMessages);
    settings->state().select(SettingsSection::channels);
    settleBackup(50);
    return failures;
}
