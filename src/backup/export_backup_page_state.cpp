/*
 * Holds the state behind the export and backup page: its texts, which buttons are enabled, the row
 * being renamed and the alerts. Actions go to the export and backup managers; their outcome comes
 * back as a return value or through a callback, and is shown by raise() or showError(). One
 * signal, `changed`, covers the whole page, so a listener reads everything again after it. The
 * callbacks hold a QPointer, because a panel or an alert can be answered after the page is gone.
 */
#include "backup/export_backup_page_state.h"

#include <QPointer>

#include "backup/backup_file_system.h"
#include "platform/interface_text.h"

// The messages come as a function and not as a list, so each question about them sees the current
// ones; whoever owns them reports a change through messagesChanged().
ExportBackupPageState::ExportBackupPageState(const Managers& managers,
                                             std::function<MessageSequence()> messages,
                                             const SettingsStore& settings, AlertPresenter& alerts,
                                             QObject* parent)
    : QObject(parent),
      m_managers(managers),
      m_messages(std::move(messages)),
      m_settings(settings),
      m_alerts(alerts) {
    // The managers' busy signals are passed on as `changed`, because the enabled and progress
    // answers below are read from the managers and not stored here.
    connect(&managers.exportManager, &ExportManager::isExportingChanged, this,
            &ExportBackupPageState::changed);
    connect(&managers.backupManager, &BackupManager::isBackingUpChanged, this,
            &ExportBackupPageState::changed);
    connect(&managers.backupManager, &BackupManager::isRestoringChanged, this,
            &ExportBackupPageState::changed);
}

bool ExportBackupPageState::isEnglish() const {
    return InterfaceText::isEnglish(m_settings);
}

QString ExportBackupPageState::pick(const char* en, const char* zh) const {
    return isEnglish() ? QString::fromUtf8(en) : QString::fromUtf8(zh);
}

// Built anew on each call, so the texts follow the interface language at the next reading.
ExportBackupPageState::Texts ExportBackupPageState::texts() const {
    Texts t;
    t.exportTitle = pick("Export Transcripts", "导出转录文本");
    t.exportFormat = pick("Export Format", "导出格式");
    t.textButton = pick("Text", "文本");
    t.csvButton = QStringLiteral("CSV");
    t.jsonButton = QStringLiteral("JSON");
    t.exporting = pick("Exporting...", "正在导出...");
    t.messageCount = pick("Message Count", "消息数量");
    t.noMessages = pick("No messages to export", "暂无可导出消息");
    t.backupTitle = pick("Backup Settings", "备份设置");
    t.createButton = pick("Create", "创建");
    t.restoreButton = pick("Restore", "恢复");
    t.backingUp = pick("Backing up...", "正在备份...");
    t.backupNamePlaceholder = pick("Backup Name", "备份名称");
    t.missingFile = pick("Missing File", "文件不存在");
    t.restoreHelp = pick("Restore this backup", "恢复此备份");
    t.exportHelp = pick("Export this backup", "导出此备份");
    t.okButton = pick("OK", "确定");
    return t;
}

// The running export is tested first, so the messages are not fetched while one is under way.
bool ExportBackupPageState::exportButtonsEnabled() const {
    return !m_managers.exportManager.isExporting() && !m_messages().isEmpty();
}

bool ExportBackupPageState::exportProgressVisible() const {
    return m_managers.exportManager.isExporting();
}

QString ExportBackupPageState::messageCountText() const {
    const qsizetype count = m_messages().size();
    return count == 0 ? texts().noMessages : QString::number(count);
}

bool ExportBackupPageState::createEnabled() const {
    return !m_managers.backupManager.isBackingUp();
}

bool ExportBackupPageState::restoreEnabled() const {
    return !m_managers.backupManager.isRestoring();
}

bool ExportBackupPageState::backupProgressVisible() const {
    return m_managers.backupManager.isBackingUp();
}

bool ExportBackupPageState::isFileMissing(const StoredBackupItem& item) const {
    return !BackupFileSystem::exists(item.path);
}

// A row's restore shares the busy flag with a restore from a file: while a panel is open for one,
// the rows are disabled too. Export needs only the file.
bool ExportBackupPageState::rowRestoreEnabled(const StoredBackupItem& item) const {
    return !isFileMissing(item) && !m_managers.backupManager.isRestoring();
}

bool ExportBackupPageState::rowExportEnabled(const StoredBackupItem& item) const {
    return !isFileMissing(item);
}

// Only one row can be in rename mode. Starting on another row replaces the id and the typed text
// of the first without renaming it.
void ExportBackupPageState::beginRename(const StoredBackupItem& item) {
    m_editingBackupId = item.id;
    m_editingBackupName = item.name;
    m_list.setEditingBackupId(m_editingBackupId);
    emit changed();
}

// The comparison keeps a text field that writes back the value it was just given from setting off
// another round of `changed`.
void ExportBackupPageState::setEditingBackupName(const QString& name) {
    if (m_editingBackupName == name)
        return;
    m_editingBackupName = name;
    emit changed();
}

// Emits no `changed` itself; the callers do so once they are done.
void ExportBackupPageState::endRename() {
    m_editingBackupId.reset();
    m_editingBackupName.clear();
    m_list.setEditingBackupId(std::nullopt);
}

void ExportBackupPageState::messagesChanged() {
    emit changed();
}

// Gives a reference so that raise() can set the flag and later clear it through the same mapping.
// The error case leaves the switch and shares the final return, which gives the function a result
// for any value.
bool& ExportBackupPageState::flag(AlertKind kind) {
    switch (kind) {
        case AlertKind::exportSuccess:
            return m_showingExportSuccess;
        case AlertKind::backupSuccess:
            return m_showingBackupSuccess;
        case AlertKind::restoreSuccess:
            return m_showingRestoreSuccess;
        case AlertKind::error:
            break;
    }
    return m_showingError;
}

// The error text is taken from m_errorMessage, so an error has to go through showError(), which
// fills it first. The other kinds carry fixed texts.
void ExportBackupPageState::raise(AlertKind kind) {
    AlertPresenter::Alert alert;
    alert.buttonText = pick("OK", "确定");
    switch (kind) {
        case AlertKind::exportSuccess:
            alert.title = pick("Export Succeeded", "导出成功");
            alert.message = pick("Transcripts were exported successfully", "转录文本已成功导出");
            break;
        case AlertKind::backupSuccess:
            alert.title = pick("Backup Succeeded", "备份成功");
            alert.message = pick("Settings were backed up successfully", "设置已成功备份");
            break;
        case AlertKind::restoreSuccess:
            alert.title = pick("Restore Succeeded", "恢复成功");
            alert.message = pick("Settings were restored successfully", "设置已成功恢复");
            break;
        case AlertKind::error:
            alert.title = pick("Error", "错误");
            alert.message = m_errorMessage;
            break;
    }
    // The flag goes up before the alert is presented. In the reverse order, an alert answered at
    // once would clear the flag first and leave it set afterwards.
    flag(kind) = true;
    emit changed();
    QPointer<ExportBackupPageState> self(this);
    m_alerts.present(alert, [self, kind] {
        if (!self)
            return;
        self->flag(kind) = false;
        emit self->changed();
    });
}

void ExportBackupPageState::showError(const QString& message) {
    m_errorMessage = message;
    raise(AlertKind::error);
}

BackupManagers ExportBackupPageState::backupManagers() const {
    return BackupManagers{m_managers.channelManager, m_managers.keywordManager,
                          m_managers.languageManager, m_managers.automationManager,
                          m_managers.appearanceManager};
}

void ExportBackupPageState::appeared() {
    refreshStoredBackups();
}

// Reads the folder again instead of patching the rows, so files added or removed by other means
// are picked up as well.
void ExportBackupPageState::refreshStoredBackups() {
    m_list.setItems(m_managers.backupManager.listBackupItems());
    emit changed();
}

void ExportBackupPageState::exportTranscripts(TranscriptExportFormat format) {
    QPointer<ExportBackupPageState> self(this);
    m_managers.exportManager.exportMessages(
        m_messages().toList(), m_managers.channelManager, m_managers.keywordManager, format,
        [self](std::optional<QString> path) {
            if (!self)
                return;
            if (path) {
                self->raise(AlertKind::exportSuccess);
                return;
            }
            // An empty text means the operator cancelled the panel.
            const QString error = self->m_managers.exportManager.exportErrorText();
            if (!error.isEmpty())
                self->showError(error);
        });
}

// The list is refreshed before the alert appears, so the new backup is already in its row behind
// it.
void ExportBackupPageState::createBackup() {
    if (m_managers.backupManager.createBackup(backupManagers())) {
        refreshStoredBackups();
        raise(AlertKind::backupSuccess);
        return;
    }
    const QString error = m_managers.backupManager.backupErrorText();
    if (!error.isEmpty())
        showError(error);
}

// A cancel and a failure both arrive as false. The backup manager clears its error text before
// opening the panel, so an empty text here means a cancel and raises no alert.
void ExportBackupPageState::restoreBackupFromFile() {
    QPointer<ExportBackupPageState> self(this);
    m_managers.backupManager.restoreBackup(backupManagers(), [self](bool applied) {
        if (!self)
            return;
        if (applied) {
            self->raise(AlertKind::restoreSuccess);
            return;
        }
        const QString error = self->m_managers.backupManager.backupErrorText();
        if (!error.isEmpty())
            self->showError(error);
    });
}

// The early test gives a missing file a plain message in the interface language, without the
// restore prefix. No test for an empty text is needed below, because applyBackupFile() sets one
// each time it returns false.
void ExportBackupPageState::restoreStoredBackup(const StoredBackupItem& item) {
    if (isFileMissing(item)) {
        showError(pick("Backup file does not exist", "备份文件不存在"));
        return;
    }
    if (m_managers.backupManager.applyBackupFile(item.path, backupManagers()))
        raise(AlertKind::restoreSuccess);
    else
        showError(m_managers.backupManager.backupErrorText());
}

// A blank name does nothing and leaves the row in rename mode. After an error the mode and the
// typed text stay as well, so the operator can correct the name and try again.
void ExportBackupPageState::renameStoredBackup(const StoredBackupItem& item) {
    const QString name = m_editingBackupName.trimmed();
    if (name.isEmpty())
        return;
    const BackupManager::PathResult result = m_managers.backupManager.renameBackup(item.path, name);
    if (result.error) {
        showError(pick("Rename failed: ", "重命名失败：") + result.error->description);
        return;
    }
    // The item's id is its path, so after "a.json" becomes "b.json" the id being edited matches no
    // row in the fresh list; endRename() then drops it.
    refreshStoredBackups();
    endRename();
    emit changed();
}

void ExportBackupPageState::deleteStoredBackup(const StoredBackupItem& item) {
    // For a file that is already gone there is nothing to remove, and the refresh below is enough
    // to make its row disappear.
    if (!isFileMissing(item)) {
        if (std::optional<MurmelotError> error = m_managers.backupManager.deleteBackup(item.path)) {
            showError(pick("Delete failed: ", "删除失败：") + error->description);
            return;
        }
    }
    refreshStoredBackups();
    // Rename mode ends only when the deleted row was the one being edited; a name being typed for
    // another row is kept.
    if (m_editingBackupId == item.id) {
        endRename();
        emit changed();
    }
}

void ExportBackupPageState::exportStoredBackup(const StoredBackupItem& item) {
    QPointer<ExportBackupPageState> self(this);
    m_managers.backupManager.exportBackupFile(item.path, [self](BackupManager::PathResult result) {
        // A finished export and a cancel both come without an error and pass silently; only a
        // failure raises an alert.
        if (!self || !result.error)
            return;
        self->showError(self->pick("Export failed: ", "导出失败：") + result.error->description);
    });
}
