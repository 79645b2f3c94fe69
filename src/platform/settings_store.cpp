#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/durable_file.h"
#include "platform/json_text.h"
#include "platform/serial_queue.h"
#include "platform/settings_aside_files.h"
#include "platform/settings_layout.h"
#include "platform/settings_value_codec.h"

namespace {

using Codec = SettingsValueCodec;

// An entry's text of at least this size is kept in the bytes of the file it was read from.
constexpr qsizetype kSharedTextBytes = 64 * 1024;
// How many keys a console line about entries set aside names; the file names them all.
constexpr qsizetype kNamedKeys = 10;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Writes `pieces`, one after another, as `path` once every byte is on disk, 0600 in a 0700
// folder; a symbolic link at `path` keeps naming the file, which is written where it points.
// The error, or nullopt; the file at `path` is then as it was.
std::optional<QString> writeSettingsFile(const QString& path, const QList<QByteArrayView>& pieces) {
    QFileInfo info(path);
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops)
        info.setFile(info.symLinkTarget());
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Private whatever mode the file had: it may hold passwords.
    if (const int code = DurableFile::writeReplacing(info.absoluteFilePath(), pieces, 0600,
                                                     DurableFile::Mode::always))
        return systemError(code);
    return std::nullopt;
}

// What the durable write of `path` needs: a writable file (a read-only one is the operator's
// word that it is not to be replaced) and room for a new file beside the file a symbolic link
// names.
std::optional<QString> replaceProblem(const QString& path) {
    QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return QStringLiteral("文件只读");
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops)
        info.setFile(info.symLinkTarget());
    if (info.exists() && !info.isWritable())
        return QStringLiteral("%1 只读").arg(info.filePath());
    QFileInfo folder(info.absolutePath());
    if (!folder.exists()) {
        // Made at the first write: the nearest folder that exists must take it.
        while (!folder.exists() && !folder.isRoot())
            folder.setFile(folder.absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return QStringLiteral("无法创建文件夹 %1").arg(info.absolutePath());
        return std::nullopt;
    }
    // The new file is made under the file's name with six characters added, as the atomic
    // write makes its own.
    QByteArray probe = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return QStringLiteral("无法在 %1 中创建文件: %2")
            .arg(info.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    ::unlink(probe.constData());
    return std::nullopt;
}

}  // namespace

SettingsStore::SettingsStore(const QString& filePath, QObject* parent,
                             std::chrono::milliseconds writeInterval, Clock* clock)
    : QObject(parent),
      m_filePath(filePath),
      m_writeInterval(writeInterval),
      m_clock(clock ? *clock : Clock::system()),
      m_aside(std::make_unique<SettingsAsideFiles>(filePath)) {
    load();
}

SettingsStore::~SettingsStore() {
    flush();
    std::unique_ptr<SerialQueue> writer;
    {
        std::unique_lock writeLock(m_writeMutex);
        m_writeTimer.reset();
        writer = std::move(m_writer);
    }
    writer.reset();  // a timed write still armed is dropped: flush() wrote what it would
}

namespace {
// Main thread, before and at the first use of the standard store.
std::chrono::milliseconds g_standardWriteInterval = SettingsStore::kWriteInterval;
std::atomic<bool> g_standardMade{false};
}  // namespace

SettingsStore& SettingsStore::standard() {
    static SettingsStore* store = [] {
        g_standardMade = true;
        return new SettingsStore(standardFilePath(), nullptr, g_standardWriteInterval);
    }();
    return *store;
}

bool SettingsStore::setStandardWriteInterval(std::chrono::milliseconds interval) {
    if (g_standardMade)
        return false;
    g_standardWriteInterval = interval;
    return true;
}

QString SettingsStore::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Murmelot/settings.json");
}

std::optional<SettingsStore::Type> SettingsStore::typeOf(const QVariant& value) {
    const QVariant n = Codec::normalised(value);
    switch (n.typeId()) {
        case QMetaType::Bool:
            return Type::boolean;
        case QMetaType::LongLong:
            return Type::integer;
        case QMetaType::Double:
            return Type::real;
        case QMetaType::QString:
            return Type::string;
        case QMetaType::QByteArray:
            return Type::data;
        case QMetaType::QDateTime:
            return Type::date;
        case QMetaType::QVariantList:
            return Type::array;
        case QMetaType::QVariantMap:
            return Type::dictionary;
        default:
            return std::nullopt;
    }
}

void SettingsStore::load() {
    const QByteArray name = QFile::encodeName(m_filePath);
    // Opened without blocking (a pipe in the file's place would wait for a writer) and judged
    // by what it is before a byte is read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return;  // a first start
    const auto cannotRead = [this](const QString& why) {
        m_readOnly = true;
        Console::line(QStringLiteral("❌ 无法打开设置文件 %1: %2；本次运行的设置更改不会保存")
                          .arg(m_filePath, why));
    };
    // A file we cannot read may still hold every setting: never move it or write over it.
    if (fd < 0) {
        cannotRead(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        cannotRead(st.st_mode == 0       ? QString::fromLocal8Bit(std::strerror(error))
                   : S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                         : QStringLiteral("不是普通文件"));
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Only the bytes of a file that was read in full are judged below; at most one byte more
    // than the bound is read, so neither a huge file nor one that grows meanwhile is read whole.
    QFile file;
    QByteArray bytes;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        bytes = file.read(kMaxFileBytes + 1);
    else
        ::close(fd);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        cannotRead(file.errorString());
        return;
    }
    file.close();
    if (bytes.size() > kMaxFileBytes) {
        keepFileAside(QStringLiteral("设置文件超过 %1 MiB 上限，未载入").arg(kMaxFileBytes >> 20),
                      SetAsideFile::Reason::tooLarge);
        return;
    }
    std::optional<Loaded> loaded = read(bytes);
    bytes = QByteArray();  // what is kept of it is shared with the entry texts
    if (!loaded) {
        keepFileAside(QStringLiteral("设置文件无法读取"), SetAsideFile::Reason::unreadable);
        return;
    }
    m_values = std::move(loaded->values);
    m_undecodable = std::move(loaded->undecodable);
    m_entryTexts = std::move(loaded->entryTexts);
    // Every entry read is counted at the size of its own text, which the writer writes back
    // until the run changes the entry: a file the start took always takes a change that fits
    // in the room it had.
    for (auto it = m_entryTexts.cbegin(); it != m_entryTexts.cend(); ++it)
        m_size.count(it.key(), it->size);
    setEntriesAside(loaded->unreadable);
}

void SettingsStore::setEntriesAside(const QList<std::pair<QString, QByteArray>>& entries) {
    if (entries.isEmpty())
        return;
    // Every entry of this start in one file, under its key, as the file held it: a damaged
    // file of any number of entries costs one file and one line.
    QStringList named;
    for (qsizetype i = 0; i < entries.size() && i < kNamedKeys; ++i)
        named.append(Console::outsideText(entries[i].first));
    QString keys = named.join(QStringLiteral("、"));
    if (entries.size() > kNamedKeys)
        keys += QStringLiteral(" 等 %1 项").arg(entries.size());
    QString error;
    const std::optional<QString> path = m_aside->writeEntries(entries, &error);
    if (path) {
        Console::line(QStringLiteral("❌ 设置文件中的 %1 无法读取，已另存为 %2，其余设置照常载入")
                          .arg(keys, *path));
    } else {
        // Nowhere to keep them but the settings file: they stay there as the file held them,
        // and the other settings load and change as usual.
        Console::line(QStringLiteral("❌ 设置文件中的 %1 无法读取，也无法另存（%2）：已原样留在设置"
                                     "文件中，其余设置照常载入")
                          .arg(keys, error));
    }
    if (!path) {
        std::unique_lock lock(m_mutex);
        for (const auto& [key, text] : entries) {
            m_unreadable.insert(key, text);
            m_size.count(key, text.size());
        }
    }
    std::unique_lock lock(m_findingsMutex);
    m_setAsideEntries.reserve(m_setAsideEntries.size() + entries.size());
    // Keys come from the file once each: no need to look for the same finding.
    for (const auto& entry : entries)
        m_setAsideEntries.append(
            {entry.first, {}, SetAsideEntry::Reason::unreadable, path.value_or(QString()), {}});
}

std::optional<SettingsStore::Loaded> SettingsStore::read(const QByteArray& bytes) {
    const std::optional<QList<SettingsLayout::Entry>> entries = SettingsLayout::entries(bytes);
    if (!entries)
        return std::nullopt;
    Loaded loaded;
    for (const SettingsLayout::Entry& entry : *entries) {
        const QByteArrayView text = QByteArrayView(bytes).sliced(entry.from, entry.size);
        const auto keepText = [&] {
            loaded.entryTexts.insert(entry.key, keptText(bytes, entry.from, entry.size));
        };
        // Base64 that decodes in the plain layout is read without a JSON document.
        if (const std::optional<QByteArrayView> base64 = SettingsLayout::plainDataEntry(text)) {
            const QByteArray raw = QByteArray::fromRawData(base64->data(), base64->size());
            if (auto decoded =
                    QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors)) {
                loaded.values.insert(entry.key, QVariant(*decoded));
                keepText();
                continue;
            }
        }
        const std::optional<QJsonValue> parsed = SettingsLayout::parsedValue(text);
        if (!parsed) {
            // A number past the range of a double, text that is not JSON: set aside.
            loaded.unreadable.append({entry.key, text.toByteArray()});
            continue;
        }
        std::optional<QJsonValue> signedEntry;
        if (const std::optional<QByteArray> signedText = SettingsLayout::signedText(text))
            signedEntry = SettingsLayout::parsedValue(*signedText);
        if (auto decoded = Codec::decode(signedEntry ? *signedEntry : *parsed))
            loaded.values.insert(entry.key, *decoded);
        else
            loaded.undecodable.insert(entry.key, *parsed);
        // Written back as it is, whatever spelling the reader took ("1.", "\q", a raw control
        // character): the next start reads it as this one did, and at the size it has.
        keepText();
    }
    return loaded;
}

SettingsStore::EntryText SettingsStore::keptText(const QByteArray& bytes, qsizetype from,
                                                 qsizetype size) {
    // A large entry's text stays where it was read (copying it costs what it saved); a small
    // one is copied, so the file's bytes are not held for the run by a few small entries once
    // the large ones have changed.
    if (size >= kSharedTextBytes)
        return EntryText{bytes, from, size};
    return EntryText{bytes.sliced(from, size), 0, size};
}

void SettingsStore::keepFileAside(const QString& why, SetAsideFile::Reason reason) {
    // Never write over a file we did not load: keep it for the operator to recover.
    QString error;
    const std::optional<QString> aside = m_aside->keepSettingsFileAside(&error);
    // A file that could not be moved stays where it is, so it must not be replaced.
    m_readOnly = !aside;
    if (aside) {
        m_setAside = SetAsideFile{reason, *aside};
        Console::line(QStringLiteral("❌ %1，已另存为 %2；本次以默认设置启动").arg(why, *aside));
    } else {
        m_refusedInPlace = reason;
        Console::line(
            QStringLiteral("❌ %1，也无法另存（%2）；本次运行的设置更改不会保存").arg(why, error));
    }
}

std::optional<SettingsStore::WriteFailure> SettingsStore::writeFile(
    const Snapshot& snapshot, QHash<QString, EntryText>& encoded) const {
    // On the writer, unlocked: the snapshot is this write's own. The document is laid out as
    // the indented JSON document lays it out; only entries without a kept text are encoded,
    // and kept texts go to the file from where they are, uncopied. Each key is written once,
    // whatever the maps hold: a key written twice would also free the text of its first
    // writing (in `encoded`) while the pieces still point into it.
    QStringList keys =
        snapshot.values.keys() + snapshot.undecodable.keys() + snapshot.unreadable.keys();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QList<QByteArray> owners;  // what the pieces below point into
    QList<QByteArrayView> pieces;
    owners.reserve(keys.size() + 1);
    pieces.reserve(3 * keys.size() + 2);
    owners.append(SettingsFileSize::head());
    pieces.append(owners.back());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i];
        owners.append("        " + SettingsFileSize::keyText(key) + ": ");
        pieces.append(owners.back());
        auto text = snapshot.entryTexts.constFind(key);
        const auto unreadable = snapshot.unreadable.constFind(key);
        if (text != snapshot.entryTexts.cend()) {
            pieces.append(text->view());
        } else if (unreadable != snapshot.unreadable.cend()) {
            pieces.append(*unreadable);
        } else {
            const auto value = snapshot.values.constFind(key);
            const QByteArray fresh = Codec::indentedText(value != snapshot.values.cend()
                                                             ? QJsonValue(Codec::encode(*value))
                                                             : snapshot.undecodable.value(key));
            text = encoded.insert(key, EntryText{fresh, 0, fresh.size()});
            pieces.append(text->view());
        }
        pieces.append(i + 1 < keys.size() ? QByteArrayView(",\n") : QByteArrayView("\n"));
    }
    owners.append(SettingsFileSize::tail());
    pieces.append(owners.back());
    qint64 size = 0;
    for (const QByteArrayView piece : pieces)
        size += piece.size();
    if (size > kMaxFileBytes) {
        // The next start would refuse it whole: the file stays as it was last written.
        Console::line(
            QStringLiteral(
                "❌ 设置文件将有 %1 字节，超过 %2 MiB 上限，未写入；文件保持上次写入的内容")
                .arg(size)
                .arg(kMaxFileBytes >> 20));
        return WriteFailure::tooLarge;
    }
    std::optional<QString> failure;
    if (m_fileWrite) {
        QByteArray bytes;
        for (const QByteArrayView piece : pieces)
            bytes += piece;
        failure = m_fileWrite(m_filePath, bytes);
    } else {
        failure = writeSettingsFile(m_filePath, pieces);
    }
    if (failure) {
        Console::line(QStringLiteral("❌ 无法写入设置文件 %1: %2").arg(m_filePath, *failure));
        return WriteFailure::failed;
    }
    return std::nullopt;
}

void SettingsStore::changedOnDisk() {
    if (m_readOnly || m_writesStopped)
        return;
    m_pending = true;
    if (m_armed)
        return;  // the write under way or timed takes this change too
    m_armed = true;
    armWriter(restOfInterval());
}

std::chrono::nanoseconds SettingsStore::restOfInterval() const {
    if (!m_lastWriteEnd)
        return std::chrono::nanoseconds(0);
    return std::max(*m_lastWriteEnd + m_writeInterval - m_clock.uptime(),
                    std::chrono::nanoseconds(0));
}

void SettingsStore::armWriter(std::chrono::nanoseconds delay) {
    if (!m_writer)
        m_writer = std::make_unique<SerialQueue>(QStringLiteral("settings writer"));
    if (delay <= std::chrono::nanoseconds(0)) {
        m_writer->async([this] { writeDue(); });
        return;
    }
    // The timer runs on the writer's thread, which runs an event loop for as long as the
    // store lives, so a gathered write never waits for the main loop. A timer still running
    // from before a flush() is replaced: the new one covers what it would have written.
    m_writeTimer = m_clock.singleShot(delay, m_writer->context(), [this] { writeDue(); });
}

void SettingsStore::writeDue() {
    {
        std::unique_lock writeLock(m_writeMutex);
        if (!m_pending) {
            m_armed = false;
            return;
        }
        // flush() may have written since this was timed: the interval counts from its end.
        if (const std::chrono::nanoseconds rest = restOfInterval(); rest > rest.zero()) {
            armWriter(rest);
            return;
        }
    }
    writePending();
}

bool SettingsStore::writePending() {
    Snapshot snapshot;
    {
        std::unique_lock writeLock(m_writeMutex);
        if (!m_pending)
            return false;
        m_pending = false;
        // Gathered before a problem was named: what waits is not kept, as the operator was told.
        if (m_writesStopped) {
            m_armed = false;
            return false;
        }
        ++m_writes;
        std::unique_lock lock(m_mutex);
        snapshot.values = m_values;
        snapshot.undecodable = m_undecodable;
        snapshot.unreadable = m_unreadable;
        snapshot.entryTexts = m_entryTexts;
        snapshot.changeSerial = m_changeSerial;
    }
    QHash<QString, EntryText> encoded;
    const std::optional<WriteFailure> failure = writeFile(snapshot, encoded);
    {
        // The snapshot shares its data with the store's own values until one side lets go.
        // The changing thread changes its values in place once it finds itself alone in
        // holding them, and only the store's lock orders that finding after this thread's
        // reads: a release that may leave it alone goes under the lock. Values the store has
        // already let go of (it changed since) are this thread's alone, and are freed below,
        // outside the lock, whatever their size.
        std::unique_lock lock(m_mutex);
        if (!snapshot.values.isDetached())
            snapshot.values = {};
        snapshot.undecodable = QJsonObject();
        if (!snapshot.unreadable.isDetached())
            snapshot.unreadable = {};
        if (!snapshot.entryTexts.isDetached())
            snapshot.entryTexts = {};
        // A text is kept only for a key that did not change after the snapshot.
        for (auto it = encoded.cbegin(); it != encoded.cend(); ++it) {
            if (m_changedAt.value(it.key()) <= snapshot.changeSerial &&
                (m_values.contains(it.key()) || m_undecodable.contains(it.key())))
                m_entryTexts.insert(it.key(), it.value());
        }
    }
    encoded.clear();
    snapshot = Snapshot();
    std::unique_lock writeLock(m_writeMutex);
    m_unsaved = failure.has_value();
    const bool began = failure && failure != m_notWritten;
    m_notWritten = failure;
    m_lastWriteEnd = m_clock.uptime();
    // A change made while this write ran waits a full interval from its end.
    if (m_pending)
        armWriter(m_writeInterval);
    else
        m_armed = false;
    writeLock.unlock();
    if (began)
        announceNotWritten(*failure);
    return true;
}

bool SettingsStore::flush() {
    SerialQueue* writer = nullptr;
    {
        std::unique_lock writeLock(m_writeMutex);
        if (!m_writer)
            return true;  // nothing was ever handed to a writer
        writer = m_writer.get();
    }
    // Behind the write under way, if any; the writer lives until the destructor, which calls
    // this first on the same thread. Only once that write has ended is it known whether it
    // failed: what a failed write of another's (the one under way, or an earlier one) left out
    // of the file, which no later change may come to take along (the quit, say), is tried once
    // more. A write of this flush's own that failed is not tried again at once.
    bool wrote = false;
    writer->sync([this, &wrote] { wrote = writePending(); });
    {
        std::unique_lock writeLock(m_writeMutex);
        if (wrote || !m_unsaved || m_readOnly || m_writesStopped)
            return !m_unsaved;
        m_pending = true;
    }
    writer->sync([this] { writePending(); });
    std::unique_lock writeLock(m_writeMutex);
    return !m_unsaved;
}

int SettingsStore::fileWriteCount() const {
    std::unique_lock writeLock(m_writeMutex);
    return m_writes;
}

void SettingsStore::announce(const QString& key) {
    if (QThread::currentThread() == thread()) {
        emit valueChanged(key);
    } else {
        QMetaObject::invokeMethod(
            this, [this, key] { emit valueChanged(key); }, Qt::QueuedConnection);
    }
}

QStringList SettingsStore::takeRefusedKeys() {
    std::unique_lock lock(m_mutex);
    return std::exchange(m_refusedUnclaimed, {});
}

void SettingsStore::announceRefused(const QString& key) {
    if (QThread::currentThread() == thread()) {
        emit changeRefused(key);
    } else {
        QMetaObject::invokeMethod(
            this, [this, key] { emit changeRefused(key); }, Qt::QueuedConnection);
    }
}

void SettingsStore::announceNotWritten(WriteFailure failure) const {
    // Announcing is not a change of the store: the const readers that find a problem
    // (fileWriteProblem()) announce it too.
    auto* self = const_cast<SettingsStore*>(this);
    if (QThread::currentThread() == thread()) {
        emit self->fileNotWritten(failure);
    } else {
        QMetaObject::invokeMethod(
            self, [self, failure] { emit self->fileNotWritten(failure); }, Qt::QueuedConnection);
    }
}

bool SettingsStore::contains(const QString& key) const {
    std::unique_lock lock(m_mutex);
    return m_values.contains(key);
}

bool SettingsStore::hasEntry(const QString& key) const {
    std::unique_lock lock(m_mutex);
    return m_values.contains(key) || m_undecodable.contains(key) || m_unreadable.contains(key);
}

QStringList SettingsStore::keys() const {
    std::unique_lock lock(m_mutex);
    return m_values.keys();
}

QVariant SettingsStore::lookup(const QString& key) const {
    std::unique_lock lock(m_mutex);
    auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return *it;
    return m_defaults.value(key);
}

QVariant SettingsStore::value(const QString& key) const {
    return lookup(key);
}

template <typename T>
std::optional<T> SettingsStore::typed(const QString& key, Type type) const {
    std::unique_lock lock(m_mutex);
    for (const auto* domain : {&m_values, &m_defaults}) {
        auto it = domain->constFind(key);
        if (it != domain->cend() && typeOf(*it) == type)
            return it->template value<T>();
    }
    return std::nullopt;
}

std::optional<bool> SettingsStore::boolValue(const QString& key) const {
    return typed<bool>(key, Type::boolean);
}
std::optional<qint64> SettingsStore::integerValue(const QString& key) const {
    return typed<qint64>(key, Type::integer);
}
std::optional<double> SettingsStore::doubleValue(const QString& key) const {
    return typed<double>(key, Type::real);
}
std::optional<QString> SettingsStore::stringValue(const QString& key) const {
    return typed<QString>(key, Type::string);
}
std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    return typed<QByteArray>(key, Type::data);
}
std::optional<QDateTime> SettingsStore::dateValue(const QString& key) const {
    return typed<QDateTime>(key, Type::date);
}
std::optional<QVariantList> SettingsStore::arrayValue(const QString& key) const {
    return typed<QVariantList>(key, Type::array);
}
std::optional<QVariantMap> SettingsStore::dictionaryValue(const QString& key) const {
    return typed<QVariantMap>(key, Type::dictionary);
}

bool SettingsStore::setValue(const QString& key, const QVariant& value, qint64 maxFileBytes) {
    const QVariant stored = Codec::normalised(value);
    if (!stored.isValid())
        return false;
    // Encoded before the locks are taken (data is only counted: the writer encodes it).
    QByteArray text;
    const qint64 textBytes = Codec::valueTextBytes(stored, text);
    std::unique_lock writeLock(m_writeMutex);
    bool changed = false;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_values.find(key);
        changed = it == m_values.end() || !Codec::sameValue(*it, stored);
        if (changed && m_held.contains(key)) {
            lock.unlock();
            writeLock.unlock();
            refusedAsHeld(key);
            return false;
        }
        if (changed) {
            const qint64 before = m_size.fileBytes({});
            const qint64 after = m_size.fileBytes({{key, textBytes}});
            if (after > maxFileBytes && after > before) {
                // The console says it once per key; every refusal is announced all the same, so
                // the operator hears of each change that was lost, not only the first.
                const bool said = m_refusedForSize.contains(key);
                m_refusedForSize.insert(key);
                if (!m_refusedUnclaimed.contains(key))
                    m_refusedUnclaimed.append(key);
                lock.unlock();
                writeLock.unlock();
                if (!said)
                    Console::line(QStringLiteral("❌ 设置文件将有 %1 字节，超过上限 %2 字节：%3 "
                                                 "的更改未保存")
                                      .arg(after)
                                      .arg(maxFileBytes)
                                      .arg(Console::outsideText(key)));
                announceRefused(key);
                return false;
            }
        }
        m_values.insert(key, stored);
        m_undecodable.remove(key);
        if (changed) {
            entryChanged(key);
            if (!text.isEmpty())
                m_entryTexts.insert(key, EntryText{text, 0, text.size()});
            m_size.count(key, textBytes);
            m_refusedForSize.remove(key);
        }
    }
    // A value the file already holds is not written again: windows and managers store what
    // they resolved at every start, and each write waits for the disk.
    if (changed || m_unsaved)
        changedOnDisk();
    writeLock.unlock();
    if (changed)
        announce(key);
    return true;
}

void SettingsStore::remove(const QString& key) {
    if (refusedAsHeld(key))
        return;
    std::unique_lock writeLock(m_writeMutex);
    bool existed = false;
    {
        std::unique_lock lock(m_mutex);
        existed = m_values.remove(key) > 0;
        existed = m_undecodable.contains(key) || m_unreadable.contains(key) || existed;
        m_undecodable.remove(key);
        if (existed) {
            entryChanged(key);
            m_size.count(key, -1);
        }
    }
    if (!existed)
        return;
    changedOnDisk();
    writeLock.unlock();
    announce(key);
}

void SettingsStore::entryChanged(const QString& key) {
    m_entryTexts.remove(key);
    m_unreadable.remove(key);
    m_changedAt.insert(key, ++m_changeSerial);
}

bool SettingsStore::sameEntryLocked(const QString& a, const QString& b) const {
    const auto valueA = m_values.constFind(a), valueB = m_values.constFind(b);
    if (valueA != m_values.cend() || valueB != m_values.cend())
        return valueA != m_values.cend() && valueB != m_values.cend() &&
               Codec::sameValue(*valueA, *valueB);
    if (m_undecodable.contains(a) || m_undecodable.contains(b))
        return m_undecodable.contains(a) && m_undecodable.contains(b) &&
               m_undecodable.value(a) == m_undecodable.value(b);
    const auto textA = m_unreadable.constFind(a), textB = m_unreadable.constFind(b);
    return textA != m_unreadable.cend() && textB != m_unreadable.cend() && *textA == *textB;
}

bool SettingsStore::refusedAsHeld(const QString& key) {
    {
        std::unique_lock lock(m_mutex);
        if (!m_held.contains(key))
            return false;
        if (m_heldTold.contains(key))
            return true;
        m_heldTold.insert(key);
    }
    Console::line(QStringLiteral("❌ %1 的数据无处另存，本次运行保持原样：%1 的更改未保存")
                      .arg(Console::outsideText(key)));
    return true;
}

void SettingsStore::holdEntry(const QString& key) {
    std::unique_lock lock(m_mutex);
    m_held.insert(key);
}

qint64 SettingsStore::fileBytes() const {
    std::unique_lock lock(m_mutex);
    return m_size.fileBytes({});
}

qint64 SettingsStore::fileBytesWith(const QHash<QString, QVariant>& changes) const {
    QHash<QString, qint64> textBytes;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const QVariant stored = Codec::normalised(it.value());
        QByteArray text;
        textBytes.insert(it.key(), stored.isValid() ? Codec::valueTextBytes(stored, text) : -1);
    }
    std::unique_lock lock(m_mutex);
    return m_size.fileBytes(textBytes);
}

void SettingsStore::registerDefaults(const QVariantMap& defaults) {
    std::unique_lock lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QVariant n = Codec::normalised(it.value());
        if (n.isValid())
            m_defaults.insert(it.key(), n);
    }
}

std::optional<QJsonValue> SettingsStore::rawEntry(const QString& key) const {
    std::unique_lock lock(m_mutex);
    auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return QJsonValue(Codec::encode(*it));
    if (m_undecodable.contains(key))
        return m_undecodable.value(key);
    return std::nullopt;
}

std::optional<QString> SettingsStore::moveEntryToFile(const QString& key) {
    std::unique_lock writeLock(m_writeMutex);
    QByteArray bytes;
    {
        std::unique_lock lock(m_mutex);
        if (m_held.contains(key))
            return std::nullopt;
        if (const auto it = m_values.constFind(key); it != m_values.cend()) {
            bytes = it->typeId() == QMetaType::QByteArray
                        ? it->toByteArray()
                        : JsonText::escapedByteOrderMarks(
                              QJsonDocument(QJsonObject{{key, Codec::encode(*it)}})
                                  .toJson(QJsonDocument::Compact));
        } else if (const auto raw = m_undecodable.constFind(key); raw != m_undecodable.constEnd()) {
            bytes = JsonText::escapedByteOrderMarks(
                QJsonDocument(QJsonObject{{key, *raw}}).toJson(QJsonDocument::Compact));
        } else if (const auto text = m_unreadable.constFind(key); text != m_unreadable.cend()) {
            bytes = '{' + SettingsFileSize::keyText(key) + ':' + *text +
                    '}';  // as the start tried to keep it
        } else {
            return std::nullopt;
        }
    }
    const std::optional<QString> path = writeAsideFile(key, bytes);
    if (!path)
        return std::nullopt;
    {
        std::unique_lock lock(m_mutex);
        m_values.remove(key);
        m_undecodable.remove(key);
        entryChanged(key);
        m_size.count(key, -1);
    }
    changedOnDisk();
    writeLock.unlock();
    announce(key);
    return path;
}

void SettingsStore::setRawEntry(const QString& key, const QJsonValue& entry) {
    if (refusedAsHeld(key))
        return;
    const std::optional<QVariant> decoded = Codec::decode(entry);
    QByteArray text;
    qint64 textBytes = 0;
    if (decoded) {
        textBytes = Codec::compactTextBytes(*decoded, text);
    } else {
        text = Codec::compactText(entry);
        textBytes = text.size();
    }
    std::unique_lock writeLock(m_writeMutex);
    bool changed = false;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_values.find(key);
        if (decoded) {
            changed = it == m_values.end() || !Codec::sameValue(*it, *decoded);
            m_values.insert(key, *decoded);
            m_undecodable.remove(key);
        } else {
            changed = it != m_values.end();
            if (changed)
                m_values.erase(it);
            m_undecodable.insert(key, entry);
        }
        entryChanged(key);
        if (!text.isEmpty())
            m_entryTexts.insert(key, EntryText{text, 0, text.size()});
        m_size.count(key, textBytes);
    }
    changedOnDisk();
    writeLock.unlock();
    if (changed)
        announce(key);
}

SettingsStore::EntryMove SettingsStore::moveEntry(const QString& key, const QString& newKey) {
    std::unique_lock writeLock(m_writeMutex);
    bool taken = false;
    {
        std::unique_lock lock(m_mutex);
        if (!m_size.contains(key))
            return EntryMove::missing;
        if (m_held.contains(key) || m_held.contains(newKey))
            return EntryMove::refused;
        taken = m_size.contains(newKey);
        if (taken && !sameEntryLocked(key, newKey))
            return EntryMove::occupied;
        // The text goes with the entry: only the longer key can make the file larger.
        const qint64 textBytes = m_size.textBytes(key);
        const qint64 before = m_size.fileBytes({});
        const qint64 after = taken ? m_size.fileBytes({{key, -1}})
                                   : m_size.fileBytes({{key, -1}, {newKey, textBytes}});
        if (after > kMaxFileBytes && after > before)
            return EntryMove::refused;
        if (!taken) {
            const std::optional<EntryText> text =
                m_entryTexts.contains(key) ? std::optional(m_entryTexts.value(key)) : std::nullopt;
            entryChanged(newKey);
            if (m_values.contains(key))
                m_values.insert(newKey, QVariant(m_values.value(key)));
            else if (m_undecodable.contains(key))
                m_undecodable.insert(newKey, m_undecodable.value(key));
            else
                m_unreadable.insert(newKey, m_unreadable.value(key));
            if (text)
                m_entryTexts.insert(newKey, *text);
            m_size.count(newKey, textBytes);
        }
        m_values.remove(key);
        m_undecodable.remove(key);
        entryChanged(key);
        m_size.count(key, -1);
    }
    changedOnDisk();
    writeLock.unlock();
    announce(key);
    if (!taken)
        announce(newKey);
    return EntryMove::moved;
}

bool SettingsStore::setValues(const QHash<QString, QVariant>& values, qint64 maxFileBytes) {
    // Encoded before the locks are taken, as setValue() does.
    QHash<QString, QVariant> stored;
    QHash<QString, QByteArray> texts;
    QHash<QString, qint64> textBytes;  // -1: removed
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!it->isValid()) {
            textBytes.insert(it.key(), -1);
            continue;
        }
        const QVariant value = Codec::normalised(*it);
        if (!value.isValid())
            return false;
        QByteArray text;
        textBytes.insert(it.key(), Codec::valueTextBytes(value, text));
        texts.insert(it.key(), text);
        stored.insert(it.key(), value);
    }
    std::unique_lock writeLock(m_writeMutex);
    QHash<QString, qint64> changes;
    QStringList held;
    {
        std::unique_lock lock(m_mutex);
        for (auto it = textBytes.cbegin(); it != textBytes.cend(); ++it) {
            const QString& key = it.key();
            const auto now = m_values.constFind(key);
            const bool changed =
                stored.contains(key)
                    ? now == m_values.cend() || !Codec::sameValue(*now, stored.value(key))
                    : m_size.contains(key);
            if (!changed)
                continue;
            changes.insert(key, *it);
            if (m_held.contains(key))
                held.append(key);
        }
        if (held.isEmpty()) {
            const qint64 after = m_size.fileBytes(changes);
            if (after > maxFileBytes && after > m_size.fileBytes({}))
                return false;
            for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
                const QString& key = it.key();
                m_undecodable.remove(key);
                entryChanged(key);
                if (*it < 0) {
                    m_values.remove(key);
                } else {
                    m_values.insert(key, stored.value(key));
                    const QByteArray text = texts.value(key);
                    if (!text.isEmpty())
                        m_entryTexts.insert(key, EntryText{text, 0, text.size()});
                    m_refusedForSize.remove(key);
                }
                m_size.count(key, *it);
            }
        }
    }
    if (!held.isEmpty()) {
        writeLock.unlock();
        for (const QString& key : std::as_const(held))
            refusedAsHeld(key);
        return false;
    }
    if (!changes.isEmpty() || m_unsaved)
        changedOnDisk();
    writeLock.unlock();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        announce(it.key());
    return true;
}

std::optional<QString> SettingsStore::writeAsideFile(const QString& key, const QByteArray& bytes) {
    QString error;
    const std::optional<QString> path = m_aside->writeForKey(key, bytes, &error);
    if (!path)
        Console::line(QStringLiteral("❌ 无法另存 %1: %2").arg(Console::outsideText(key), error));
    return path;
}

void SettingsStore::setReplaceCheck(ReplaceCheck check) {
    std::unique_lock lock(m_findingsMutex);
    m_replaceCheck = std::move(check);
}

std::optional<QString> SettingsStore::fileWriteProblem() const {
    std::unique_lock lock(m_findingsMutex);
    bool found = false;
    if (!m_writeProblem) {
        if (m_readOnly) {
            m_writeProblem =
                std::optional<QString>(QStringLiteral("无法读取"));  // said when it was found
        } else {
            m_writeProblem =
                m_replaceCheck ? m_replaceCheck(m_filePath) : replaceProblem(m_filePath);
            found = m_writeProblem->has_value();
            if (found)
                Console::line(QStringLiteral("❌ 设置文件 %1 无法写入（%2）：本次运行的更改不会保存")
                                  .arg(m_filePath, **m_writeProblem));
        }
        // Before any caller acts on the answer: a write that would reach the file after the
        // file became writable again would replace what a reader left in it for this reason.
        if (*m_writeProblem)
            m_writesStopped = true;
    }
    const std::optional<QString> problem = *m_writeProblem;
    lock.unlock();
    if (found)
        announceNotWritten(WriteFailure::unwritable);
    return problem;
}

void SettingsStore::noteSetAside(const SetAsideEntry& entry) {
    std::unique_lock lock(m_findingsMutex);
    if (!m_setAsideEntries.contains(entry))
        m_setAsideEntries.append(entry);
}

QList<SettingsStore::SetAsideEntry> SettingsStore::setAsideEntries() const {
    std::unique_lock lock(m_findingsMutex);
    return m_setAsideEntries;
}
