#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <mutex>
#include <optional>
#include <utility>

// Where the settings store keeps what it cannot load or keep: new files beside the settings
// file, in its own folder only. No byte of the settings file decides a path: a key names a file
// only through keyName(). Nothing that stands at a name is followed or replaced (a link to
// elsewhere included): a taken name is passed for the next, and every file is whole on disk
// before it has its name.
//
// The folder is listed at most once, at the first write that looks for an earlier file with the
// same bytes; what this writes later is added to that listing.
//
// Thread rules: any thread; calls are serialised by its own lock.
class SettingsAsideFiles {
public:
    explicit SettingsAsideFiles(const QString& settingsPath);

    // The part of an aside file's name that stands for `key`: never a path of its own,
    // whatever the key holds ('/', "..", a NUL, any length). A key is written as its UTF-8 with
    // every byte but ASCII letters, digits, '-', '.' and '_' as '%' and two hex digits, which
    // is reversible; '~' never appears in that form. A key that form cannot carry exactly (a
    // lone surrogate) or whose form would pass 96 characters is written as the start of that
    // form, '~' and 32 hex digits of the SHA-256 of the key's UTF-16 code units.
    static QString keyName(const QString& key);

    // Writes `bytes` into a new file "<file>.<keyName>.unreadable-<stamp>" (0600), or finds the
    // file of `key` an earlier start wrote with the same bytes, so no start keeps the same bytes
    // twice. Its path; nullopt with why in `error` when it could not be written.
    std::optional<QString> writeForKey(const QString& key, const QByteArray& bytes, QString* error);
    // Writes every entry of `entries` (a key, and its text as the settings file held it) into
    // one new file "<file>.unreadable-entries-<stamp>" (0600), as the members of one object, each
    // on its own line: `"<key>": <text>`; or finds the file an earlier start wrote with the same
    // bytes. Its path; nullopt with why in `error`.
    std::optional<QString> writeEntries(const QList<std::pair<QString, QByteArray>>& entries,
                                        QString* error);
    // Moves the settings file itself to "<file>.unreadable-<stamp>" (or the next free name).
    // Its new path; nullopt with why in `error` (it then stays where it is).
    std::optional<QString> keepSettingsFileAside(QString* error);

private:
    // A new file of `bytes` named `prefix` + stamp (+ "-N"), or the earlier one of `prefix`
    // with the same bytes.
    std::optional<QString> write(const QString& prefix, const QByteArray& bytes, QString* error);
    QString stampedName(const QString& prefix, int attempt) const;

    struct Listed {
        QString name;
        qint64 size = 0;
    };
    const QString m_settingsPath;
    const QString m_folder;
    const QString m_fileName;
    const QString m_stamp;  // the time this was made, in every name it gives
    std::mutex m_mutex;
    std::optional<QList<Listed>> m_listing;  // guarded by m_mutex
};
