#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/settings_file_size.h"

class Clock;
class SettingsAsideFiles;
class SerialQueue;
class Timer;

// The application's typed defaults domain, kept in one JSON file.
//
// Every value keeps its type across restarts: bool, 64-bit integer, double, string,
// data (bytes), date, array and dictionary (arrays and dictionaries hold the same types).
// A value stored under another type than a reader asks for reads as missing, so a
// corrupted or foreign value never turns into a surprising number or text.
//
// Registered defaults live in memory only and are never written to the file.
// Every change is seen at once by every reader and announced at once; the file follows at a
// bounded rate: the first change after a quiet kWriteInterval is written at once, later ones
// are gathered and written together kWriteInterval after the end of the previous write, so a
// flood of changes (a peer's, a slider's) costs at most about one write a second. The file is
// encoded and written on a writer thread of the store's own, from a snapshot of the values
// taken when the write begins (values are implicitly shared, so the snapshot costs the
// changing thread next to nothing), and writes never overlap or overtake each other.
// flush() writes what waits (and tries again what a failed write left out of the file) and
// returns once the newest change is on disk; the destructor and
// the application's quit (also on SIGTERM) call it, so nothing stored is lost. A file the store
// writes (the settings file, and the files it sets aside) replaces what was there only once
// every byte is on disk (DurableFile): a write that fails (a full disk) leaves the previous file
// whole, is said and announced, and is tried again at the next change and at flush(). Only
// changes count: storing the value a key already holds writes nothing, unless a write has
// failed since. The file is 0600 in a 0700 folder.
//
// A file that was read but is not a settings file, or one larger than kMaxFileBytes, is moved
// aside (never deleted, never over anything that stands at the new name) before anything is
// written, and the store starts from the defaults; setAsideFile() tells where it went. Entries
// whose text no JSON parser here takes (a number past the range of a double, text that is not
// JSON) in a file that is a settings file are set aside instead, all of one start in one file
// beside the settings file (SettingsAsideFiles), each under its key as the file held it; they
// are noted (setAsideEntries()), and every other entry loads. When no such file can be written,
// the entries stay in the settings file as the file held them, carried through saves until
// their key is written, and are noted all the same; the run's other changes are written around
// them. A file refused whole that cannot be moved stays as it is and is never written over this
// run (refusedInPlace()). At most kMaxFileBytes + 1 bytes are ever read, and a start costs time
// linear in what the file holds.
//
// No byte of the file decides a path: a file set aside beside the settings file is named from
// its key by a fixed encoding (SettingsAsideFiles::keyName()), made only in the settings file's
// own folder, and that folder is the only one the store makes or sets the mode of. A file that
// exists but cannot be opened or read (an I/O error, no file descriptors left, a folder, a pipe
// or a device in its place) is never written over: the store keeps its changes in memory only,
// for the rest of the run, and says so once on the console. Single entries that cannot be
// decoded are carried through saves unchanged until their key is written; rawEntry() lets a
// reader keep such an entry aside first, and moveEntryToFile() moves an entry out of the store
// into a file of its own.
//
// The file's layout is read in one place (SettingsLayout), and every entry's value is taken
// from its own text, so the run holds what the next start reads: of a key written twice the
// last counts. An entry's text as the file held it goes back to the file until its key changes
// (a large list is not encoded again because another key changed), whatever spelling the
// reader took ("1.", "\q", a raw control character), so an entry read is counted and written at
// the size of its own text: a file the start took always takes a change that fits in the room
// it had. What the store encodes is standard JSON (RFC 8259) that reads back to what is stored:
// strings and keys that open with U+FEFF, and -0, included. Values a caller stores are written
// as the indented document lays them out; values the store read or moves, compactly.
//
// The store never writes a file its own start would refuse: a change that would make the file
// larger than kMaxFileBytes (or than the bound its caller gives) is refused where it is made,
// and a write that would pass kMaxFileBytes all the same (a value stored past every bound)
// leaves the previous file as it is until the values fit again. An entry a reader holds
// (holdEntry()) is not changed for the rest of the run.
//
// What the store refuses or cannot write is announced as well as said on the console, for the
// window to tell the operator: changeRefused() for a change refused for the file's size, and
// fileNotWritten() when this run's changes stop reaching the file.
//
// Thread rules: reads and writes may come from any thread; valueChanged is emitted on
// the store's own thread (the main thread for standard()), once per key whose value
// actually changed; changeRefused and fileNotWritten are emitted on that thread too, queued
// there when what they announce happened on another (the writer's, for a write). flush() must
// not be called from the writer thread (it never is: the writer runs only the store's own code).
class SettingsStore : public QObject {
    Q_OBJECT
public:
    enum class Type { boolean, integer, real, string, data, date, array, dictionary };
    // Why this run's changes did not reach the file: a write that would have made it larger
    // than kMaxFileBytes (tooLarge) or that the system refused (failed) left the previous file,
    // and the next change tries again; a file that cannot be replaced (unwritable, see
    // fileWriteProblem()) is not written for the rest of the run.
    enum class WriteFailure { tooLarge, failed, unwritable };
    static constexpr std::chrono::milliseconds kWriteInterval{1000};

    // The largest settings file read: a rig's settings take well under a megabyte; more is
    // damage or a foreign file, not worth a stalled start (it is kept aside instead). The
    // count bounds of the record lists do not keep the file under it (10000 groups of 10000
    // ids would take gigabytes): the store refuses a change that would pass it instead.
    static constexpr qint64 kMaxFileBytes = qint64(32) << 20;

    // `writeInterval` is kWriteInterval for every store of the program; a test may choose
    // another to see a gathered change wait for its turn. `clock` times the writes (the
    // system clock when none is given); it must outlive the store.
    explicit SettingsStore(const QString& filePath, QObject* parent = nullptr,
                           std::chrono::milliseconds writeInterval = kWriteInterval,
                           Clock* clock = nullptr);
    ~SettingsStore() override;

    // The process-wide store at $XDG_CONFIG_HOME/Murmelot/settings.json. Created on
    // first use; call that first use on the main thread.
    static SettingsStore& standard();
    // The write interval standard() is made with (kWriteInterval unless changed). A test
    // program that must tell the write at its quit from a timed one sets a longer interval
    // before the first use of standard(), on the main thread; false (and nothing changes)
    // once the store exists.
    static bool setStandardWriteInterval(std::chrono::milliseconds interval);
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    // True when a value is stored (registered defaults do not count).
    bool contains(const QString& key) const;
    // True when anything is stored under `key`: a value, an entry this build could not
    // decode, or text no parser here takes (which contains() and the readers do not see).
    bool hasEntry(const QString& key) const;
    QStringList keys() const;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QDateTime> dateValue(const QString& key) const;
    std::optional<QVariantList> arrayValue(const QString& key) const;
    std::optional<QVariantMap> dictionaryValue(const QString& key) const;

    // Stores a value and writes the file. Integral QVariants are kept as 64-bit integers,
    // QStringList as an array of strings. Returns false (and stores nothing) for a value
    // of a type the store cannot keep, a date outside the years 1 to 9999 (which its text
    // cannot write), or a change that would make the file larger than `maxFileBytes` (a "❌"
    // line says so, once until a change of that key is stored); a change that does not make
    // the file larger is never refused. A failed file write is reported on the console and
    // leaves the previous file intact; the in-memory value is kept.
    bool setValue(const QString& key, const QVariant& value) {
        return setValue(key, value, kMaxFileBytes);
    }
    bool setValue(const QString& key, const QVariant& value, qint64 maxFileBytes);
    // The keys whose change setValue() refused for the file's size since the last call, each
    // once, oldest first: for a watcher of changeRefused made after the store has refused (the
    // window's notices, made after the start stored what it resolved). Any thread.
    QStringList takeRefusedKeys();
    // Stores every value of `values` (an invalid QVariant: the key removed), or none: false when
    // one cannot be stored (as setValue()), or when the file with all of them would be larger
    // than `maxFileBytes` and larger than it is now. For a move within the store that must not
    // pass the bound half-way; says nothing on the console, its caller does.
    bool setValues(const QHash<QString, QVariant>& values, qint64 maxFileBytes);
    void remove(const QString& key);

    // The size of the file as the store writes it now, and as it would write it with each
    // value of `changes` stored under its key (an invalid QVariant: the key removed). Any
    // thread.
    qint64 fileBytes() const;
    qint64 fileBytesWith(const QHash<QString, QVariant>& changes) const;

    void registerDefaults(const QVariantMap& defaults);

    // Waits for the write under way, then writes the changes that wait for their turn and tries
    // again what a failed write left out of the file (nothing when neither), and returns once
    // the newest change is in the file (true) or its write failed (false: the failure was said
    // on the console and announced). Any thread but the writer's.
    bool flush();
    // How many times the file was written (or a write was tried) by this store.
    int fileWriteCount() const;

    // Writes the encoded file to its path and returns the error text on failure; run on the
    // writer thread. The durable private write unless a test replaces it (to hold a write
    // under way) before the store's first change.
    using FileWrite =
        std::function<std::optional<QString>(const QString& path, const QByteArray& bytes)>;
    void setFileWrite(FileWrite write) { m_fileWrite = std::move(write); }

    // The entry under `key` as the file holds it: the encoded value, or the raw entry this
    // build could not decode. nullopt when nothing is stored under `key`, or only text no
    // parser here takes (an entry that could be set aside nowhere).
    std::optional<QJsonValue> rawEntry(const QString& key) const;
    // Stores an entry as rawEntry() gives it: decoded when this build can, otherwise
    // carried through saves as it is; its text is written compactly. Never refused for its
    // size: it moves what the store holds (see the class comment for the write that would pass
    // the bound).
    void setRawEntry(const QString& key, const QJsonValue& entry);

    // Moves the entry under `key`, with its text, to `newKey` within the store; when `newKey`
    // already holds the same entry, `key` is only removed. Nothing changes unless it is moved.
    enum class EntryMove {
        moved,
        occupied,  // `newKey` holds another entry
        refused,   // the file would pass kMaxFileBytes and grow, or either key is held
        missing,   // nothing is stored under `key`
    };
    EntryMove moveEntry(const QString& key, const QString& newKey);

    // Leaves the entry under `key` as it is for the rest of the run: a reader found data in it
    // that could go nowhere else. Every later change of `key` is refused (setValue() and
    // setValues() return false, the others change nothing), with one "❌" line per key. Any
    // thread.
    void holdEntry(const QString& key);

    // True when nothing is written to the file this run: it existed but could not be read, or
    // it was refused whole and could not be moved aside (refusedInPlace()).
    bool isReadOnly() const { return m_readOnly; }

    // The settings file this store found at its start and moved aside unread, whole.
    struct SetAsideFile {
        enum class Reason { tooLarge, unreadable };
        Reason reason;
        QString path;  // where the file is now
        friend bool operator==(const SetAsideFile&, const SetAsideFile&) = default;
    };
    // Set in the constructor only.
    std::optional<SetAsideFile> setAsideFile() const { return m_setAside; }
    // Why the settings file this store found at its start was refused whole when it could not
    // be moved aside: it was read, it stays where it is, and nothing is written to it this run.
    // Set in the constructor only.
    std::optional<SetAsideFile::Reason> refusedInPlace() const { return m_refusedInPlace; }

    // Moves the entry under `key` out of the store into a new file beside the settings file,
    // "<file>.<name>.unreadable-<stamp>" (0600, see SettingsAsideFiles::writeForKey()): the bytes
    // of a data entry as they are, any other entry as the file holds it, under its key (compact
    // JSON). The entry leaves the store only once that file is whole on disk. Returns the new
    // file's path; nullopt when nothing is stored under `key`, `key` is held, or the file could
    // not be written (then the entry stays in the store, and a "❌" line says why).
    std::optional<QString> moveEntryToFile(const QString& key);
    // Writes `bytes` into a new file named as moveEntryToFile() names them, or finds the file
    // of `key` an earlier start wrote with the same bytes, so no start keeps the same bytes
    // twice. Returns its path; nullopt (with a "❌" line) when it could not be written.
    std::optional<QString> writeAsideFile(const QString& key, const QByteArray& bytes);

    // Why this run's changes cannot reach the file: nullopt when they can. The file could not
    // be read at the start (isReadOnly()), or the check below says it cannot be replaced.
    // Worked out at the first call (then said once on the console) and kept for the run, so
    // everything that asks sees one answer. Once it has named a problem the store writes
    // nothing more this run, even if the file could be written later: what the readers left
    // in the file because of it stays there as it is, and the run's changes are not kept, as
    // the operator was told. Any thread.
    std::optional<QString> fileWriteProblem() const;
    // Tells whether the file at `path` can be replaced: nullopt when it can, else why not. By
    // default what the atomic write needs: the file (or what a symbolic link names) is
    // writable, and a new file can be made beside it. A test may set another check before
    // the first fileWriteProblem().
    using ReplaceCheck = std::function<std::optional<QString>(const QString& path)>;
    void setReplaceCheck(ReplaceCheck check);

    // What a reader of a stored record list set aside at this start, for the first window to
    // tell the operator.
    struct SetAsideEntry {
        // unreadable: the list cannot be read; overBound: records over their own bounds;
        // overCount: the records past the list's count bound.
        enum class Reason { unreadable, overBound, overCount };
        QString key;  // the list's key
        // Positions in the stored list; empty: the whole list. For overCount, empty too: the
        // `excess` records from position `bound` on went, and the first `bound` loaded.
        QList<qsizetype> records;
        Reason reason = Reason::unreadable;
        QString file;      // the file that holds the bytes now
        QString storeKey;  // else the key the store keeps them under (no file could be made)
        // Neither: nothing could take them (the store cannot write its file, or neither a file
        // beside it nor the store had room), so nothing was moved; the bytes stay in the
        // settings file untouched and are left out of this run only.
        qsizetype bound = 0;
        qsizetype excess = 0;
        friend bool operator==(const SetAsideEntry&, const SetAsideEntry&) = default;
    };
    // Records one; the same entry twice is kept once. Any thread.
    void noteSetAside(const SetAsideEntry& entry);
    QList<SetAsideEntry> setAsideEntries() const;

    // The type a supported value is stored as, or nullopt for an unsupported value.
    static std::optional<Type> typeOf(const QVariant& value);

signals:
    void valueChanged(const QString& key);
    // setValue() refused a change of `key` for the file's size: at every refusal, though the
    // console line is said once until a change of that key is stored. What was refused before
    // a watcher connected waits for it: takeRefusedKeys().
    void changeRefused(const QString& key);
    // This run's changes stopped reaching the file for `failure`: once when that begins, not
    // for every write that fails after it; again only for another cause or after a write
    // succeeded. A file that could not be read at the start (isReadOnly()) is not announced.
    void fileNotWritten(SettingsStore::WriteFailure failure);

private:
    // An entry's text in the file: `size` bytes from `from` of `buffer` (the whole file as it
    // was read, or the entry's text alone when it was encoded anew).
    struct EntryText {
        QByteArray buffer;
        qsizetype from = 0;
        qsizetype size = 0;
        QByteArrayView view() const { return QByteArrayView(buffer).sliced(from, size); }
    };
    struct Snapshot {
        QHash<QString, QVariant> values;
        QJsonObject undecodable;
        QHash<QString, QByteArray> unreadable;  // what m_unreadable held
        QHash<QString, EntryText> entryTexts;   // what m_entryTexts held
        quint64 changeSerial = 0;               // m_changeSerial when it was taken
    };
    // What load() takes from a file it could read.
    struct Loaded {
        QHash<QString, QVariant> values;
        QJsonObject undecodable;
        QHash<QString, EntryText> entryTexts;
        // Entries no parser here takes, each with its text as the file holds it: set aside.
        QList<std::pair<QString, QByteArray>> unreadable;
    };
    // Reads the file: its entries as SettingsLayout finds them, each decoded from its own text
    // (a data entry from the file's bytes, so a large entry is never copied through a JSON
    // document). nullopt when it is not a settings file.
    static std::optional<Loaded> read(const QByteArray& bytes);
    // The text `size` bytes from `from` of the file's `bytes`, kept for an entry.
    static EntryText keptText(const QByteArray& bytes, qsizetype from, qsizetype size);

    void load();
    // Sets the unreadable entries of the file aside, all in one file (load()).
    void setEntriesAside(const QList<std::pair<QString, QByteArray>>& entries);
    // Moves the file aside as "<file>.unreadable-<stamp>" after `why` (a "❌" line); when
    // it cannot be moved, nothing is written to it this run.
    void keepFileAside(const QString& why, SetAsideFile::Reason reason);
    // Writes the snapshot; the texts it had to encode (no text was kept for them) go to
    // `encoded`, for the store to keep. nullopt when the file was written.
    std::optional<WriteFailure> writeFile(const Snapshot& snapshot,
                                          QHash<QString, EntryText>& encoded) const;
    // Caller holds m_mutex. The text kept for `key` no longer says what is stored under it (an
    // entry kept only as its text is gone with it).
    void entryChanged(const QString& key);
    // Caller holds m_mutex. Whether `a` and `b` hold the same entry.
    bool sameEntryLocked(const QString& a, const QString& b) const;
    // Caller holds no lock. True (and said once per key) when `key` is held.
    bool refusedAsHeld(const QString& key);
    // Caller holds m_writeMutex. Gathers a change for the writer: written at once when the
    // last write ended at least kWriteInterval ago, else when that interval is over.
    void changedOnDisk();
    // Caller holds m_writeMutex. Has the writer run writeDue() after `delay`.
    void armWriter(std::chrono::nanoseconds delay);
    // Caller holds m_writeMutex. What remains of the interval after the last write.
    std::chrono::nanoseconds restOfInterval() const;
    // On the writer: writes what waits once its interval is over, else re-arms for the rest.
    void writeDue();
    // On the writer: writes what waits now; false when nothing waited.
    bool writePending();
    void announce(const QString& key);
    // Emit changeRefused and fileNotWritten on the store's thread. Any thread, no lock held.
    void announceRefused(const QString& key);
    void announceNotWritten(WriteFailure failure) const;
    QVariant lookup(const QString& key) const;
    template <typename T>
    std::optional<T> typed(const QString& key, Type type) const;

    const QString m_filePath;
    const std::chrono::milliseconds m_writeInterval;
    Clock& m_clock;
    FileWrite m_fileWrite;  // set before the first change, read on the writer
    const std::unique_ptr<SettingsAsideFiles> m_aside;  // any thread
    mutable std::mutex m_mutex;       // guards m_values, m_defaults, m_undecodable,
                                      // m_unreadable, the held keys, the entry texts and the
                                      // entry sizes
    mutable std::mutex m_writeMutex;  // guards the write state below; taken before m_mutex
    QHash<QString, QVariant> m_values;
    QHash<QString, QVariant> m_defaults;
    QJsonObject m_undecodable;  // raw entries this build could not decode; written back as-is
    // Entries no parser here takes that could be set aside nowhere: their text as the file held
    // it, written back as it is until their key changes.
    QHash<QString, QByteArray> m_unreadable;
    // Keys held for the run (holdEntry()), and those whose refused change was said.
    QSet<QString> m_held;
    QSet<QString> m_heldTold;
    // The file's text of each entry whose value has not changed since the text was read or
    // encoded, so a write encodes only what changed: a large list read at the start is not
    // encoded again because another key changed. m_changedAt holds m_changeSerial as it was at
    // each key's last change, so the writer keeps a text it encoded only when its key has not
    // changed since the snapshot it encoded it from.
    QHash<QString, EntryText> m_entryTexts;
    QHash<QString, quint64> m_changedAt;
    quint64 m_changeSerial = 0;
    // What each entry adds to the file, kept as the entries change, so a change is judged
    // against the file's bound without encoding the file. The keys whose change was refused for
    // its size since their last stored change (one "❌" line each), and those refused since the
    // last takeRefusedKeys().
    SettingsFileSize m_size;
    QSet<QString> m_refusedForSize;
    QStringList m_refusedUnclaimed;
    bool m_readOnly = false;                               // set in the constructor only
    std::optional<SetAsideFile> m_setAside;                // set in the constructor only
    std::optional<SetAsideFile::Reason> m_refusedInPlace;  // set in the constructor only
    // Set once fileWriteProblem() has named a problem; from then on nothing is written.
    mutable std::atomic<bool> m_writesStopped{false};
    // Guarded by m_writeMutex: the last write failed, and why (as announced); a change waits
    // for its write; the writer has a write queued, running or timed; when the last write ended
    // (clock uptime); how many ran; the timed write (a newer one replaces it).
    bool m_unsaved = false;
    std::optional<WriteFailure> m_notWritten;
    bool m_pending = false;
    bool m_armed = false;
    std::optional<std::chrono::nanoseconds> m_lastWriteEnd;
    int m_writes = 0;
    std::unique_ptr<Timer> m_writeTimer;
    // Guards the three below; taken alone.
    mutable std::mutex m_findingsMutex;
    ReplaceCheck m_replaceCheck;
    mutable std::optional<std::optional<QString>> m_writeProblem;  // worked out once
    QList<SetAsideEntry> m_setAsideEntries;
    // Made at the first write, under m_writeMutex; ends (after its last task) before the
    // members above go.
    std::unique_ptr<SerialQueue> m_writer;
};
