#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/murmelot_error.h"

class AppearanceManager;
class AutomationManager;
class ChannelManager;
class Clock;
class FileDialogService;
class KeywordManager;
class LanguageManager;
class SettingsStore;

// The shared managers whose state a backup holds; the caller owns them and keeps them
// alive for the duration of a call (until its answer, for restoreBackup).
struct BackupManagers {
    ChannelManager& channels;
    KeywordManager& keywords;
    LanguageManager& languages;
    AutomationManager& automation;
    AppearanceManager& appearance;
};

// One file of the backups folder.
struct StoredBackupItem {
    QString id;           // the full path
    QString name;         // the file name without its last extension
    QString path;         // the full path
    QDateTime createdAt;  // the file's birth time, distantPast() when unknown

    static StoredBackupItem fromPath(const QString& path);
    // Earlier than any date a file system reports.
    static QDateTime distantPast();
    // Newest first; equal or unknown dates by file name, descending (the names of
    // written backups carry their time), unknown after every known date.
    static void sortNewestFirst(QList<StoredBackupItem>& items);

    friend bool operator==(const StoredBackupItem&, const StoredBackupItem&) = default;
};

// Keeps the settings backups in AppPaths::dataDir() + "/Backups" (folder 0700, files
// 0600): writes a backup of the current configuration, lists, renames, deletes and exports
// the files, and restores a configuration from a listed file or one the operator picks.
// A restore decodes the whole file first and changes no store unless it is complete.
//
// Failures of create and restore are published in `backupError` ("备份失败: " or
// "恢复失败: " + description); the file operations return their error to the caller.
// Descriptions are short texts of our own in the interface language, without paths.
//
// Thread rules: main thread only. The panels are asynchronous: restoreBackup and
// exportBackupFile answer through their callback, and the busy flag stays set until then.
class BackupManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBackingUp READ isBackingUp NOTIFY isBackingUpChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(QString backupError READ backupErrorText NOTIFY backupErrorChanged)

public:
    static constexpr const char* kDomain = "Murmelot.BackupManager";
    static constexpr int kFileNotFound = 404;
    // A restore refuses larger files before reading them.
    static constexpr qint64 kMaxBackupFileSize = 64 * 1024 * 1024;

    // A path, or the error that prevented it; neither after a cancelled panel.
    struct PathResult {
        std::optional<QString> path;
        std::optional<MurmelotError> error;
    };

    // `settings` holds the interface language the descriptions follow, and the record lists a
    // restore replaces: a backup whose lists the settings file has no room for is refused
    // whole, before anything is applied.
    BackupManager(Clock& clock, FileDialogService& dialogs, const SettingsStore& settings,
                  QObject* parent = nullptr);

    bool isBackingUp() const { return m_isBackingUp; }
    bool isRestoring() const { return m_isRestoring; }
    std::optional<QString> backupError() const { return m_backupError; }
    QString backupErrorText() const { return m_backupError.value_or(QString()); }

    // The new file's path; nullopt after a failure (then backupError() says why).
    std::optional<QString> createBackup(const BackupManagers& managers);
    // Asks for a file in an open panel and applies it. `done` gets true when a backup was
    // applied, false after a cancel (backupError() cleared) or a failure.
    void restoreBackup(const BackupManagers& managers, std::function<void(bool applied)> done);
    // Reads, decodes and applies one file; true when applied.
    bool applyBackupFile(const QString& path, const BackupManagers& managers);

    std::optional<MurmelotError> deleteBackup(const QString& path);
    // The backup files, newest first; empty when the folder cannot be made or read.
    QStringList listBackups() const;
    // The same with the dates read in the same pass.
    QList<StoredBackupItem> listBackupItems() const;
    // The folder, made as needed on every call.
    std::optional<QString> backupsDirectory(MurmelotError* error) const;
    // Gives the file the trimmed name plus its old extension; a blank name or the same
    // name changes nothing and answers the old path. Refuses names with "/" or NUL or a
    // leading "." and never replaces another file.
    PathResult renameBackup(const QString& path, const QString& newName);
    // Copies the file to a place chosen in a save panel, replacing what is there only
    // once the whole copy is written. Choosing the file itself changes nothing.
    void exportBackupFile(const QString& path, std::function<void(PathResult)> done);

    // The manager's own error for a file that is not there ("备份文件不存在").
    static MurmelotError fileNotFoundError();

signals:
    void isBackingUpChanged();
    void isRestoringChanged();
    void backupErrorChanged();

private:
    bool english() const;
    void setBackingUp(bool value);
    void setRestoring(bool value);
    void setBackupError(std::optional<QString> text);

    Clock& m_clock;
    FileDialogService& m_dialogs;
    const SettingsStore& m_settings;
    bool m_isBackingUp = false;
    bool m_isRestoring = false;
    std::optional<QString> m_backupError;
};
