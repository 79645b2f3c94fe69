/*
 * Runs QtTest cases against the backup manager with real files: backups are created, applied,
 * listed, renamed, deleted and exported, and the results are read back from managers, settings
 * store and disk. The helpers at the top build backup data with predictable contents, write it as
 * a file, and load a rig's managers with contrasting values, so that a restore shows up in each of
 * them. init() builds a new rig on a fresh settings path before each test function or data row,
 * and cleanup() destroys it, so cases share no manager state. Slots ending in _data supply the
 * rows that the slot of the same name fetches by column name. Two scope guards serve the hard
 * cases: one lowers the process's file-size limit, the other runs a thread that frees a call stuck
 * on a FIFO. Failure cases check the error and also that lists, stored bytes or folder contents
 * stayed as they were.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include "backup/backup_data.h"
#include "backup/backup_file_system.h"
#include "backup_test_rig.h"
#include "platform/stored_record_list.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"

using namespace backup_test;

namespace {

// Returns the permission bits alone: the mask 07777 drops the file type, so a regular file with
// mode 0100600 gives 0600. A path that cannot be examined gives 0, which fails a comparison with
// 0600 or 0700 instead of passing unnoticed.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A backup file with the given lists, written as another copy of the application would.
QString writeBackupFile(const QString& path, const BackupData& data) {
    // Both flags of encode() are left at their plain values here, and value() insists on a result,
    // so data that cannot be encoded ends the test rather than producing an empty file.
    const QByteArray bytes = data.encode(false, nullptr).value();
    // A failed write gives an empty path, so the caller's next step fails on it instead of working
    // on an older file.
    return writeAll(path, bytes) ? path : QString();
}

// Builds `count` records of each kind with names derived from the prefix: backupOf(2, "live")
// gives channels live0 and live1, groups livegroup0 and livegroup1, and so on. Each group lists
// just the channel made in the same pass. The translation locale is left unset, which the restore
// tests rely on.
BackupData backupOf(int count, const QString& prefix) {
    BackupData data;
    data.backupDate = clockOrigin();
    // This locale and the light mode below differ from what fill() sets (de-DE and dark), so a
    // restore that skipped either setting would be noticed.
    data.globalRecognitionLocale = QStringLiteral("ko-KR");
    data.appearanceMode = AppearanceManager::AppearanceMode::light;
    for (int i = 0; i < count; ++i) {
        const Channel c = channel(prefix + QString::number(i));
        data.channels.append(c);
        // The group refers to the id of the channel just made, so the channel must be created
        // first.
        data.groups.append(group(prefix + QStringLiteral("group") + QString::number(i), {c.id}));
        data.keywords.append(keyword(prefix + QStringLiteral("kw") + QString::number(i)));
        data.automationRules.append(rule(prefix + QStringLiteral("rule") + QString::number(i)));
    }
    return data;
}

// Fills the rig's managers with `count` records of each kind and saves them.
void fill(Rig& rig, int count) {
    // Only the lists are taken from this data. The locales and appearance mode it carries are
    // ignored, and contrasting ones are set at the end.
    const BackupData data = backupOf(count, QStringLiteral("live"));
    rig.channels.setChannels(data.channels);
    rig.channels.setGroups(data.groups);
    // The setters and the saves are separate calls. Saving as well means that tests can compare
    // the stored bytes, and not just the managers' lists, before and after a restore.
    rig.channels.saveChannels();
    rig.channels.saveGroups();
    rig.keywords.setKeywords(data.keywords);
    rig.keywords.saveKeywords();
    rig.automation.setRules(data.automationRules);
    rig.automation.saveRules();
    rig.languages.setGlobalRecognitionLocale(QStringLiteral("de-DE"));
    // backupOf() has no translation locale, so this value lets a test tell a restore that clears
    // the setting from one that leaves it alone.
    rig.languages.setGlobalTranslationLocale(QStringLiteral("en-US"));
    rig.appearance.setAppearanceMode(AppearanceManager::AppearanceMode::dark);
}

// Restores the soft file-size limit when it goes out of scope.
struct FileSizeLimit {
    // Lowers the limit for the whole process, not just for one file or thread, so an instance
    // should live only around the call under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Starting from the saved limits keeps the hard limit as it is. Lowering that too could
        // not be undone by an unprivileged process.
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write fails with EFBIG instead, and the code under test can report
        // it.
        previous = std::signal(SIGXFSZ, SIG_IGN);
    }
    // The limit is raised again before the old signal handling returns. In the opposite order
    // there would be a moment in which an oversized write could end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // Holds both the soft and the hard limit as found, for the destructor to put back.
    rlimit saved{};
    // The handler that std::signal() replaced; it is reinstated once the limit is back.
    void (*previous)(int) = nullptr;
};

// Watches a call that must not block in open() on the FIFO at `path`: should it block (no
// writer ever comes), the FIFO's writing end is opened after a generous deadline, so that the
// test fails instead of hanging.
class FifoRescuer {
public:
    // The path is encoded before the thread starts, since the members are initialized in the order
    // of their declaration and the thread comes last. watch() can therefore use the path, mutex
    // and flags from its first instruction.
    explicit FifoRescuer(const QString& path)
        : m_path(QFile::encodeName(path)), m_thread([this] { watch(); }) {}
    // Covers the early return of a failed QVERIFY: destroying a std::thread that is still joinable
    // would end the process.
    ~FifoRescuer() { finish(); }
    // The thread holds a pointer to this object, so a copy would not have a watcher of its own.
    FifoRescuer(const FifoRescuer&) = delete;
    FifoRescuer& operator=(const FifoRescuer&) = delete;

    // Ends the watch: true when the call had to be rescued.
    bool finish() {
        {
            // The flag is set under the mutex so that the change cannot fall between the watcher's
            // check of the predicate and its going to sleep, which would lose the wake-up and cost
            // the full deadline.
            std::unique_lock lock(m_mutex);
            m_done = true;
        }
        // The lock is already released here, so the woken watcher can take it at once.
        m_finished.notify_all();
        // After the first join the thread is no longer joinable, which lets a test call finish()
        // itself and the destructor call it again.
        if (m_thread.joinable())
            m_thread.join();
        // Read without the lock, which is sound because the joined watcher was the only writer of
        // this flag.
        return m_rescued;
    }

private:
    void watch() {
        // wait_for() gives the mutex up while it sleeps, so finish() can set the flag in the
        // meantime.
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping and after each wake-up, so a finish() that came
        // first and a spurious wake-up are both handled. The result is true when the call under
        // test ended in time, and false once 20 seconds have passed without that.
        if (m_finished.wait_for(lock, std::chrono::seconds(20), [this] { return m_done; }))
            return;
        // Recorded before the FIFO is opened, and even if that open fails: reaching this point
        // already means that the deadline was missed.
        m_rescued = true;
        // Opening the writing end releases a reader blocked in open(). If there is no reader,
        // O_NONBLOCK makes this fail at once (ENXIO), so the watcher cannot get stuck itself and
        // finish() can still join it.
        const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
        // Closing the only writer straight away gives the released reader an end of file instead
        // of a wait for data.
        if (fd >= 0)
            ::close(fd);
    }

    // Held as encoded bytes, ready for open(), and constant, so the thread reads it without
    // locking.
    const QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    // Guarded by m_mutex; set by finish() and read by the watcher's predicate.
    bool m_done = false;
    bool m_rescued = false;
    std::thread m_thread;  // last: it starts watching once the rest is made
};

}  // namespace

// QtTest calls the private slots as tests, in the order of their declaration, except for init(),
// cleanup() and the _data slots, which serve the others. The data folder is shared by all of them,
// so tests rely on init() and do not clean up after themselves.
class TestBackupManager : public QObject {
    Q_OBJECT

    SettingsTestFolder m_settings;
    // Declared after m_settings, so a rig that is still alive at the end is destroyed before the
    // settings folder it uses.
    std::unique_ptr<Rig> m_rig;

private slots:
    // Runs before each test function and again before each data row. The data folder is cleared
    // before the rig is built, so that no manager starts with an earlier row's backups in place.
    void init() {
        clearDataFolder();
        m_rig = std::make_unique<Rig>(m_settings.freshPath());
    }
    // QtTest calls this after a failed test too, so the managers are gone before the next init()
    // clears the folder.
    void cleanup() { m_rig.reset(); }

    // ---- write ----

    void backupIsNamedByLocalTimeAndNeverReplacesAnother() {
        Rig& rig = *m_rig;
        // Created before the first backup so that it sees both changes of the busy flag, on and
        // off again, which make the count of 2 checked below.
        QSignalSpy busy(&rig.backups, &BackupManager::isBackingUpChanged);
        const std::optional<QString> first = rig.backups.createBackup(rig.managers());
        QVERIFY(first);
        // The time in the name is the rig's clock, which the test does not advance. All three
        // backups therefore compete for the same name, which is what forces the numbered suffixes.
        QCOMPARE(*first, backupsFolder() + "/murmelot_settings_backup_2024-03-05_14-07-09.json");
        QCOMPARE(busy.count(), 2);
        QVERIFY(!rig.backups.isBackingUp());
        const QByteArray firstBytes = readAll(*first);

        // Changes the state between the backups, so the second file's contents must differ from
        // the first's. Had the second call overwritten the first file, the byte comparison below
        // would show it.
        rig.languages.setGlobalRecognitionLocale(QStringLiteral("fr-FR"));
        const std::optional<QString> second = rig.backups.createBackup(rig.managers());
        const std::optional<QString> third = rig.backups.createBackup(rig.managers());
        // Numbering starts at 2 for the second file; the first one keeps the plain name.
        QCOMPARE(second.value_or(QString()),
                 backupsFolder() + "/murmelot_settings_backup_2024-03-05_14-07-09_2.json");
        QCOMPARE(third.value_or(QString()),
                 backupsFolder() + "/murmelot_settings_backup_2024-03-05_14-07-09_3.json");
        QCOMPARE(readAll(*first), firstBytes);
        QVERIFY(readAll(*second).contains("\"fr-FR\""));

        // Backups are expected to be readable by their owner alone, and so is the folder, which
        // needs the execute bit as well to be entered.
        QCOMPARE(modeOf(*first), mode_t(0600));
        QCOMPARE(modeOf(backupsFolder()), mode_t(0700));
        // No temporary file is left beside them.
        QCOMPARE(QDir(backupsFolder())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .size(),
                 3);
    }

    void backupHoldsTheManagersState() {
        Rig& rig = *m_rig;
        fill(rig, 2);
        // fill() set this to en-US. Clearing it tests the unset case, in which the member must be
        // absent from the JSON, not present with an empty value.
        rig.languages.setGlobalTranslationLocale(std::nullopt);
        const QString path = rig.backups.createBackup(rig.managers()).value();
        const std::optional<BackupData> data = BackupData::decode(readAll(path), false, nullptr);
        QVERIFY(data);
        QCOMPARE(data->channels, rig.channels.channels());
        QCOMPARE(data->groups, rig.channels.groups());
        QCOMPARE(data->keywords, rig.keywords.keywords());
        // Rules are compared through their JSON form, the other lists with their own equality
        // operators.
        QCOMPARE(json(data->automationRules), json(rig.automation.rules()));
        QCOMPARE(data->globalRecognitionLocale, QStringLiteral("de-DE"));
        QVERIFY(!data->globalTranslationLocale);
        QVERIFY(!readAll(path).contains("globalTranslationLocale"));
        QCOMPARE(data->appearanceMode, AppearanceManager::AppearanceMode::dark);
        QCOMPARE(data->version, QStringLiteral("1.0"));
    }

    void backupFailsWhenTheFolderIsAFile_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("expected");
        // The leading words are the same in both rows; only the reason after the colon follows the
        // interface language.
        QTest::newRow("zh") << false << "备份失败: 路径中有一项不是文件夹";
        QTest::newRow("en") << true << "备份失败: a part of the path is not a folder";
    }
    void backupFailsWhenTheFolderIsAFile() {
        QFETCH(bool, english);
        QFETCH(QString, expected);
        Rig& rig = *m_rig;
        rig.setEnglish(english);
        // Only the parent folder is made, so that a plain file can take the place of the backups
        // folder in the next step.
        QVERIFY(QDir().mkpath(AppPaths::dataDir()));
        QVERIFY(writeAll(backupsFolder(), "not a folder"));
        QVERIFY(!rig.backups.createBackup(rig.managers()));
        QCOMPARE(rig.backups.backupErrorText(), expected);
        // The busy flag must drop on the failing path as well, or the manager would look occupied
        // from then on.
        QVERIFY(!rig.backups.isBackingUp());
        // The file in the way belongs to someone else as far as the manager knows: a failed backup
        // must not remove or replace it.
        QCOMPARE(readAll(backupsFolder()), QByteArray("not a folder"));
        QVERIFY(rig.backups.listBackups().isEmpty());
    }

    // ---- read and apply ----

    void restoreReplacesEveryListWholeAndStoresIt() {
        Rig& rig = *m_rig;
        fill(rig, 5);
        // Taken from the list that is about to be replaced. The restore is expected to leave the
        // active id alone, as the check further down shows.
        const QUuid active = rig.channels.channels().at(3).id;
        rig.channels.setActiveChannelId(active);
        // Five live records against two saved ones: a restore that merged the lists would end up
        // with more than two.
        const BackupData backup = backupOf(2, QStringLiteral("saved"));
        // The comma expression makes the folder and then yields `backup`. Arguments are evaluated
        // before the call, so the folder exists by the time the file is written.
        const QString path =
            writeBackupFile(backupsFolder() + "/b.json", (QDir().mkpath(backupsFolder()), backup));

        QVERIFY(rig.backups.applyBackupFile(path, rig.managers()));
        QVERIFY(!rig.backups.isRestoring());
        QCOMPARE(rig.channels.channels(), backup.channels);
        QCOMPARE(rig.channels.groups(), backup.groups);
        QCOMPARE(rig.keywords.keywords(), backup.keywords);
        QCOMPARE(json(rig.automation.rules()), json(backup.automationRules));
        QCOMPARE(rig.languages.globalRecognitionLocale(), QStringLiteral("ko-KR"));
        // The backup has no translation locale, so the en-US set by fill() must be cleared, not
        // kept.
        QVERIFY(!rig.languages.globalTranslationLocale());
        QCOMPARE(rig.appearance.currentMode(), AppearanceManager::AppearanceMode::light);
        QCOMPARE(rig.channels.activeChannelId(), std::optional<QUuid>(active));

        // Stored: managers built again from the same settings file hold the same lists (once
        // the changes that wait for their turn are written).
        rig.store.flush();
        // A second store on the same path reads what is on disk, so it plays the part of a restart
        // while the first one is still open.
        SettingsStore reopened(rig.store.filePath());
        QCOMPARE(ChannelManager(reopened).channels(), backup.channels);
        QCOMPARE(ChannelManager(reopened).groups(), backup.groups);
        QCOMPARE(KeywordManager(reopened).keywords(), backup.keywords);
        AutomationManager automation(rig.clock, reopened,
                                     std::make_unique<FakeMIDIBackend>(rig.world));
        QCOMPARE(json(automation.rules()), json(backup.automationRules));
        // The callback reports no system colour scheme, so the mode found below can only come from
        // the stored setting. It is read by the explicit loadAppearance() call.
        AppearanceManager appearance(reopened, [] { return std::optional<bool>(); });
        appearance.loadAppearance();
        QCOMPARE(appearance.currentMode(), AppearanceManager::AppearanceMode::light);
    }

    void restoreChangesTheStoresInOrderWithAppearanceLast() {
        Rig& rig = *m_rig;
        fill(rig, 3);
        QVERIFY(QDir().mkpath(backupsFolder()));
        BackupData backup = backupOf(1, QStringLiteral("saved"));
        // Differs from fill()'s en-US, so the restore has a translation change to announce in the
        // log.
        backup.globalTranslationLocale = QStringLiteral("th-TH");
        const QString path = writeBackupFile(backupsFolder() + "/b.json", backup);

        QStringList log;
        // The returned closure refers to the log but holds its own copy of the text, because the
        // parameter is gone by the time the signal arrives.
        auto note = [&](const QString& what) { return [&log, what] { log.append(what); }; };
        connect(&rig.channels, &ChannelManager::channelsChanged, this, note("channels"));
        connect(&rig.channels, &ChannelManager::groupsChanged, this, note("groups"));
        connect(&rig.keywords, &KeywordManager::keywordsChanged, this, note("keywords"));
        connect(&rig.languages, &LanguageManager::globalRecognitionLocaleChanged, this,
                note("recognition"));
        connect(&rig.languages, &LanguageManager::globalTranslationLocaleChanged, this,
                note("translation"));
        connect(&rig.automation, &AutomationManager::rulesChanged, this, note("rules"));
        connect(&rig.appearance, &AppearanceManager::colorSchemeChanged, this, note("appearance"));
        // Store changes go into the same log as the managers' signals, so the test sees how
        // announcing and storing interleave.
        connect(&rig.store, &SettingsStore::valueChanged, this,
                [&log](const QString& key) { log.append(key); });

        QVERIFY(rig.backups.applyBackupFile(path, rig.managers()));
        // Channels and groups are both announced before either is stored; keywords and rules are
        // each announced and then stored. The locales appear by their signals alone.
        const QStringList expected = {"channels",
                                      "groups",
                                      "com.murmelot.channels",
                                      "com.murmelot.groups",
                                      "keywords",
                                      "com.murmelot.keywords",
                                      "recognition",
                                      "translation",
                                      "rules",
                                      "com.murmelot.automationRules"};
        QCOMPARE(log.mid(0, expected.size()), expected);
        // Whatever follows the fixed part must be exactly the two appearance entries. Sorting them
        // leaves their order relative to each other open.
        QStringList tail = log.mid(expected.size());
        tail.sort();
        QCOMPARE(tail, QStringList({"appearance", "com.murmelot.colorScheme"}));
    }

    void refusedFileChangesNoStore_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // A valid backup less one member. Its channels are complete, so a restore that applied
        // each list as it was read would already have replaced them before finding the rules
        // missing.
        QJsonObject noRules =
            QJsonDocument::fromJson(backupOf(2, "saved").encode(false, nullptr).value()).object();
        noRules.remove("automationRules");
        QTest::newRow("no rules, channels complete")
            << QJsonDocument(noRules).toJson() << "恢复失败: 缺少成员 \"automationRules\"";
        QTest::newRow("not JSON") << QByteArray("hello") << "恢复失败: 不是 JSON 对象";
        // groups[1] starts with one channel id, and the loop adds kMaxGroupMembers more: 1 + 10000
        // = 10001, one over the bound. They repeat the same id, so the bound counts entries, not
        // distinct channels.
        BackupData crowded = backupOf(2, "saved");
        for (qsizetype i = 0; i < ChannelManager::kMaxGroupMembers; ++i)
            crowded.groups[1].channelIds.append(crowded.channels.at(0).id);
        QTest::newRow("group beyond its bound")
            << crowded.encode(false, nullptr).value()
            << "恢复失败: groups[1] 列出 10001 个频道，最多接受 10000 个";
    }
    void refusedFileChangesNoStore() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        Rig& rig = *m_rig;
        fill(rig, 3);
        // The raw stored bytes are kept beside the list, since a refused restore must leave both
        // untouched.
        const QByteArray storedChannels = rig.store.value("com.murmelot.channels").toByteArray();
        const QList<Channel> channels = rig.channels.channels();
        QVERIFY(QDir().mkpath(backupsFolder()));
        QVERIFY(writeAll(backupsFolder() + "/bad.json", bytes));

        QVERIFY(!rig.backups.applyBackupFile(backupsFolder() + "/bad.json", rig.managers()));
        QCOMPARE(rig.backups.backupErrorText(), expected);
        QVERIFY(!rig.backups.isRestoring());
        QCOMPARE(rig.channels.channels(), channels);
        // fill() made three records where the refused backups hold two, so a partly applied file
        // would show in the sizes.
        QCOMPARE(rig.keywords.keywords().size(), 3);
        QCOMPARE(rig.automation.rules().size(), 3);
        QCOMPARE(rig.languages.globalTranslationLocale(), std::optional<QString>("en-US"));
        QCOMPARE(rig.appearance.currentMode(), AppearanceManager::AppearanceMode::dark);
        QCOMPARE(rig.store.value("com.murmelot.channels").toByteArray(), storedChannels);
    }

    // A restore whose lists the settings file has no room for together is refused whole,
    // saying so in the interface language, with nothing published or stored; one whose lists
    // fit is applied.
    void restoreTheSettingsFileHasNoRoomForChangesNothing_data() {
        // The expected text doubles as the verdict: an empty one means that the restore must
        // succeed and leave no error.
        QTest::addColumn<int>("records");  // of each list in the backup; 3 are stored
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("expected");  // the error; empty: applied
        QTest::newRow("room for them") << 4 << false << QString();
        QTest::newRow("no room, Chinese")
            << 40 << false
            << "恢复失败: 频道、组、关键词、规则和手势在设置文件中最多占用 31 "
               "MiB，此备份的列表将超出；未恢复任何内容";
        QTest::newRow("no room, English")
            << 40 << true
            << "恢复失败: channels, groups, keywords, rules and gestures may take at most 31 MiB "
               "of the settings file, and this backup's lists would take more; nothing was "
               "restored";
    }
    void restoreTheSettingsFileHasNoRoomForChangesNothing() {
        QFETCH(int, records);
        QFETCH(bool, english);
        QFETCH(QString, expected);
        Rig& rig = *m_rig;
        fill(rig, 3);
        // Set before the file is filled, so that the filling takes place around the final settings
        // and this write does not use up room afterwards.
        rig.store.setValue(QStringLiteral("Murmelot.interfaceLanguage"),
                           english ? QStringLiteral("en") : QStringLiteral("zh"));
        // Brings the settings file near its limit, so that the outcome depends on the size of the
        // backup's lists: those with 4 records still fit, those with 40 do not.
        QVERIFY(fillSettingsFile(rig.store, StoredRecordList::kMaxFileBytes, 4096));
        const QStringList keys{"com.murmelot.channels", "com.murmelot.groups",
                               "com.murmelot.keywords", "com.murmelot.automationRules"};
        // Optional values keep a key that is absent apart from one stored with empty data. They
        // are taken after the filling, so they are the state that a refusal must preserve.
        QList<std::optional<QByteArray>> stored;
        for (const QString& key : keys)
            stored.append(rig.store.dataValue(key));
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString path =
            writeBackupFile(backupsFolder() + "/b.json", backupOf(records, QStringLiteral("b")));
        // The spies start after fill(), so they count signals of the restore alone.
        QSignalSpy channels(&rig.channels, &ChannelManager::channelsChanged);
        QSignalSpy groups(&rig.channels, &ChannelManager::groupsChanged);
        QSignalSpy rules(&rig.automation, &AutomationManager::rulesChanged);

        QCOMPARE(rig.backups.applyBackupFile(path, rig.managers()), expected.isEmpty());
        QCOMPARE(rig.backups.backupErrorText(), expected);
        // Holds in both outcomes: an applied restore must not push the file over its limit either.
        QVERIFY(rig.store.fileBytes() <= StoredRecordList::kMaxFileBytes);
        if (expected.isEmpty()) {
            QCOMPARE(rig.channels.channels().size(), records);
            QCOMPARE(rig.automation.rules().size(), records);
            return;
        }
        // With no signals at all, nothing was shown to listeners and then taken back. The lists
        // must be checked for room before the first one is published.
        QCOMPARE(channels.count() + groups.count() + rules.count(), 0);
        QCOMPARE(rig.keywords.keywords().size(), 3);
        QCOMPARE(rig.appearance.currentMode(), AppearanceManager::AppearanceMode::dark);
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(rig.store.dataValue(keys.at(i)), stored.at(i));
    }

    // A restore replaces the lists whole, so its bound is the backup's own count: a backup
    // of exactly the most channels or groups is applied and loads again at the next start;
    // one record more is refused whole, saying so, with nothing applied.
    void restoreAtTheCountBounds_data() {
        QTest::addColumn<bool>("groups");
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("expected");  // the error; empty: applied
        QTest::newRow("the most channels") << false << 0 << QString();
        QTest::newRow("one channel too many")
            << false << 1 << "恢复失败: \"channels\" 含 10001 条记录，最多接受 10000 条";
        QTest::newRow("the most groups") << true << 0 << QString();
        QTest::newRow("one group too many")
            << true << 1 << "恢复失败: \"groups\" 含 10001 条记录，最多接受 10000 条";
    }
    void restoreAtTheCountBounds() {
        QFETCH(bool, groups);
        QFETCH(int, extra);
        QFETCH(QString, expected);
        Rig& rig = *m_rig;
        fill(rig, 3);
        const QList<Channel> channelsBefore = rig.channels.channels();
        const QList<Group> groupsBefore = rig.channels.groups();
        // Starts with one record of each kind; the loop then grows only the list under test, so
        // the other one cannot cause the refusal.
        BackupData backup = backupOf(1, QStringLiteral("saved"));
        // With the bound at 10000, extra = 0 aims at 10000 records, which must be accepted, and
        // extra = 1 at 10001, which must not.
        const qsizetype count =
            (groups ? ChannelManager::kMaxGroups : ChannelManager::kMaxChannels) + extra;
        // The size is tested before each append, so the list ends at exactly `count`.
        while ((groups ? backup.groups.size() : backup.channels.size()) < count) {
            // These groups have no members, which keeps the bound on members per group out of this
            // test.
            if (groups)
                backup.groups.append(group(QStringLiteral("g")));
            else
                backup.channels.append(channel(QStringLiteral("c")));
        }
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString path = writeBackupFile(backupsFolder() + "/b.json", backup);

        const bool applied = rig.backups.applyBackupFile(path, rig.managers());
        QCOMPARE(applied, expected.isEmpty());
        QCOMPARE(rig.backups.backupErrorText(), expected);
        // Pending changes must reach the file before it is opened again, or the restarted manager
        // would read an older state.
        rig.store.flush();
        SettingsStore reopened(rig.store.filePath());
        const ChannelManager restarted(reopened);
        if (!applied) {
            // After a refusal the three records from fill() must be both in memory and in the
            // file.
            QCOMPARE(rig.channels.channels(), channelsBefore);
            QCOMPARE(rig.channels.groups(), groupsBefore);
            QCOMPARE(restarted.channels(), channelsBefore);
            return;
        }
        QCOMPARE(rig.channels.channels().size(), backup.channels.size());
        QCOMPARE(rig.channels.groups().size(), backup.groups.size());
        // Loading has bounds of its own to meet: a list accepted by the restore but refused at the
        // next start would be lost to the user.
        QCOMPARE(restarted.channels().size(), backup.channels.size());
        QCOMPARE(restarted.groups().size(), backup.groups.size());
    }

    void fileOverTheSizeLimitIsRefusedBeforeReading() {
        Rig& rig = *m_rig;
        rig.setEnglish(true);
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString path = backupsFolder() + "/huge.json";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte beyond the limit is the smallest size to be refused. The file holds only zeros,
        // which are not JSON, so a restore that read it first would complain about its contents
        // and not its size.
        QVERIFY(file.resize(BackupManager::kMaxBackupFileSize + 1));  // sparse
        file.close();
        QVERIFY(!rig.backups.applyBackupFile(path, rig.managers()));
        QCOMPARE(rig.backups.backupErrorText(), QStringLiteral("恢复失败: file too large"));
    }

    // A FIFO with no writer would hold a blocking open forever, and a device never ends:
    // both are refused at once, and nothing is applied.
    void somethingNotARegularFileIsRefusedAtOnce_data() {
        // The four rows cross two kinds of file with two languages, so each refusal is checked for
        // its reason in both.
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("expected");
        QTest::newRow("FIFO, English") << true << true << "恢复失败: not a regular file";
        QTest::newRow("FIFO, Chinese") << true << false << "恢复失败: 不是普通文件";
        QTest::newRow("device, English") << false << true << "恢复失败: not a regular file";
        QTest::newRow("device, Chinese") << false << false << "恢复失败: 不是普通文件";
    }
    void somethingNotARegularFileIsRefusedAtOnce() {
        QFETCH(bool, fifo);
        QFETCH(bool, english);
        QFETCH(QString, expected);
        Rig& rig = *m_rig;
        rig.setEnglish(english);
        fill(rig, 2);
        const QList<Channel> channels = rig.channels.channels();
        QVERIFY(QDir().mkpath(backupsFolder()));
        QString path = QStringLiteral("/dev/zero");
        if (fifo) {
            path = backupsFolder() + "/pipe.json";
            // mkfifo() fails if the name is taken, so a leftover is removed first.
            QFile::remove(path);
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        }

        // Used for the FIFO rows only: the rescuer works by opening the path for writing, which
        // has no purpose for the device. It must be running before the restore is called.
        std::optional<FifoRescuer> rescuer;
        if (fifo)
            rescuer.emplace(path);
        const bool applied = rig.backups.applyBackupFile(path, rig.managers());
        // finish() is true only if the deadline passed. Checking it first makes a blocked open()
        // show up as that, and not as some later mismatch.
        QVERIFY(!rescuer || !rescuer->finish());
        QVERIFY(!applied);
        QCOMPARE(rig.backups.backupErrorText(), expected);
        QCOMPARE(rig.channels.channels(), channels);
    }

    void restoreWaitsForThePanel() {
        Rig& rig = *m_rig;
        fill(rig, 3);
        QVERIFY(QDir().mkpath(backupsFolder()));
        // An empty object parses as JSON but lacks the members of a backup, so the restore fails
        // and leaves an error for the next part to clear.
        QVERIFY(writeAll(backupsFolder() + "/bad.json", "{}"));
        QVERIFY(!rig.backups.applyBackupFile(backupsFolder() + "/bad.json", rig.managers()));
        QVERIFY(!rig.backups.backupErrorText().isEmpty());

        // Cancelled: no error, even after an earlier failure.
        std::optional<bool> answer;
        // `answer` has three states: empty while the panel is open, false for not applied, true
        // for applied. The callback must not run before the panel is answered.
        rig.backups.restoreBackup(rig.managers(), [&](bool applied) { answer = applied; });
        QVERIFY(rig.dialogs.hasOpenDialog());
        QVERIFY(rig.backups.isRestoring());
        // The old error goes when the panel opens, not when it is answered.
        QVERIFY(rig.backups.backupErrorText().isEmpty());
        QVERIFY(!answer);
        // No value stands for a cancelled panel. The callback runs within this call, since the
        // next line reads its result without an event loop.
        rig.dialogs.answerOpenDialog(std::nullopt);
        QCOMPARE(answer, std::optional<bool>(false));
        QVERIFY(!rig.backups.isRestoring());
        QVERIFY(!rig.backups.backupError());

        // Chosen: applied.
        const QString path =
            writeBackupFile(backupsFolder() + "/good.json", backupOf(1, QStringLiteral("s")));
        // Emptied so that the false from the cancelled round cannot be mistaken for an answer to
        // the second one.
        answer.reset();
        rig.backups.restoreBackup(rig.managers(), [&](bool applied) { answer = applied; });
        rig.dialogs.answerOpenDialog(path);
        QCOMPARE(answer, std::optional<bool>(true));
        // Three records before, one in the backup: the list was replaced.
        QCOMPARE(rig.channels.channels().size(), 1);
        QVERIFY(!rig.backups.isRestoring());
        QVERIFY(rig.dialogs.openRequests.last().singleFile);
    }

    // ---- list ----

    void listTakesVisibleJSONFilesOnly() {
        Rig& rig = *m_rig;
        QVERIFY(rig.backups.listBackups().isEmpty());  // no folder yet
        const QString folder = backupsFolder();
        // Each of these entries breaks one condition: a folder with a fitting name, a hidden file,
        // another suffix, a name that is "json" without a dot, and a symbolic link. None may be
        // listed.
        QVERIFY(QDir().mkpath(folder + "/x.json"));
        QVERIFY(writeAll(folder + "/.hidden.json", "{}"));
        QVERIFY(writeAll(folder + "/notes.txt", "{}"));
        QVERIFY(writeAll(folder + "/json", "{}"));
        // The link has a fitting name and leads to a regular file, so it can only be left out for
        // being a link.
        QVERIFY(QFile::link(folder + "/notes.txt", folder + "/link.json"));
        QVERIFY(rig.backups.listBackups().isEmpty());

        // The suffix is matched without regard to case, and the item's name drops it while keeping
        // the rest as written: A.JSON becomes A.
        const QString upper =
            writeBackupFile(folder + "/A.JSON", backupOf(1, QStringLiteral("upper")));
        const QList<StoredBackupItem> items = rig.backups.listBackupItems();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].path, upper);
        QCOMPARE(items[0].id, upper);
        QCOMPARE(items[0].name, QStringLiteral("A"));
        QVERIFY(items[0].createdAt.isValid());
        // distantPast() is the value of items without a date, so a file that was just written must
        // not have it.
        QVERIFY(items[0].createdAt != StoredBackupItem::distantPast());
        QVERIFY(rig.backups.applyBackupFile(upper, rig.managers()));
        // backupOf() numbers its names from 0, hence upper0: the restored list really came from
        // the listed file.
        QCOMPARE(rig.channels.channels().at(0).name, QStringLiteral("upper0"));
    }

    void listIsNewestFirst() {
        Rig& rig = *m_rig;
        QVERIFY(QDir().mkpath(backupsFolder()));
        // Written in the opposite order of their names, so name order cannot pass for it.
        for (const char* name : {"c.json", "b.json", "a.json"}) {
            // The contents do not matter here, as listing goes by the file and not by what it
            // holds.
            QVERIFY(writeAll(backupsFolder() + "/" + name, "{}"));
            const QDateTime born = QFileInfo(backupsFolder() + "/" + name).birthTime();
            // The order rests on birth times, so the test needs a file system that records them.
            QVERIFY(born.isValid());
            // Distinct birth times: the file-system clock is coarse, so wait until a new
            // file is born later.
            const QString probe = backupsFolder() + "/.probe";
            // Removes and recreates the probe on each try, because a birth time is fixed at
            // creation: rewriting an existing probe would keep the old one, and the wait would not
            // end.
            auto probeBornLater = [&] {
                QFile::remove(probe);
                return writeAll(probe, "") && QFileInfo(probe).birthTime() > born;
            };
            // Retries until the probe is born later than the file just written, for at most 10
            // seconds. The next file is then sure to have a later birth time.
            QTRY_VERIFY_WITH_TIMEOUT(probeBornLater(), 10000);
            QFile::remove(probe);
        }
        QStringList names;
        for (const StoredBackupItem& item : rig.backups.listBackupItems())
            names.append(item.name);
        // c is born first and a last, so newest first gives a, b, c. If the dates were equal, the
        // tie rule tested in the next function would give c, b, a instead.
        QCOMPARE(names, QStringList({"a", "b", "c"}));
    }

    void sortPutsUndatedLastAndTiesByName() {
        const QDateTime t = clockOrigin();
        // Builds an item without a file on disk, so dates can be set exactly, including equal and
        // missing ones.
        auto item = [](const char* name, QDateTime date) {
            StoredBackupItem i;
            i.path = QStringLiteral("/b/") + name;
            i.id = i.path;
            i.name = QFileInfo(i.path).completeBaseName();
            i.createdAt = date;
            return i;
        };
        // Each tied pair is given in ascending order of name. A sort that ignored names and kept
        // ties in place would leave same_a before same_b and fail.
        QList<StoredBackupItem> items = {item("undated1.json", StoredBackupItem::distantPast()),
                                         item("old.json", t),
                                         item("same_a.json", t.addSecs(60)),
                                         item("undated2.json", StoredBackupItem::distantPast()),
                                         item("same_b.json", t.addSecs(60)),
                                         item("new.json", t.addSecs(120))};
        StoredBackupItem::sortNewestFirst(items);
        QStringList names;
        for (const StoredBackupItem& i : items)
            names.append(i.name);
        // By date the order is t + 120 s, t + 60 s twice, t, then the undated ones. Within a tie
        // the greater name comes first, so same_b precedes same_a and undated2 precedes undated1.
        QCOMPARE(names, QStringList({"new", "same_b", "same_a", "old", "undated2", "undated1"}));
    }

    // ---- rename ----

    void rename_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expectedFile");  // empty: refused
        // Spaces around the name are trimmed. Nothing but spaces therefore counts as no new name,
        // which is a success that keeps the old one and not an error.
        QTest::newRow("blank keeps the name") << "   "
                                              << "Monday.json";
        QTest::newRow("same name") << " Monday "
                                   << "Monday.json";
        QTest::newRow("new name") << "Tuesday"
                                  << "Tuesday.json";
        // The suffix is appended to whatever was typed, even if that ends in .json already, so the
        // name shown in the list is exactly what the user entered.
        QTest::newRow("typed extension is kept") << "Tuesday.json"
                                                 << "Tuesday.json.json";
        // From here on the names must be refused: they would leave the folder, name a path, or
        // make the file hidden and so drop it from the list.
        QTest::newRow("parent folder") << "../x"
                                       << "";
        QTest::newRow("slash") << "a/b"
                               << "";
        QTest::newRow("leading dot") << ".x"
                                     << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("dot dot") << ".."
                                 << "";
        // Joined from parts because a NUL inside a plain C string literal would end the name at
        // "a", which is a valid name.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << "";
    }
    void rename() {
        QFETCH(QString, typed);
        QFETCH(QString, expectedFile);
        Rig& rig = *m_rig;
        rig.setEnglish(true);
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString monday = backupsFolder() + "/Monday.json";
        QVERIFY(writeAll(monday, "monday"));
        const BackupManager::PathResult result = rig.backups.renameBackup(monday, typed);
        if (expectedFile.isEmpty()) {
            QVERIFY(!result.path);
            QVERIFY(result.error);
            QCOMPARE(result.error->description, QStringLiteral("invalid name"));
            // Hidden files are included, so a rename to .x that went through would show here.
            QCOMPARE(QDir(backupsFolder()).entryList(QDir::Files | QDir::Hidden),
                     QStringList({"Monday.json"}));
            // The folder above the backups is where "../x" would have put the file.
            QCOMPARE(QDir(AppPaths::dataDir()).entryList(QDir::Files | QDir::Hidden),
                     QStringList());
            return;
        }
        QVERIFY(!result.error);
        QCOMPARE(result.path.value_or(QString()), backupsFolder() + "/" + expectedFile);
        QCOMPARE(QDir(backupsFolder()).entryList(QDir::Files), QStringList({expectedFile}));
        QCOMPARE(readAll(*result.path), QByteArray("monday"));
        // completeBaseName() cuts only the last suffix, so Tuesday.json.json is listed as
        // Tuesday.json.
        QCOMPARE(rig.backups.listBackupItems().at(0).name,
                 QFileInfo(expectedFile).completeBaseName());
    }

    void renameOntoAnotherBackupFailsAndKeepsBoth_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("description");
        QTest::newRow("en") << true << "A backup with this name already exists";
        QTest::newRow("zh") << false << "已存在同名备份";
    }
    void renameOntoAnotherBackupFailsAndKeepsBoth() {
        QFETCH(bool, english);
        QFETCH(QString, description);
        Rig& rig = *m_rig;
        rig.setEnglish(english);
        QVERIFY(QDir().mkpath(backupsFolder()));
        QVERIFY(writeAll(backupsFolder() + "/Monday.json", "monday"));
        QVERIFY(writeAll(backupsFolder() + "/Tuesday.json", "tuesday"));
        const BackupManager::PathResult result =
            rig.backups.renameBackup(backupsFolder() + "/Monday.json", "Tuesday");
        QVERIFY(result.error);
        // The code is the system's own for an existing name, while the description is the
        // manager's wording in the interface language.
        QCOMPARE(result.error->code, EEXIST);
        QCOMPARE(result.error->description, description);
        // Both contents are compared, since a plain rename() would succeed and silently replace
        // the target.
        QCOMPARE(readAll(backupsFolder() + "/Monday.json"), QByteArray("monday"));
        QCOMPARE(readAll(backupsFolder() + "/Tuesday.json"), QByteArray("tuesday"));
    }

    // ---- delete ----

    void deleteRemovesTheFileAndReportsAMissingOne() {
        Rig& rig = *m_rig;
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString path = backupsFolder() + "/gone.json";
        QVERIFY(writeAll(path, "{}"));
        // deleteBackup() returns an error or nothing, so `!` here means success, not failure.
        QVERIFY(!rig.backups.deleteBackup(path));
        QVERIFY(!QFile::exists(path));
        // Deleting the same path again must give an error with the system's code, not pass as
        // already done.
        const std::optional<MurmelotError> again = rig.backups.deleteBackup(path);
        QVERIFY(again);
        QCOMPARE(again->code, ENOENT);
    }

    // ---- export ----

    void exportOfAMissingFileFailsWithoutAPanel() {
        Rig& rig = *m_rig;
        std::optional<BackupManager::PathResult> result;
        // The callback has run by the time the call returns: the file is looked for first, and
        // with nothing to export there is no panel to wait for.
        rig.backups.exportBackupFile(backupsFolder() + "/none.json",
                                     [&](BackupManager::PathResult r) { result = r; });
        QVERIFY(result && result->error && !result->path);
        // The error is identified by domain and code, which do not depend on the language as its
        // description does.
        QVERIFY(result->error->is(BackupManager::kDomain, BackupManager::kFileNotFound));
        QCOMPARE(result->error->description, QStringLiteral("备份文件不存在"));
        QVERIFY(rig.dialogs.saveRequests.isEmpty());
    }

    void exportCopiesOrLeavesEverythingAlone_data() {
        QTest::addColumn<QString>("choice");  // "cancel", "new", "existing", "own"
        QTest::addColumn<QByteArray>("expectedTarget");
        // The expected bytes are not used in this row, since the test returns before it reads a
        // target.
        QTest::newRow("cancel") << "cancel" << QByteArray();
        QTest::newRow("new place") << "new" << QByteArray("backup");
        QTest::newRow("existing file replaced whole") << "existing" << QByteArray("backup");
        QTest::newRow("its own file") << "own" << QByteArray("backup");
    }
    void exportCopiesOrLeavesEverythingAlone() {
        QFETCH(QString, choice);
        QFETCH(QByteArray, expectedTarget);
        Rig& rig = *m_rig;
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString source = backupsFolder() + "/Show.json";
        QVERIFY(writeAll(source, "backup"));
        QTemporaryDir elsewhere;
        QString target = elsewhere.filePath("copy.json");
        // Longer than the backup on purpose: writing over it in place without truncating would
        // leave the end of the old text behind.
        if (choice == "existing")
            QVERIFY(writeAll(target, "an older and much longer file of the operator"));
        // Exporting a backup onto itself must not empty it, as opening the target for truncation
        // before reading the source would.
        if (choice == "own")
            target = source;
        // The answer is queued before the export starts, so the panel is answered as it opens and
        // the result is there on return. No value means cancelled.
        rig.dialogs.answerNextWith(choice == "cancel" ? std::nullopt
                                                      : std::optional<QString>(target));
        std::optional<BackupManager::PathResult> result;
        rig.backups.exportBackupFile(source, [&](BackupManager::PathResult r) { result = r; });
        QVERIFY(result);
        QVERIFY(!result->error);
        QCOMPARE(rig.dialogs.saveRequests.last().suggestedName, QStringLiteral("Show.json"));
        QCOMPARE(rig.dialogs.saveRequests.last().defaultSuffix, QStringLiteral("json"));
        QCOMPARE(readAll(source), QByteArray("backup"));
        if (choice == "cancel") {
            // Cancelling gives neither an error nor a path, so a caller has to check both to tell
            // it from success.
            QVERIFY(!result->path);
            QVERIFY(QDir(elsewhere.path()).isEmpty());
            return;
        }
        QCOMPARE(result->path.value_or(QString()), target);
        QCOMPARE(readAll(target), expectedTarget);
        // Just one file may remain beside the target, hidden ones included, so no temporary copy
        // is left. For "own" this is the backups folder, holding only Show.json.
        QCOMPARE(QDir(QFileInfo(target).path())
                     .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                     .size(),
                 1);
    }

    // A listed backup swapped for a FIFO before its export (no writer ever comes) fails at
    // once as not a regular file: the export neither waits in open() nor touches the target.
    void exportOfABackupSwappedForAFifoFailsAtOnce() {
        Rig& rig = *m_rig;
        rig.setEnglish(false);
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString source = backupsFolder() + "/Show.json";
        QVERIFY(writeAll(source, "backup"));
        // Confirms that the path was a proper backup when listed, so the export cannot rely on
        // what the listing found.
        QCOMPARE(rig.backups.listBackups(), QStringList{source});
        QVERIFY(QFile::remove(source));
        QVERIFY(::mkfifo(QFile::encodeName(source).constData(), 0600) == 0);
        QTemporaryDir elsewhere;
        rig.dialogs.answerNextWith(elsewhere.filePath("copy.json"));

        std::optional<BackupManager::PathResult> result;
        // Started right before the export, so the 20 seconds cover that call alone.
        FifoRescuer rescuer(source);
        rig.backups.exportBackupFile(source, [&](BackupManager::PathResult r) { result = r; });
        // Ends the watch before the result is looked at, so a rescued export is reported as having
        // blocked.
        QVERIFY(!rescuer.finish());
        QVERIFY(result && result->error && !result->path);
        QCOMPARE(*result->error, BackupFileSystem::notRegularFileError(false));
        // Neither a copy nor a temporary file may be created in the chosen folder when the source
        // is refused.
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    void exportFailingMidwayKeepsTheOldTarget() {
        Rig& rig = *m_rig;
        QVERIFY(QDir().mkpath(backupsFolder()));
        const QString source = backupsFolder() + "/Big.json";
        // Eight times the limit set below, so the copy fails with data already written. The file
        // has to be made before the limit applies, or this write would fail too.
        QVERIFY(writeAll(source, QByteArray(512 * 1024, 'x')));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("copy.json");
        QVERIFY(writeAll(target, "the operator's file"));
        rig.dialogs.answerNextWith(target);
        std::optional<BackupManager::PathResult> result;
        {
            // Writes past 64 KiB fail (EFBIG) in the middle of the copy.
            FileSizeLimit limit(64 * 1024);
            // Only the export runs under the lowered limit; the checks come after the block, when
            // it has been lifted for the whole process.
            rig.backups.exportBackupFile(source, [&](BackupManager::PathResult r) { result = r; });
        }
        QVERIFY(result && result->error && !result->path);
        // The system's code must reach the caller unchanged, so the user can be told why the copy
        // failed.
        QCOMPARE(result->error->code, EFBIG);
        // The old contents survive only if the copy is written elsewhere and takes the target's
        // name after it is complete.
        QCOMPARE(readAll(target), QByteArray("the operator's file"));
        // The part that had been written must be removed again, hidden or not.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"copy.json"}));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBackupManager)
#include "tst_backup_manager.moc"
