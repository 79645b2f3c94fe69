/*
 * Turns the live state of the application's managers into dated JSON files, puts such files back,
 * and looks after the folder that holds them. Creating gathers the state, encodes it and only then
 * writes a file; restoring reads, decodes and checks the size before the first manager is changed.
 * The busy flags and the error text change through setters that emit their signal only when the
 * value differs. Panel answers arrive in lambdas holding a QPointer, so an answer that comes after
 * the manager is destroyed does nothing.
 */
#include "backup/backup_manager.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "automation/automation_manager.h"
#include "backup/backup_data.h"
#include "backup/backup_file_system.h"
#include "model/appearance_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/file_dialog_service.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"

namespace {

const QString kCreatePrefix = QStringLiteral("备份失败: ");
const QString kRestorePrefix = QStringLiteral("恢复失败: ");
const QString kFilePrefix = QStringLiteral("murmelot_settings_backup_");
// Both spellings are listed because a name filter can be case-sensitive; the folder listing gets
// the same effect by lower-casing the suffix.
const QString kJSONFilter = QStringLiteral("JSON (*.json *.JSON)");

// The path doubles as the id, so a renamed file comes back as an item with a new id. Only the last
// extension is dropped from the name: "a.b.json" shows as "a.b". A file system that records no
// birth time gives an invalid date, which becomes distantPast() so that createdAt is valid in
// either case.
StoredBackupItem itemFor(const QFileInfo& info) {
    StoredBackupItem item;
    item.id = info.absoluteFilePath();
    item.path = item.id;
    item.name = info.completeBaseName();
    const QDateTime born = info.birthTime();
    item.createdAt = born.isValid() ? born : StoredBackupItem::distantPast();
    return item;
}

}  // namespace

// ---- StoredBackupItem ----

StoredBackupItem StoredBackupItem::fromPath(const QString& path) {
    return itemFor(QFileInfo(path));
}

QDateTime StoredBackupItem::distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Sorts small keys first and moves the items into place afterwards, each key remembering where its
// item stood. Items dated 1000 ms, unknown and 2000 ms come out as 2000, 1000, unknown.
void StoredBackupItem::sortNewestFirst(QList<StoredBackupItem>& items) {
    const QDateTime past = distantPast();
    // Keys worked out once per item rather than in every comparison.
    struct Key {
        bool dated;
        qint64 ms;
        QString fileName;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const StoredBackupItem& item = items.at(i);
        // An invalid date and distantPast() both count as unknown. Their ms is set to 0 and is not
        // compared, since the order then rests on the file name.
        const bool dated = item.createdAt.isValid() && item.createdAt != past;
        // Without a slash lastIndexOf gives -1, and mid(0) then takes the whole path as the file
        // name.
        const qsizetype slash = item.path.lastIndexOf(QLatin1Char('/'));
        keys.push_back(
            {dated, dated ? item.createdAt.toMSecsSinceEpoch() : 0, item.path.mid(slash + 1), i});
    }
    // Known dates come before unknown ones, then later times before earlier ones, and the file
    // name decides the rest. For two backups of the same second without a known date, "…_2.json"
    // precedes "….json" because "_" sorts after ".", so the second one made is on top.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.dated != b.dated)
            return a.dated;
        if (a.dated && a.ms != b.ms)
            return a.ms > b.ms;
        return a.fileName > b.fileName;
    });
    QList<StoredBackupItem> sorted;
    sorted.reserve(items.size());
    // Each index occurs in exactly one key, so no item is moved from twice. The keys own their
    // file names and do not depend on the items any more.
    for (const Key& key : keys)
        sorted.append(std::move(items[key.index]));
    items = std::move(sorted);
}

// ---- BackupManager ----

BackupManager::BackupManager(Clock& clock, FileDialogService& dialogs,
                             const SettingsStore& settings, QObject* parent)
    : QObject(parent), m_clock(clock), m_dialogs(dialogs), m_settings(settings) {}

bool BackupManager::english() const {
    return InterfaceText::isEnglish(m_settings);
}

MurmelotError BackupManager::fileNotFoundError() {
    return MurmelotError(QString::fromLatin1(kDomain), kFileNotFound,
                         QStringLiteral("备份文件不存在"));
}

// The comparison lets nested callers set the same value again without a second signal;
// setRestoring() relies on this when restoreBackup() calls applyBackupFile().
void BackupManager::setBackingUp(bool value) {
    if (m_isBackingUp == value)
        return;
    m_isBackingUp = value;
    emit isBackingUpChanged();
}

void BackupManager::setRestoring(bool value) {
    if (m_isRestoring == value)
        return;
    m_isRestoring = value;
    emit isRestoringChanged();
}

void BackupManager::setBackupError(std::optional<QString> text) {
    if (m_backupError == text)
        return;
    m_backupError = std::move(text);
    emit backupErrorChanged();
}

// `error` may be null when the caller needs no reason, as in listBackupItems().
std::optional<QString> BackupManager::backupsDirectory(MurmelotError* error) const {
    const QString folder = AppPaths::dataDir() + QStringLiteral("/Backups");
    if (std::optional<MurmelotError> failure = BackupFileSystem::makeFolder(folder, english())) {
        if (error)
            *error = *failure;
        return std::nullopt;
    }
    return folder;
}

// Runs to its end before returning, so the busy flag is set and cleared within this one call. Each
// way out must clear it, or the flag would stay set; the failures do so through `fail`.
std::optional<QString> BackupManager::createBackup(const BackupManagers& managers) {
    setBackingUp(true);
    const bool en = english();
    // The text is published before the flag is cleared, so a listener to isBackingUpChanged
    // already finds the reason in backupError().
    auto fail = [&](const MurmelotError& error) -> std::optional<QString> {
        setBackupError(kCreatePrefix + error.description);
        setBackingUp(false);
        return std::nullopt;
    };

    MurmelotError error;
    const std::optional<QString> folder = backupsDirectory(&error);
    if (!folder)
        return fail(error);
    // Fixed-width fields from year to second make the names sort by time. Local time can repeat an
    // hour when the clocks go back; a name that is then already taken is handled by the numbering
    // below.
    const QString stamp =
        m_clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));

    BackupData data;
    data.backupDate = m_clock.now();
    data.channels = managers.channels.channels();
    data.groups = managers.channels.groups();
    data.keywords = managers.keywords.keywords();
    data.globalRecognitionLocale = managers.languages.globalRecognitionLocale();
    data.globalTranslationLocale = managers.languages.globalTranslationLocale();
    data.automationRules = managers.automation.rules();
    data.appearanceMode = managers.appearance.currentMode();
    data.version = QStringLiteral("1.0");

    const std::optional<QByteArray> bytes = data.encode(en, &error);
    if (!bytes)
        return fail(error);
    // A second backup in the same second gets "_2", "_3", … and never replaces the first.
    const auto nameFor = [&](int attempt) {
        // Attempt 0 gives "…_12-30-05.json" and attempt 1 gives "…_12-30-05_2.json", so the number
        // counts the files of that second and not the retries.
        return kFilePrefix + stamp +
               (attempt == 0 ? QString() : QStringLiteral("_%1").arg(attempt + 1)) +
               QStringLiteral(".json");
    };
    const std::optional<QString> path =
        BackupFileSystem::writeNewFile(*folder, nameFor, *bytes, en, &error);
    if (!path)
        return fail(error);
    setBackingUp(false);
    return path;
}

// Serves both the panel and a listed file. The work splits in two: up to the size check each
// failure returns with the managers unchanged, and after it no step can turn the restore back.
bool BackupManager::applyBackupFile(const QString& path, const BackupManagers& managers) {
    setRestoring(true);
    const bool en = english();
    MurmelotError error;
    std::optional<BackupData> data;
    // A failed read leaves `data` empty with the reason in `error`, and a failed decode does the
    // same, so the one test below covers both.
    if (const std::optional<QByteArray> bytes =
            BackupFileSystem::readBounded(path, kMaxBackupFileSize, en, &error))
        data = BackupData::decode(*bytes, en, &error);
    if (!data) {
        setBackupError(kRestorePrefix + error.description);
        setRestoring(false);
        return false;
    }

    // The lists must fit the settings file together, or nothing is applied: once the first is
    // published, the others must follow.
    QHash<QString, QVariant> lists;
    const auto add = [&lists](const QString& key, const std::optional<QByteArray>& text) {
        if (text)  // one that cannot be encoded is not stored
            lists.insert(key, *text);
    };
    // The texts are stored under the managers' own keys, so that the estimate puts them in place
    // of the lists the settings file holds now instead of beside them.
    add(ChannelManager::kChannels.key(), ChannelManager::storedText(data->channels));
    add(ChannelManager::kGroups.key(), ChannelManager::storedText(data->groups));
    add(KeywordManager::kKeywords.key(), KeywordManager::storedText(data->keywords));
    add(AutomationManager::kRules.key(), AutomationManager::storedText(data->automationRules));
    const qint64 after = m_settings.fileBytesWith(lists);
    // Being over the limit is not enough to refuse: the file must also grow. If it already stands
    // 10 bytes over and the restore would leave it 5 bytes over, the restore goes ahead, so an
    // overfull file can still be replaced by a smaller configuration.
    if (after > StoredRecordList::kMaxFileBytes && after > m_settings.fileBytes()) {
        // Shifting by 20 bits divides by 1048576, turning bytes into whole MiB: 8388608 becomes 8.
        const QString limit = QString::number(StoredRecordList::kMaxFileBytes >> 20);
        setBackupError(kRestorePrefix +
                       (en ? QStringLiteral("channels, groups, keywords, rules and gestures "
                                            "may take at most %1 MiB of the settings file, and "
                                            "this backup's lists would take more; nothing was "
                                            "restored")
                                 .arg(limit)
                           : QStringLiteral("频道、组、关键词、规则和手势在设置文件中最多占用 "
                                            "%1 MiB，此备份的列表将超出；未恢复任何内容")
                                 .arg(limit)));
        setRestoring(false);
        return false;
    }

    // Each list is replaced whole; appearance comes last because applying it redraws
    // every window.
    managers.channels.setChannels(data->channels);
    managers.channels.setGroups(data->groups);
    managers.channels.saveChannels();
    managers.channels.saveGroups();
    managers.keywords.setKeywords(data->keywords);
    managers.keywords.saveKeywords();
    managers.languages.setGlobalRecognitionLocale(data->globalRecognitionLocale);
    managers.languages.setGlobalTranslationLocale(data->globalTranslationLocale);
    managers.automation.setRules(data->automationRules);
    managers.automation.saveRules();
    managers.appearance.setAppearanceMode(data->appearanceMode);

    setRestoring(false);
    return true;
}

// The flag is set here, before the panel opens, and stays set while the operator chooses.
// `managers` is captured as a struct of references, so copying it does not keep the managers
// alive; they must outlast the panel.
void BackupManager::restoreBackup(const BackupManagers& managers,
                                  std::function<void(bool applied)> done) {
    // Clearing the old text first lets the caller tell a cancel from a failure: after a cancel the
    // text is still empty.
    setBackupError(std::nullopt);
    setRestoring(true);
    FileDialogService::OpenRequest request;
    request.nameFilters = {kJSONFilter};
    request.singleFile = true;
    QPointer<BackupManager> self(this);
    m_dialogs.openFile(request,
                       [self, managers, done = std::move(done)](std::optional<QString> path) {
                           if (!self)
                               return;
                           bool applied = false;
                           if (path && !path->isEmpty())
                               applied = self->applyBackupFile(*path, managers);
                           // Needed for a cancel, where applyBackupFile() never ran. After a real
                           // attempt the flag is already false and this call emits nothing.
                           self->setRestoring(false);
                           if (done)
                               done(applied);
                       });
}

std::optional<MurmelotError> BackupManager::deleteBackup(const QString& path) {
    return BackupFileSystem::remove(path, english());
}

// A folder that cannot be made gives an empty list, the same answer as a folder without backups.
QList<StoredBackupItem> BackupManager::listBackupItems() const {
    const std::optional<QString> folder = backupsDirectory(nullptr);
    if (!folder)
        return {};
    QList<StoredBackupItem> items;
    // Regular files only: no folders, links, devices or hidden entries.
    QDirIterator it(*folder, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Looks at the last extension only, in either case: "a.JSON" is listed and "a.json.bak" is
        // not.
        if (info.suffix().toLower() != QLatin1String("json"))
            continue;
        items.append(itemFor(info));
    }
    StoredBackupItem::sortNewestFirst(items);
    return items;
}

QStringList BackupManager::listBackups() const {
    QStringList paths;
    for (const StoredBackupItem& item : listBackupItems())
        paths.append(item.path);
    return paths;
}

// The new name is taken without an extension, since the old one is added: "old.json" renamed to
// "new" becomes "new.json", and renamed to "new.json" becomes "new.json.json".
BackupManager::PathResult BackupManager::renameBackup(const QString& path, const QString& newName) {
    const QString trimmed = newName.trimmed();
    if (trimmed.isEmpty())
        return {path, std::nullopt};
    // The name stays inside the backups folder and visible in the list.
    if (trimmed.contains(QLatin1Char('/')) || trimmed.contains(QChar(u'\0')) ||
        trimmed.startsWith(QLatin1Char('.')))
        return {std::nullopt, BackupFileSystem::error(EINVAL, english())};
    const QFileInfo old(path);
    const QString suffix = old.suffix();
    const QString fileName = suffix.isEmpty() ? trimmed : trimmed + QLatin1Char('.') + suffix;
    const QString target = old.absolutePath() + QLatin1Char('/') + fileName;
    // The unchanged name has to be caught here, because renameNoReplace() would find the file
    // itself at the target and answer EEXIST.
    if (target == old.absoluteFilePath())
        return {path, std::nullopt};
    if (std::optional<MurmelotError> error =
            BackupFileSystem::renameNoReplace(path, target, english()))
        return {std::nullopt, error};
    return {target, std::nullopt};
}

// A missing file is answered at once, before this method returns; otherwise `done` runs when the
// panel answers. The file is looked up again by the copy, so one that vanishes while the panel is
// open ends in the copy's error.
void BackupManager::exportBackupFile(const QString& path, std::function<void(PathResult)> done) {
    if (!BackupFileSystem::exists(path)) {
        if (done)
            done({std::nullopt, fileNotFoundError()});
        return;
    }
    FileDialogService::SaveRequest request;
    request.suggestedName = QFileInfo(path).fileName();
    request.nameFilters = {kJSONFilter};
    request.defaultSuffix = QStringLiteral("json");
    request.canCreateFolders = true;
    request.folder = m_dialogs.saveFolder();
    QPointer<BackupManager> self(this);
    m_dialogs.saveFile(
        request, [self, path, done = std::move(done)](std::optional<QString> chosen) {
            if (!self)
                return;
            // Starts with neither path nor error, which is the answer after a cancel.
            PathResult result;
            if (chosen && !chosen->isEmpty()) {
                // Remembered before the copy starts, so the choice is kept even when the copy
                // fails.
                self->m_dialogs.rememberSavedFile(*chosen);
                // The backup's own file: already there, and a copy onto itself would destroy it.
                if (!BackupFileSystem::isSameFile(path, *chosen)) {
                    // 0600: a backup may hold group access passwords.
                    result.error =
                        BackupFileSystem::copyReplacing(path, *chosen, 0600, self->english());
                }
                // Also reached when the backup's own file was chosen: nothing was copied, yet it
                // counts as a success with that path.
                if (!result.error)
                    result.path = *chosen;
            }
            if (done)
                done(result);
        });
}
