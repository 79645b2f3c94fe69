#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "backup/export_backup_page_state.h"
#include "widgets/settings_page.h"

class LanguageManager;
class MessageList;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;
class SettingsCard;
class SettingsRowLabel;

// The export and backup page of the settings window: the transcript export card and the
// backup card with its list of stored backups. Everything it decides lives in
// ExportBackupPageState; this widget draws that state and forwards presses to it.
//
// The rows of the stored backups are rebuilt only when the list or the row in rename mode
// changes, so typing a new name never replaces the field being typed in. Whether a row's
// file still exists is checked each time the row is painted, not stored.
//
// Thread rules: main thread only. The managers, the message list, the settings store and
// the presenter belong to the composition root and outlive the page.
class ExportBackupSettingsView : public SettingsPage {
    Q_OBJECT

public:
    ExportBackupSettingsView(const ExportBackupPageState::Managers& managers, MessageList& messages,
                             const SettingsStore& settings, AlertPresenter& alerts,
                             QWidget* parent = nullptr);
    ~ExportBackupSettingsView() override;

    ExportBackupPageState& state() { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class BackupRow;

    void buildExportCard();
    void buildBackupCard();
    void relabel();
    void refresh();
    void rebuildRowsIfNeeded();

    std::unique_ptr<ExportBackupPageState> m_state;
    LanguageManager& m_languages;

    SettingsCard* m_exportCard = nullptr;
    SettingsRowLabel* m_formatLabel = nullptr;
    QPushButton* m_textButton = nullptr;
    QPushButton* m_csvButton = nullptr;
    QPushButton* m_jsonButton = nullptr;
    QWidget* m_exportProgress = nullptr;
    QLabel* m_exportProgressText = nullptr;
    SettingsRowLabel* m_countLabel = nullptr;
    QLabel* m_countValue = nullptr;

    SettingsCard* m_backupCard = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QWidget* m_backupProgress = nullptr;
    QLabel* m_backupProgressText = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<BackupRow*> m_rows;
    // What the rows were built for: the listed ids and the row in rename mode.
    QStringList m_builtIds;
    std::optional<QString> m_builtEditingId;
};
