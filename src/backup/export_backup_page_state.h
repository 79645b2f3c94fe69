#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "backup/backup_list_model.h"
#include "backup/backup_manager.h"
#include "backup/export_manager.h"
#include "model/message.h"
#include "model/message_sequence.h"
#include "platform/alert_presenter.h"

class SettingsStore;

// Everything the export and backup settings page decides: which controls are enabled,
// what the rows and the count say, and what each button does with the managers, the
// backup list, the inline rename and the alerts. The widget draws this state and forwards
// input to it.
//
// Each action raises at most one alert through the AlertPresenter; its `showing…` flag is
// true until the alert is dismissed. Texts follow the stored interface language at the
// moment they are read (English only for exactly "en").
//
// Thread rules: main thread only. The managers, the presenter and the settings store are
// the composition root's and outlive the page.
class ExportBackupPageState : public QObject {
    Q_OBJECT

public:
    // The texts of the page in the interface language.
    struct Texts {
        QString exportTitle, exportFormat, textButton, csvButton, jsonButton, exporting,
            messageCount, noMessages, backupTitle, createButton, restoreButton, backingUp,
            backupNamePlaceholder, missingFile, restoreHelp, exportHelp, okButton;
    };

    struct Managers {
        ExportManager& exportManager;
        BackupManager& backupManager;
        ChannelManager& channelManager;
        KeywordManager& keywordManager;
        LanguageManager& languageManager;
        AutomationManager& automationManager;
        AppearanceManager& appearanceManager;
    };

    // `messages` reads the application-wide message list when asked; call
    // messagesChanged() when it changes.
    ExportBackupPageState(const Managers& managers, std::function<MessageSequence()> messages,
                          const SettingsStore& settings, AlertPresenter& alerts,
                          QObject* parent = nullptr);

    Texts texts() const;
    bool isEnglish() const;

    // Transcript export card.
    bool exportButtonsEnabled() const;
    bool exportProgressVisible() const;
    QString messageCountText() const;  // the number, or "No messages to export"

    // Backup card.
    bool createEnabled() const;
    bool restoreEnabled() const;
    bool backupProgressVisible() const;
    const QList<StoredBackupItem>& storedBackups() const { return m_list.items(); }
    BackupListModel& backupListModel() { return m_list; }
    bool isFileMissing(const StoredBackupItem& item) const;
    bool rowRestoreEnabled(const StoredBackupItem& item) const;
    bool rowExportEnabled(const StoredBackupItem& item) const;

    // Inline rename: the pencil, the text field and the checkmark.
    std::optional<QString> editingBackupId() const { return m_editingBackupId; }
    QString editingBackupName() const { return m_editingBackupName; }
    void beginRename(const StoredBackupItem& item);
    void setEditingBackupName(const QString& name);

    // Alerts.
    QString errorMessage() const { return m_errorMessage; }
    bool showingExportSuccess() const { return m_showingExportSuccess; }
    bool showingBackupSuccess() const { return m_showingBackupSuccess; }
    bool showingRestoreSuccess() const { return m_showingRestoreSuccess; }
    bool showingError() const { return m_showingError; }

    // Actions.
    void appeared();  // refreshes the list
    void exportTranscripts(TranscriptExportFormat format);
    void refreshStoredBackups();
    void createBackup();
    void restoreBackupFromFile();
    void restoreStoredBackup(const StoredBackupItem& item);
    void renameStoredBackup(const StoredBackupItem& item);
    void deleteStoredBackup(const StoredBackupItem& item);
    void exportStoredBackup(const StoredBackupItem& item);

public slots:
    void messagesChanged();

signals:
    // Any state above changed (flags, texts, list, rename, alerts).
    void changed();

private:
    enum class AlertKind { exportSuccess, backupSuccess, restoreSuccess, error };
    QString pick(const char* en, const char* zh) const;
    BackupManagers backupManagers() const;
    void raise(AlertKind kind);
    void showError(const QString& message);
    bool& flag(AlertKind kind);
    void endRename();

    Managers m_managers;
    std::function<MessageSequence()> m_messages;
    const SettingsStore& m_settings;
    AlertPresenter& m_alerts;
    BackupListModel m_list;
    std::optional<QString> m_editingBackupId;
    QString m_editingBackupName;
    QString m_errorMessage;
    bool m_showingExportSuccess = false;
    bool m_showingBackupSuccess = false;
    bool m_showingRestoreSuccess = false;
    bool m_showingError = false;
};
