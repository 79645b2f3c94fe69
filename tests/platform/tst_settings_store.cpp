#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "file_size_limit.h"
#include "platform/console.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "strict_json_reader.h"

namespace {

const QString kMark(QChar(0xFEFF));  // U+FEFF, which Qt's JSON reader drops where it opens text

// Equality as the store keeps values: the same type all the way down, and -0 apart from 0
// (QVariant's own == takes 1 for 1.0 and -0 for 0).
bool sameStored(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
        case QMetaType::Double: {
            const double x = a.toDouble(), y = b.toDouble();
            return (std::isnan(x) && std::isnan(y)) ||
                   (x == y && std::signbit(x) == std::signbit(y));
        }
        case QMetaType::QVariantList: {
            const QVariantList la = a.toList(), lb = b.toList();
            return la.size() == lb.size() &&
                   std::equal(la.cbegin(), la.cend(), lb.cbegin(), sameStored);
        }
        case QMetaType::QVariantMap: {
            const QVariantMap ma = a.toMap(), mb = b.toMap();
            return ma.keys() == mb.keys() &&
                   std::equal(ma.cbegin(), ma.cend(), mb.cbegin(), sameStored);
        }
        default:
            return a == b;
    }
}

// The "values" of the settings file at `path` as a strict reader of standard JSON reads them;
// nullopt, with why in `error`, when the file is not standard JSON (a key twice included).
std::optional<QVariantMap> standardValues(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    const std::optional<QVariant> root = StrictJsonReader::read(file.readAll(), &error);
    if (!root)
        return std::nullopt;
    return root->toMap().value(QStringLiteral("values")).toMap();
}

// A key as the settings file writes it, quotes included.
QByteArray keyJson(const QString& key) {
    const QByteArray text = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    return text.sliced(1, text.size() - 2);
}

// Every file, folder and link under `root` but `skip` and what it holds, with its type and mode
// (and a file's size), links not followed: what a test compares before and after.
QStringList treeOf(const QString& root, const QString& skip) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == skip || path.startsWith(skip + QLatin1Char('/')))
            continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return {QStringLiteral("cannot stat ") + path};
        entries.append(QStringLiteral("%1 %2 %3")
                           .arg(QDir(root).relativeFilePath(path))
                           .arg(st.st_mode, 0, 8)
                           .arg(S_ISREG(st.st_mode) ? qint64(st.st_size) : 0));
    }
    entries.sort();
    return entries;
}

// The keys of `map`, for comparing with a key list.
QStringList sortedKeys(QStringList keys) {
    keys.sort();
    return keys;
}

// While it lives, this process cannot write a file past 16 KiB: a write that would is cut
// short (EFBIG, with SIGXFSZ ignored), as on a full disk.
class SmallFileLimit : public FileSizeLimit {
public:
    SmallFileLimit() : FileSizeLimit(16 * 1024) {}
};

// Bytes this process has read so far, through any read() of any thread.
qint64 bytesReadByProcess() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Feeds a pipe without end: writes whenever it can until stop() or `cap` bytes, then ends its
// end. The pipe is opened for reading and writing, so it never waits for a reader, and a
// reader never sees the end of it while the feeder runs.
class EndlessPipeFeeder {
public:
    EndlessPipeFeeder(const QString& path, qint64 cap) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        m_thread = std::thread([this, cap] {
            const QByteArray chunk(64 * 1024, '{');
            qint64 written = 0;
            while (!m_stop.load() && written < cap) {
                pollfd p{m_fd, POLLOUT, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::write(m_fd, chunk.constData(), size_t(chunk.size()));
                if (n > 0)
                    written += n;
            }
            m_written.store(written);
        });
    }
    ~EndlessPipeFeeder() { stop(); }
    bool isOpen() const { return m_fd >= 0; }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_written{0};
    std::thread m_thread;
};

// The store's file writes, seen through its write seam on a fake clock: each write is
// counted with the fake time it began, its bytes are written to the file as they are, and
// the first `held` writes wait for release() before they end (a slow disk).
class WatchedWrites {
public:
    // Made before the store it watches, so it outlives the store's last write.
    explicit WatchedWrites(FakeClock& clock, int held = 0) : m_clock(clock), m_held(held) {}
    SettingsStore::FileWrite fileWrite() {
        return [this](const QString& path, const QByteArray& bytes) { return write(path, bytes); };
    }
    // Waits (at most 20 s) until `count` writes have begun.
    bool waitForStarted(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return int(m_startedAt.size()) >= count; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = 0;
        }
        m_changed.notify_all();
    }
    int started() const {
        std::lock_guard lock(m_mutex);
        return int(m_startedAt.size());
    }
    // When the write of that index (from 0) began, in milliseconds of the fake clock.
    qint64 startedAtMs(int index) const {
        std::lock_guard lock(m_mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   m_startedAt.at(std::size_t(index)))
            .count();
    }

private:
    std::optional<QString> write(const QString& path, const QByteArray& bytes) {
        std::unique_lock lock(m_mutex);
        m_startedAt.push_back(m_clock.uptime());
        const int index = int(m_startedAt.size());
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return index > m_held; });
        lock.unlock();
        // Whole or not at all, as the store's own write: the test reads the file meanwhile.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit())
            return file.errorString();
        return std::nullopt;
    }

    FakeClock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held;
    std::vector<Clock::Duration> m_startedAt;
};

}  // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("cfg/Murmelot/settings.json")); }
    // Writes `bytes` as the settings file.
    bool writeFile(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // Writes a settings file holding `entries` as its "values".
    void writeEntries(const QByteArray& entries) const {
        writeFile(R"({"format": "murmelot-settings", "version": 1, "values": {)" + entries + "}}");
    }

private slots:
    void init() {
        QFile::remove(path());
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void valuesKeepTheirTypeAcrossReopen_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("type");
        const auto t = [](SettingsStore::Type type) { return static_cast<int>(type); };
        QTest::newRow("bool") << QVariant(true) << t(SettingsStore::Type::boolean);
        QTest::newRow("int64 beyond double precision")
            << QVariant::fromValue<qint64>(9007199254740993LL) << t(SettingsStore::Type::integer);
        QTest::newRow("negative int64")
            << QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min())
            << t(SettingsStore::Type::integer);
        QTest::newRow("double") << QVariant(0.52) << t(SettingsStore::Type::real);
        QTest::newRow("whole double stays double") << QVariant(3.0) << t(SettingsStore::Type::real);
        QTest::newRow("string") << QVariant(QStringLiteral("频道 ✅"))
                                << t(SettingsStore::Type::string);
        QTest::newRow("string that looks like a number")
            << QVariant(QStringLiteral("42")) << t(SettingsStore::Type::string);
        QTest::newRow("data") << QVariant(QByteArray("\x00\xff[]", 4))
                              << t(SettingsStore::Type::data);
        QTest::newRow("date") << QVariant(
                                     QDateTime(QDate(2026, 12, 14), QTime(8, 15, 30, 123), Qt::UTC))
                              << t(SettingsStore::Type::date);
        QTest::newRow("nested array")
            << QVariant(QVariantList{1LL, QStringLiteral("a"), QVariantList{true, QByteArray("b")}})
            << t(SettingsStore::Type::array);
        QTest::newRow("dictionary")
            << QVariant(
                   QVariantMap{{QStringLiteral("n"), 7LL},
                               {QStringLiteral("d"), 1.5},
                               {QStringLiteral("m"), QVariantMap{{QStringLiteral("x"), false}}}})
            << t(SettingsStore::Type::dictionary);
    }
    void valuesKeepTheirTypeAcrossReopen() {
        QFETCH(QVariant, value);
        QFETCH(int, type);
        {
            SettingsStore store(path());
            QVERIFY(store.setValue(QStringLiteral("k"), value));
        }
        SettingsStore reopened(path());
        const QVariant read = reopened.value(QStringLiteral("k"));
        QCOMPARE(static_cast<int>(*SettingsStore::typeOf(read)), type);
        QCOMPARE(read.typeId(), value.typeId());
        QCOMPARE(read, value);
    }

    void otherTypeReadsAsMissing() {
        SettingsStore store(path());
        store.setValue(QStringLiteral("int"), 5);
        store.setValue(QStringLiteral("text"), QStringLiteral("abc"));
        store.setValue(QStringLiteral("bytes"), QByteArray("abc"));
        store.setValue(QStringLiteral("flag"), true);

        QCOMPARE(store.integerValue(QStringLiteral("int")), std::optional<qint64>(5));
        QCOMPARE(store.doubleValue(QStringLiteral("int")), std::nullopt);
        QCOMPARE(store.boolValue(QStringLiteral("int")), std::nullopt);
        QCOMPARE(store.stringValue(QStringLiteral("int")), std::nullopt);
        QCOMPARE(store.dataValue(QStringLiteral("text")), std::nullopt);
        QCOMPARE(store.stringValue(QStringLiteral("bytes")), std::nullopt);
        QCOMPARE(store.integerValue(QStringLiteral("flag")), std::nullopt);
        QCOMPARE(store.stringValue(QStringLiteral("text")),
                 std::optional<QString>(QStringLiteral("abc")));
        QCOMPARE(store.dataValue(QStringLiteral("bytes")), std::optional<QByteArray>("abc"));
        QCOMPARE(store.stringValue(QStringLiteral("absent")), std::nullopt);
    }

    void unsupportedValueIsRefused() {
        SettingsStore store(path());
        QVERIFY(!store.setValue(QStringLiteral("p"), QVariant(QUrl(QStringLiteral("http://x")))));
        QVERIFY(!store.setValue(QStringLiteral("l"), QVariantList{QVariant(QUrl())}));
        // Dates the stored ISO 8601 text cannot write.
        QVERIFY(!store.setValue(QStringLiteral("d"),
                                QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)));
        QVERIFY(!store.setValue(QStringLiteral("d"),
                                QDateTime(QDate(-1, 12, 31), QTime(0, 0), Qt::UTC)));
        QVERIFY(!store.contains(QStringLiteral("d")));
        QVERIFY(!store.contains(QStringLiteral("p")));
        QVERIFY(!store.contains(QStringLiteral("l")));
    }

    void fileIsPrivate() {
        SettingsStore store(path());
        store.setValue(QStringLiteral("k"), 1);
        store.flush();
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        // A file someone made readable to others is private again at the next write.
        QCOMPARE(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
        store.setValue(QStringLiteral("k"), 2);
        store.flush();
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path()).absolutePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void registeredDefaultIsReadButNeverWritten() {
        {
            SettingsStore store(path());
            store.registerDefaults({{QStringLiteral("Murmelot.lan.port"), 38383}});
            QCOMPARE(store.integerValue(QStringLiteral("Murmelot.lan.port")),
                     std::optional<qint64>(38383));
            QVERIFY(!store.contains(QStringLiteral("Murmelot.lan.port")));
            store.setValue(QStringLiteral("other"), 1);  // forces a write
        }
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("Murmelot.lan.port"));
        SettingsStore reopened(path());
        QCOMPARE(reopened.value(QStringLiteral("Murmelot.lan.port")), QVariant());
    }

    void storedValueOfWrongTypeFallsBackToDefault() {
        SettingsStore store(path());
        store.registerDefaults({{QStringLiteral("k"), 10}});
        store.setValue(QStringLiteral("k"), QStringLiteral("ten"));
        QCOMPARE(store.integerValue(QStringLiteral("k")), std::optional<qint64>(10));
    }

    void everyObserverSeesAChangeOnItsThread() {
        SettingsStore store(path());
        QSignalSpy first(&store, &SettingsStore::valueChanged);
        QSignalSpy second(&store, &SettingsStore::valueChanged);
        QThread* deliveredOn = nullptr;
        connect(&store, &SettingsStore::valueChanged, this,
                [&deliveredOn] { deliveredOn = QThread::currentThread(); });

        SerialQueue queue(QStringLiteral("com.murmelot.test"));
        queue.sync([&store] { store.setValue(QStringLiteral("k"), 2); });
        QTRY_COMPARE_WITH_TIMEOUT(first.count(), 1, 20000);
        QCOMPARE(second.count(), 1);
        QCOMPARE(first.at(0).at(0).toString(), QStringLiteral("k"));
        QCOMPARE(deliveredOn, QThread::currentThread());
    }

    void changeSignalOnlyForRealChanges() {
        SettingsStore store(path());
        QSignalSpy spy(&store, &SettingsStore::valueChanged);
        store.setValue(QStringLiteral("k"), 1);
        store.setValue(QStringLiteral("k"), 1);
        QCOMPARE(spy.count(), 1);
        store.setValue(QStringLiteral("k"), 1.0);  // same number, other type: a change
        QCOMPARE(spy.count(), 2);
        store.remove(QStringLiteral("k"));
        store.remove(QStringLiteral("k"));
        QCOMPARE(spy.count(), 3);
    }

    // A flood of changes (a peer flipping a colour every 5 ms) is seen at once by readers and
    // observers, but reaches the file about once a second; the last value always arrives.
    void floodOfChangesIsWrittenAboutOnceASecond() {
        SettingsStore store(path());
        QSignalSpy changes(&store, &SettingsStore::valueChanged);
        QElapsedTimer elapsed;
        elapsed.start();
        int stored = 0;
        QTimer flood;
        flood.setInterval(5);
        connect(&flood, &QTimer::timeout, &store, [&] {
            ++stored;
            store.setValue(QStringLiteral("counter"), stored);
            QCOMPARE(store.integerValue(QStringLiteral("counter")), std::optional<qint64>(stored));
            // Long enough for several intervals, and enough changes however slow the machine.
            if (elapsed.elapsed() >= 2500 && stored > 20)
                flood.stop();
        });
        flood.start();
        QTRY_VERIFY_WITH_TIMEOUT(!flood.isActive(), 20000);
        const qint64 seconds = elapsed.elapsed() / 1000;
        QVERIFY(stored > 20);
        QCOMPARE(changes.count(), stored);
        QVERIFY2(store.fileWriteCount() <= seconds + 2,
                 qPrintable(
                     QStringLiteral("%1 writes in %2 s").arg(store.fileWriteCount()).arg(seconds)));
        QTRY_COMPARE_WITH_TIMEOUT(SettingsStore(path()).integerValue(QStringLiteral("counter")),
                                  std::optional<qint64>(stored), 20000);
    }

    // A change that waits for its turn is written by flush() and by the store's end.
    void waitingChangeIsWrittenByFlushAndAtTheEnd_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("flush") << false;
        QTest::newRow("end of the store") << true;
    }
    void waitingChangeIsWrittenByFlushAndAtTheEnd() {
        QFETCH(bool, destroy);
        // A long interval: what waits for its turn waits for the whole case.
        auto store = std::make_unique<SettingsStore>(path(), nullptr, std::chrono::hours(1));
        store->setValue(QStringLiteral("a"), 1);
        // The first change after a quiet interval is written at once.
        QTRY_COMPARE_WITH_TIMEOUT(SettingsStore(path()).integerValue(QStringLiteral("a")),
                                  std::optional<qint64>(1), 20000);
        store->setValue(QStringLiteral("b"), 2);
        store->remove(QStringLiteral("a"));
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("a")), std::optional<qint64>(1));
        QVERIFY(!SettingsStore(path()).contains(QStringLiteral("b")));
        if (destroy)
            store.reset();
        else
            store->flush();
        SettingsStore reopened(path());
        QVERIFY(!reopened.contains(QStringLiteral("a")));
        QCOMPARE(reopened.integerValue(QStringLiteral("b")), std::optional<qint64>(2));
    }

    // The store in a child process that quits on SIGTERM or SIGHUP (its terminal closed) as
    // the application does: a flood of changes is held back from the disk, and the signal
    // still leaves the last one in the file.
    void terminationSignalLeavesTheLastChangeInTheFile_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void terminationSignalLeavesTheLastChangeInTheFile() {
        QFETCH(int, signalNumber);
        QProcess child;
        child.setProgram(QStringLiteral(SETTINGS_STORE_CHILD));
        // A long interval: the changes after the first wait for their turn until the end.
        child.setArguments({path(), QStringLiteral("5000"), QStringLiteral("3600000")});
        // Whatever this test was started with, the child starts as under a terminal.
        child.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
        child.start();
        QVERIFY(child.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 20000);
        const QByteArray ready = child.readLine().trimmed();
        QVERIFY2(ready.startsWith("ready "), ready.constData());
        // The first change is in the file; the rest wait for their turn.
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("counter")),
                 std::optional<qint64>(1));
        QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("counter")),
                 std::optional<qint64>(5000));
    }

    // Storing what a key already holds leaves the file alone (each write waits for the disk,
    // and every start stores what it resolved); anything else is written.
    void onlyChangesAreWritten_data() {
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");
        QTest::addColumn<bool>("written");
        QTest::newRow("same value") << QVariant(1) << QVariant(1) << false;
        QTest::newRow("same text")
            << QVariant(QStringLiteral("收到")) << QVariant(QStringLiteral("收到")) << false;
        QTest::newRow("same list") << QVariant(QVariantList{1, QStringLiteral("a")})
                                   << QVariant(QVariantList{1, QStringLiteral("a")}) << false;
        QTest::newRow("same number, other type") << QVariant(1) << QVariant(1.0) << true;
        QTest::newRow("other value")
            << QVariant(QStringLiteral("a")) << QVariant(QStringLiteral("b")) << true;
        QTest::newRow("longer list")
            << QVariant(QVariantList{1}) << QVariant(QVariantList{1, 2}) << true;
    }
    void onlyChangesAreWritten() {
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        QFETCH(bool, written);
        const auto inode = [this] {
            struct stat st {};
            return ::stat(QFile::encodeName(path()).constData(), &st) == 0 ? st.st_ino : 0;
        };
        {
            SettingsStore store(path());
            QVERIFY(store.setValue(QStringLiteral("k"), first));
        }
        // A later run stores it again.
        SettingsStore store(path());
        const auto before = inode();
        QVERIFY(before != 0);
        QVERIFY(store.setValue(QStringLiteral("k"), second));
        store.flush();
        QCOMPARE(inode() != before, written);
        QCOMPARE(SettingsStore(path()).value(QStringLiteral("k")), second);
    }

    // After a write that failed, the next store writes even a value the key already holds,
    // so the file catches up with the run.
    void unchangedValueIsWrittenAfterAFailedWrite() {
        SettingsStore store(path());
        store.setValue(QStringLiteral("counter"), 1);
        store.flush();
        const QByteArray payload(256 * 1024, 'x');
        {
            ConsoleCapture console;
            {
                SmallFileLimit limit;
                QVERIFY(limit.isSet());
                store.setValue(QStringLiteral("payload"), payload);
                store.flush();
            }
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
        }
        QVERIFY(!SettingsStore(path()).dataValue(QStringLiteral("payload")));
        store.setValue(QStringLiteral("counter"), 1);
        store.flush();
        QCOMPARE(SettingsStore(path()).dataValue(QStringLiteral("payload")),
                 std::optional<QByteArray>(payload));
    }

    // A write that failed is tried again by the next flush (the one at the quit), though no
    // change came after it: what the run stored reaches the file once it can.
    void flushAfterAFailedWriteTriesAgain() {
        SettingsStore store(path());
        store.setValue(QStringLiteral("counter"), 1);
        store.flush();
        const QByteArray payload(256 * 1024, 'x');
        {
            ConsoleCapture console;
            SmallFileLimit limit;
            QVERIFY(limit.isSet());
            store.setValue(QStringLiteral("payload"), payload);
            store.flush();
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
        }
        QVERIFY(!SettingsStore(path()).dataValue(QStringLiteral("payload")));
        const int writes = store.fileWriteCount();
        store.flush();
        QCOMPARE(store.fileWriteCount(), writes + 1);
        QCOMPARE(SettingsStore(path()).dataValue(QStringLiteral("payload")),
                 std::optional<QByteArray>(payload));
        store.flush();  // nothing is left to write
        QCOMPARE(store.fileWriteCount(), writes + 1);
    }

    void unparsableFileIsKeptAsideNotOverwritten() {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ this is not json");
        file.close();

        ConsoleCapture console;
        SettingsStore store(path());
        QVERIFY(store.keys().isEmpty());
        QCOMPARE(console.count(QStringLiteral("❌")), 1);
        store.setValue(QStringLiteral("k"), 1);

        const QStringList aside = QDir(QFileInfo(path()).absolutePath())
                                      .entryList({QStringLiteral("settings.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.first());
        QCOMPARE(store.setAsideFile(),
                 std::optional(SettingsStore::SetAsideFile{
                     SettingsStore::SetAsideFile::Reason::unreadable, kept.fileName()}));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{ this is not json"));
    }

    // A file over the size bound is not read: kept aside whole under a new name (never
    // deleted), with a line naming the bound, and the run starts from the defaults. One at
    // the bound loads.
    void fileOverTheSizeBoundIsKeptAside_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("loads");
        QTest::newRow("at the bound") << SettingsStore::kMaxFileBytes << true;
        QTest::newRow("one byte over") << SettingsStore::kMaxFileBytes + 1 << false;
    }
    void fileOverTheSizeBoundIsKeptAside() {
        QFETCH(qint64, size);
        QFETCH(bool, loads);
        // A valid file of exactly `size` bytes: one string value padded to fit.
        const QByteArray head =
            "{\"format\":\"murmelot-settings\",\"version\":1,\"values\":{\"k\":{\"type\":"
            "\"string\",\"value\":\"";
        const QByteArray tail = "\"}}}";
        const QByteArray bytes = head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), size);
        }
        ConsoleCapture console;
        SettingsStore store(path());
        QCOMPARE(store.contains(QStringLiteral("k")), loads);
        const QStringList aside = QDir(QFileInfo(path()).absolutePath())
                                      .entryList({QStringLiteral("settings.json.unreadable-*")});
        if (loads) {
            QVERIFY(aside.isEmpty());
            QCOMPARE(console.count(QStringLiteral("❌")), 0);
            QCOMPARE(store.setAsideFile(), std::nullopt);
            return;
        }
        QCOMPARE(store.setAsideFile(),
                 std::optional(SettingsStore::SetAsideFile{
                     SettingsStore::SetAsideFile::Reason::tooLarge,
                     QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.value(0)}));
        QVERIFY(console.contains(QStringLiteral("❌ 设置文件超过 32 MiB 上限，未载入，已另存为")));
        QCOMPARE(aside.size(), 1);
        QCOMPARE(
            QFileInfo(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.first()).size(),
            size);
        // The run goes on with the defaults and writes a fresh file in its place.
        QVERIFY(!store.isReadOnly());
        store.setValue(QStringLiteral("n"), 1);
        store.flush();
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("n")), std::optional<qint64>(1));
    }

    // A settings file that is there but cannot be read may still hold every setting: it is
    // neither moved aside nor written over for the rest of the run, and the run goes on
    // with its changes in memory.
    void fileThatCannotBeReadIsNeverReplaced_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("a folder in its place") << QStringLiteral("folder");
        QTest::newRow("no file descriptors left") << QStringLiteral("descriptors");
        QTest::newRow("unparsable and cannot be moved aside") << QStringLiteral("long name");
    }
    void fileThatCannotBeReadIsNeverReplaced() {
        QFETCH(QString, layout);
        const QString folder = QFileInfo(path()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        // The aside name adds a time stamp, which takes this name past the system's limit.
        const QString file = layout == QLatin1String("long name")
                                 ? folder + QLatin1Char('/') + QString(235, QLatin1Char('s'))
                                 : path();
        if (layout == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file + QStringLiteral("/inside")));
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(layout == QLatin1String("long name")
                        ? QByteArray("{ not json")
                        : QByteArray("{\"format\":\"murmelot-settings\",\"version\":1,\"values\":{"
                                     "\"k\":{\"type\":\"integer\",\"value\":\"7\"}}}"));
        }
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const auto bytesOf = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
        };
        const QByteArray bytesBefore = bytesOf();

        ConsoleCapture console;
        std::unique_ptr<SettingsStore> store;
        if (layout == QLatin1String("descriptors")) {
            rlimit saved{};
            QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
            rlimit none = saved;
            none.rlim_cur = 0;
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
            store = std::make_unique<SettingsStore>(file);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        } else {
            store = std::make_unique<SettingsStore>(file);
        }
        QVERIFY(store->keys().isEmpty());
        QVERIFY(store->setValue(QStringLiteral("k"), 8));
        store->remove(QStringLiteral("k"));
        QVERIFY(store->setValue(QStringLiteral("other"), true));
        QCOMPARE(store->boolValue(QStringLiteral("other")), std::optional<bool>(true));
        const bool readOnly = store->isReadOnly();
        // Only the file that was read and refused is told as such, not as one unread.
        const std::optional<SettingsStore::SetAsideFile::Reason> refusedInPlace =
            store->refusedInPlace();
        store.reset();

        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(bytesOf(), bytesBefore);
        QVERIFY(readOnly);
        QCOMPARE(refusedInPlace,
                 layout == QLatin1String("long name")
                     ? std::optional(SettingsStore::SetAsideFile::Reason::unreadable)
                     : std::nullopt);
        QCOMPARE(console.count(QStringLiteral("❌")), 1);  // said once, not on every change
        if (layout == QLatin1String("descriptors")) {
            SettingsStore reopened(file);
            QVERIFY(!reopened.isReadOnly());
            QCOMPARE(reopened.integerValue(QStringLiteral("k")), std::optional<qint64>(7));
        }
    }

    // Once the store has named a reason its file cannot be written (the operator is told that
    // this run's changes will not be kept), it writes nothing more this run, even if the file
    // can be written after all: neither a change gathered before nor one made after.
    void nothingIsWrittenOnceAWriteProblemWasNamed() {
        QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
        SettingsStore store(path(), nullptr, std::chrono::hours(1));
        store.setReplaceCheck([](const QString&) { return QStringLiteral("只读"); });
        store.setValue(QStringLiteral("first"), 1);
        store.flush();
        store.setValue(QStringLiteral("gathered"), 2);  // waits an hour for its turn
        QVERIFY(store.fileWriteProblem().has_value());
        store.setValue(QStringLiteral("after"), 3);
        store.remove(QStringLiteral("first"));
        store.flush();
        QCOMPARE(store.fileWriteCount(), 1);
        const SettingsStore file(path());
        QCOMPARE(file.keys(), QStringList{QStringLiteral("first")});
    }

    void undecodableEntryIsCarriedThroughSaves() {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        const QByteArray text = R"({"format":"murmelot-settings","version":1,"values":{
            "future":{"type":"colour","value":[1,0,0]},
            "bad":{"type":"integer","value":"12x"},
            "ok":{"type":"string","value":"yes"}}})";
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        {
            SettingsStore store(path());
            QCOMPARE(store.stringValue(QStringLiteral("ok")),
                     std::optional<QString>(QStringLiteral("yes")));
            QVERIFY(!store.contains(QStringLiteral("future")));
            store.setValue(QStringLiteral("new"), true);
        }
        QFile saved(path());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonObject values =
            QJsonDocument::fromJson(saved.readAll()).object()[QStringLiteral("values")].toObject();
        QCOMPARE(values[QStringLiteral("future")].toObject()[QStringLiteral("type")].toString(),
                 QStringLiteral("colour"));
        QCOMPARE(values[QStringLiteral("bad")].toObject()[QStringLiteral("value")].toString(),
                 QStringLiteral("12x"));
        QVERIFY(values.contains(QStringLiteral("new")));
    }

    // A file is read entry by entry, and a data entry straight from the file's bytes; whatever
    // its layout, the store reads what the file says as one JSON document, or sets it aside.
    void everyLayoutReadsAsTheDocumentSays_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QStringList>("undecodable");
        QTest::addColumn<bool>("setAside");
        const auto file = [](const QByteArray& values) {
            return "{\"format\": \"murmelot-settings\", \"version\": 1, \"values\": {" + values +
                   "}}";
        };
        const auto bytes = [](const char* text) { return QVariant(QByteArray(text)); };
        const QStringList none;
        QTest::newRow("data") << file("\"d\": {\"type\": \"data\", \"value\": \"aGk=\"}")
                              << QVariantMap{{"d", bytes("hi")}} << none << false;
        QTest::newRow("data, value first, spaced")
            << file("\n\t\"d\" :\r\n{ \"value\" : \"aGk=\" ,\"type\":\"data\" } ")
            << QVariantMap{{"d", bytes("hi")}} << none << false;
        QTest::newRow("data with an escaped slash")
            << file("\"d\": {\"type\": \"data\", \"value\": \"YWI\\/\"}")
            << QVariantMap{{"d", bytes("ab?")}} << none << false;
        QTest::newRow("type written with an escape")
            << file("\"d\": {\"type\": \"d\\u0061ta\", \"value\": \"aGk=\"}")
            << QVariantMap{{"d", bytes("hi")}} << none << false;
        QTest::newRow("data with another member")
            << file("\"d\": {\"type\": \"data\", \"value\": \"aGk=\", \"note\": \"x\"}")
            << QVariantMap{{"d", bytes("hi")}} << none << false;
        QTest::newRow("data, value twice")
            << file("\"d\": {\"type\": \"data\", \"value\": \"@@\", \"value\": \"aGk=\"}")
            << QVariantMap{{"d", bytes("hi")}} << none << false;
        QTest::newRow("data not base64")
            << file(
                   "\"d\": {\"type\": \"data\", \"value\": \"a@k=\"}, \"s\": {\"type\": "
                   "\"string\", \"value\": \"x\"}")
            << QVariantMap{{"s", QStringLiteral("x")}} << QStringList{"d"} << false;
        // The JSON parser lets a control character through; base64 does not.
        QTest::newRow("data holding a control character")
            << file("\"d\": {\"type\": \"data\", \"value\": \"aG\x01k=\"}") << QVariantMap{}
            << QStringList{"d"} << false;
        QTest::newRow("data cut off") << QByteArray(
                                             "{\"format\": \"murmelot-settings\", \"values\": "
                                             "{\"d\": {\"type\": \"data\", \"value\": \"aGk=")
                                      << QVariantMap{} << none << true;
        QTest::newRow("key written with an escape")
            << file("\"\\u0064\": {\"type\": \"data\", \"value\": \"aGk=\"}")
            << QVariantMap{{"d", bytes("hi")}} << none << false;
        QTest::newRow("key that is not UTF-8")
            << file("\"d\xff\": {\"type\": \"data\", \"value\": \"aGk=\"}") << QVariantMap{} << none
            << true;
        QTest::newRow("key twice: the last counts")
            << file(
                   "\"d\": {\"type\": \"data\", \"value\": \"aGk=\"}, \"d\": {\"type\": \"data\", "
                   "\"value\": \"Ynk=\"}")
            << QVariantMap{{"d", bytes("by")}} << none << false;
        QTest::newRow("values twice: the last counts")
            << QByteArray(
                   "{\"format\": \"murmelot-settings\", \"values\": {\"a\": {\"type\": \"bool\", "
                   "\"value\": true}}, \"values\": {\"b\": {\"type\": \"bool\", \"value\": "
                   "false}}}")
            << QVariantMap{{"b", false}} << none << false;
        QTest::newRow("strings with brackets, quotes and escapes")
            << file(
                   "\"s\": {\"type\": \"string\", \"value\": \"}]{[ \\\"caf\\u00e9\\\" a\\\\\"}, "
                   "\"t\": {\"type\": \"string\", \"value\": \"\\\\\\\\\"}")
            << QVariantMap{{"s", QString::fromUtf8("}]{[ \"café\" a\\")},
                           {"t", QStringLiteral("\\\\")}}
            << none << false;
        QTest::newRow("entries of other kinds")
            << file(
                   "\"f\": {\"type\": \"colour\", \"value\": [1, {\"]\": \"}\"}]}, \"n\": 5, "
                   "\"a\": [], \"z\": null, \"i\": {\"type\": \"integer\", \"value\": \"-7\"}")
            << QVariantMap{{"i", QVariant::fromValue<qint64>(-7)}}
            << QStringList{"a", "f", "n", "z"} << false;
        QTest::newRow("no entries") << file("") << QVariantMap{} << none << false;
        // As an editor saves it: the mark is no part of the document.
        QTest::newRow("opened by a byte-order mark")
            << "\xEF\xBB\xBF" + file("\"d\": {\"type\": \"data\", \"value\": \"aGk=\"}")
            << QVariantMap{{"d", bytes("hi")}} << none << false;
        // Each entry is judged alone: one nested to the parser's bound is an entry of another
        // kind, not a damaged file.
        const int depth = 1023;
        QTest::newRow("an entry nested to the parser's bound")
            << file("\"f\": " + QByteArray(depth, '[') + QByteArray(depth, ']')) << QVariantMap{}
            << QStringList{"f"} << false;
        QTest::newRow("an entry nested under it")
            << file("\"f\": " + QByteArray(depth - 3, '[') + QByteArray(depth - 3, ']'))
            << QVariantMap{} << QStringList{"f"} << false;
        // Set aside alone (see entryThatDoesNotReadIsSetAsideAlone).
        QTest::newRow("entry that is not JSON")
            << file(
                   "\"d\": {\"type\": \"data\", \"value\": \"aGk=\"}, \"b\": {\"type\": \"bool\", "
                   "\"value\": tru}")
            << QVariantMap{{"d", bytes("hi")}} << none << false;
        QTest::newRow("text after the document")
            << file("\"d\": {\"type\": \"data\", \"value\": \"aGk=\"}") + " x" << QVariantMap{}
            << none << true;
        QTest::newRow("another format") << QByteArray(
                                               "{\"format\": \"other\", \"values\": {\"d\": "
                                               "{\"type\": \"data\", \"value\": \"aGk=\"}}}")
                                        << QVariantMap{} << none << true;
        QTest::newRow("no values")
            << QByteArray("{\"format\": \"murmelot-settings\", \"version\": 1}") << QVariantMap{}
            << none << true;
        QTest::newRow("values not an object")
            << QByteArray(
                   "{\"format\": \"murmelot-settings\", \"values\": [{\"type\": \"bool\", "
                   "\"value\": true}]}")
            << QVariantMap{} << none << true;
    }
    void everyLayoutReadsAsTheDocumentSays() {
        QFETCH(QByteArray, file);
        QFETCH(QVariantMap, values);
        QFETCH(QStringList, undecodable);
        QFETCH(bool, setAside);
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile out(path());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();

        ConsoleCapture console;
        SettingsStore store(path());
        QCOMPARE(store.setAsideFile().has_value(), setAside);
        QStringList keys = store.keys();
        keys.sort();
        QCOMPARE(keys, values.keys());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QCOMPARE(store.value(it.key()), it.value());
        for (const QString& key : undecodable) {
            QVERIFY2(store.hasEntry(key) && !store.contains(key), qPrintable(key));
            QVERIFY(store.rawEntry(key).has_value());
        }
    }

    // Entries that did not change go back to the file as the file held them, whatever their
    // layout, and the file stays the indented JSON document of what is stored. Small entries
    // are kept apart from the file's bytes, large ones in them.
    void unchangedEntriesKeepTheirText_data() {
        QTest::addColumn<int>("entryBytes");
        QTest::newRow("small") << 3;
        QTest::newRow("large") << 300 * 1024;
    }
    void unchangedEntriesKeepTheirText() {
        QFETCH(int, entryBytes);
        QDir().mkpath(QFileInfo(path()).absolutePath());
        const QByteArray data =
            "{ \"value\" : \"" + QByteArray(entryBytes, 'h').toBase64() + "\" ,\"type\":\"data\" }";
        const QByteArray colour =
            "{\"type\":\"colour\",\"value\":[1,0,0,\"" + QByteArray(entryBytes, 'c') + "\"]}";
        const QByteArray text =
            "{\"type\": \"string\", \"value\": \"caf\\u00e9" + QByteArray(entryBytes, 's') + "\"}";
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"format\":\"murmelot-settings\",\"version\":1,\"values\":{\"d\":" + data +
                       ",\"f\":" + colour + ",\"s\":" + text + "}}");
        }
        const auto written = [this] {
            QFile file(path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        {
            SettingsStore store(path());
            store.setValue(QString::fromUtf8("key \"quoted\" \\ 键"), 1);
            store.flush();
            const QByteArray saved = written();
            QVERIFY(saved.contains("\"d\": " + data));
            QVERIFY(saved.contains("\"f\": " + colour));
            QVERIFY(saved.contains("\"s\": " + text));

            store.setValue(QStringLiteral("d"), QByteArray("by"));
            store.setValue(QStringLiteral("s"), QStringLiteral("tea"));
            store.flush();
            const QByteArray changed = written();
            QVERIFY(!changed.contains(data));
            QVERIFY(!changed.contains(text));
            QVERIFY(changed.contains("\"f\": " + colour));
        }
        SettingsStore reopened(path());
        QCOMPARE(reopened.dataValue(QStringLiteral("d")), std::optional(QByteArray("by")));
        QCOMPARE(reopened.stringValue(QStringLiteral("s")), std::optional(QStringLiteral("tea")));
        QCOMPARE(reopened.integerValue(QString::fromUtf8("key \"quoted\" \\ 键")),
                 std::optional<qint64>(1));
        reopened.remove(QStringLiteral("f"));
        reopened.flush();
        // Only encoded entries now: the file is the document as the JSON writer lays it out.
        const QByteArray fresh = written();
        QCOMPARE(QJsonDocument::fromJson(fresh).toJson(QJsonDocument::Indented), fresh);
    }

    // Whatever the file held (a hand edit, a crafted file, another writer), a save after a
    // change elsewhere is standard JSON that lists each key once, and reads back key by key
    // to what was read, over restarts and further changes. Strings and keys that open with
    // U+FEFF keep it. Entries written as standard JSON go back as the file held them (also
    // past strings that end in backslashes); any other is written anew.
    void savedFileIsStandardJsonThatReadsBackAsRead_data() {
        QTest::addColumn<QByteArray>("entries");   // members of the file's "values"
        QTest::addColumn<QVariantMap>("read");     // the values they read as
        QTest::addColumn<QJsonObject>("raw");      // the entries that do not decode
        QTest::addColumn<QByteArrayList>("kept");  // texts the save carries as they are
        // An entry of its own layout that every row also holds: kept as it is, unless the
        // file had to be read as a whole document.
        const QByteArray plain = R"({ "type" : "bool",  "value" : true })";
        const auto row = [&](const char* name, const QByteArray& entries, QVariantMap read,
                             const QJsonObject& raw, QByteArrayList kept, bool whole = false) {
            read.insert(QStringLiteral("plain"), true);
            if (!whole)
                kept.append(plain);
            QTest::newRow(name) << entries + ", \"plain\": " + plain << read << raw << kept;
        };
        const QByteArray mark = "\xEF\xBB\xBF";  // U+FEFF written raw
        const QByteArray boolean = R"({"type": "bool", "value": true})";
        row("a key, and the key opened by a raw U+FEFF",
            "\"k\": " + boolean + ", \"" + mark + "k\": 5", {{"k", true}}, {{kMark + "k", 5}},
            {boolean, "5"});
        row("a key opened by a raw U+FEFF, and the key",
            "\"" + mark + "k\": " + boolean + ", \"k\": 5", {{kMark + "k", true}}, {{"k", 5}},
            {boolean, "5"});
        const QByteArray escapedMark = "{\"type\": \"string\", \"value\": \"\\ufeffv\"}";
        row("a key and a string opened by an escaped U+FEFF",
            "\"\\ufeffk\": " + escapedMark + ", \"k\": " + boolean,
            {{kMark + "k", QString(kMark + "v")}, {"k", true}}, {}, {escapedMark, boolean});
        row("a key opened by U+FEFF raw, then escaped: the last counts",
            "\"" + mark + "k\": 1, \"\\uFEFFk\": 2", {}, {{kMark + "k", 2}}, {}, true);
        row("strings opened by raw U+FEFF",
            R"("s": {"type": "string", "value": ")" + mark + mark + R"(alarm"}, )" +
                R"("t": {"type": "string", "value": ")" + mark + R"("})",
            {{"s", QString(kMark + kMark + "alarm")}, {"t", kMark}}, {}, {});
        row("a dictionary of a key and the key opened by U+FEFF",
            R"("d": {"type": "dictionary", "value": {")" + mark +
                R"(k": {"type": "integer", "value": "1"}, )" +
                R"("k": {"type": "integer", "value": "2"}}})",
            {{"d", QVariantMap{{kMark + "k", qint64(1)}, {"k", qint64(2)}}}}, {}, {});
        row("an unknown entry holding raw U+FEFF",
            R"("f": {"type": "colour", "value": {")" + mark + R"(k": ")" + mark +
                R"(red", "k": 1}})",
            {},
            {{"f", QJsonObject{{"type", "colour"},
                               {"value", QJsonObject{{kMark + "k", kMark + "red"}, {"k", 1}}}}}},
            {});
        row("a number with a bare point", R"("n": {"type": "double", "value": 1.})", {{"n", 1.0}},
            {}, {});
        row("an unknown escape", "\"q\": {\"type\": \"string\", \"value\": \"\\q\"}",
            {{"q", QStringLiteral("q")}}, {}, {});
        row("raw control characters", "\"c\": {\"type\": \"string\", \"value\": \"a\x01\tb\"}",
            {{"c", QStringLiteral("a\x01\tb")}}, {}, {});
        row("a member twice inside an entry",
            R"("d": {"type": "dictionary", "value": {"a": {"type": "bool", "value": true}, )"
            R"("a": {"type": "bool", "value": false}}})",
            {{"d", QVariantMap{{"a", false}}}}, {}, {});
        row("lenient forms inside an unknown entry",
            "\"f\": {\"type\": \"colour\", \"value\": [1., \"\\q\", \"\x01\", -0.5]}", {},
            {{"f", QJsonObject{{"type", "colour"},
                               {"value", QJsonArray{1, QStringLiteral("q"), QStringLiteral("\x01"),
                                                    -0.5}}}}},
            {});
        row("a key twice: the last counts",
            R"("k": {"type": "bool", "value": true}, "k": {"type": "bool", "value": false})",
            {{"k", false}}, {}, {}, true);
        // A text that ends in backslashes (a path, a name) ends where its quote says.
        for (const int backslashes : {1, 2, 3}) {
            const char* const count = std::array{"one backslash", "two backslashes",
                                                 "three backslashes"}[backslashes - 1];
            const QByteArray text =
                "{\"type\": \"string\", \"value\": \"C:" + QByteArray(2 * backslashes, '\\') +
                "\"}";
            row(qPrintable(QStringLiteral("a string ending in %1").arg(QLatin1String(count))),
                "\"s\": " + text,
                {{"s", QString(QStringLiteral("C:") + QString(backslashes, QLatin1Char('\\')))}},
                {}, {text});
            const QByteArray key = "a" + QByteArray(2 * backslashes, '\\');
            row(qPrintable(QStringLiteral("a key ending in %1").arg(QLatin1String(count))),
                "\"" + key + "\": " + boolean,
                {{QString(QStringLiteral("a") + QString(backslashes, QLatin1Char('\\'))), true}},
                {}, {boolean});
        }
    }
    void savedFileIsStandardJsonThatReadsBackAsRead() {
        QFETCH(QByteArray, entries);
        QFETCH(QVariantMap, read);
        QFETCH(QJsonObject, raw);
        QFETCH(QByteArrayList, kept);
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"format": "murmelot-settings", "version": 1, "values": {)" + entries +
                       "}}");
        }
        const auto readsAsExpected = [&](const SettingsStore& store) {
            QCOMPARE(sortedKeys(store.keys()), read.keys());
            for (auto it = read.cbegin(); it != read.cend(); ++it)
                QVERIFY2(sameStored(store.value(it.key()), it.value()), qPrintable(it.key()));
            for (auto it = raw.constBegin(); it != raw.constEnd(); ++it) {
                QVERIFY2(store.hasEntry(it.key()) && !store.contains(it.key()),
                         qPrintable(it.key()));
                QCOMPARE(store.rawEntry(it.key()), std::optional<QJsonValue>(it.value()));
            }
        };
        const auto savedAsStandardJson = [&] {
            QString error;
            const std::optional<QVariantMap> values = standardValues(path(), error);
            QVERIFY2(values, qPrintable(error));
            QCOMPARE(values->keys(), sortedKeys(read.keys() + raw.keys()));
        };
        // A text only a lenient reader takes goes back as it is (at the size it had), so only a
        // standard file is saved as standard JSON; the other keeps those texts.
        QString notStandard;
        const bool standardInput =
            StrictJsonReader::read(
                R"({"format": "murmelot-settings", "version": 1, "values": {)" + entries + "}}",
                &notStandard)
                .has_value();
        for (int round = 1; round <= 3; ++round) {
            SettingsStore store(path());
            if (round < 3) {
                // A change elsewhere, written before anything is looked at: the save carries
                // every other entry.
                store.setValue(QStringLiteral("other"), round);
                read.insert(QStringLiteral("other"), qint64(round));
                store.flush();
            }
            readsAsExpected(store);
            if (QTest::currentTestFailed() || round == 3)
                return;
            if (standardInput)
                savedAsStandardJson();
            if (QTest::currentTestFailed())
                return;
            QFile file(path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray saved = file.readAll();
            for (const QByteArray& text : std::as_const(kept))
                QVERIFY2(saved.contains(": " + text), text.constData());
        }
    }

    // A value reads back as it was stored, over restarts and changes elsewhere, and a change to
    // a value that compares equal but reads back otherwise is a change.
    void valueReadsBackAsStored_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("before");  // stored (and written) first, if valid
        QTest::addColumn<QVariant>("value");
        const QVariant none;
        QTest::newRow("-0") << QStringLiteral("z") << none << QVariant(-0.0);
        QTest::newRow("-0 over 0") << QStringLiteral("z") << QVariant(0.0) << QVariant(-0.0);
        QTest::newRow("0 over -0") << QStringLiteral("z") << QVariant(-0.0) << QVariant(0.0);
        QTest::newRow("-0 in a list and a dictionary")
            << QStringLiteral("l") << none
            << QVariant(QVariantList{-0.0, QVariantMap{{QStringLiteral("m"), -0.0}}});
        QTest::newRow("a string opened by U+FEFF")
            << QStringLiteral("s") << none << QVariant(kMark + QStringLiteral("alarm"));
        QTest::newRow("U+FEFF added at the start")
            << QStringLiteral("s") << QVariant(QStringLiteral("alarm"))
            << QVariant(kMark + QStringLiteral("alarm"));
        QTest::newRow("U+FEFF alone and twice")
            << QStringLiteral("l") << none << QVariant(QVariantList{kMark, kMark + kMark});
        QTest::newRow("a key opened by U+FEFF")
            << kMark + QStringLiteral("k") << none << QVariant(true);
        QTest::newRow("a dictionary of a key and the key opened by U+FEFF")
            << QStringLiteral("d") << none
            << QVariant(QVariantMap{{QStringLiteral("k"), qint64(1)},
                                    {kMark + QStringLiteral("k"), qint64(2)}});
        QTest::newRow("a lone surrogate") << QStringLiteral("s") << none
                                          << QVariant(QString(QChar(0xD800)) + QStringLiteral("x"));
    }
    void valueReadsBackAsStored() {
        QFETCH(QString, key);
        QFETCH(QVariant, before);
        QFETCH(QVariant, value);
        QStringList keys{key};
        for (int round = 1; round <= 3; ++round) {
            SettingsStore store(path());
            if (round == 1) {
                if (before.isValid()) {
                    QVERIFY(store.setValue(key, before));
                    store.flush();
                }
                const int writes = store.fileWriteCount();
                QSignalSpy changed(&store, &SettingsStore::valueChanged);
                QVERIFY(store.setValue(key, value));
                store.flush();
                QCOMPARE(store.fileWriteCount(), writes + 1);
                QCOMPARE(changed.count(), 1);
            } else {
                QVERIFY2(sameStored(store.value(key), value),
                         qPrintable(QStringLiteral("round %1").arg(round)));
                if (round == 3)
                    break;
                store.setValue(QStringLiteral("other"), true);  // a change elsewhere
                keys.append(QStringLiteral("other"));
                store.flush();
            }
            QString error;
            const std::optional<QVariantMap> values = standardValues(path(), error);
            QVERIFY2(values, qPrintable(error));
            QCOMPARE(values->keys(), sortedKeys(keys));
        }
    }

    // Keys that differ only by a U+FEFF that opens one stay two keys, however they were
    // stored, and the file lists each once, over restarts and changes.
    void keysDifferingByAnOpeningMarkStayApart() {
        const QString marked = kMark + QStringLiteral("k");
        {
            SettingsStore store(path());
            store.setRawEntry(QStringLiteral("k"), QJsonValue(5));
            QVERIFY(store.setValue(marked, true));
        }
        for (int round = 1; round <= 3; ++round) {
            SettingsStore store(path());
            QVERIFY(store.setValue(QStringLiteral("other"), round));
            store.flush();
            QCOMPARE(store.rawEntry(QStringLiteral("k")), std::optional<QJsonValue>(QJsonValue(5)));
            QVERIFY(!store.contains(QStringLiteral("k")));
            QCOMPARE(store.boolValue(marked), std::optional<bool>(true));
            QString error;
            const std::optional<QVariantMap> values = standardValues(path(), error);
            QVERIFY2(values, qPrintable(error));
            QCOMPARE(values->keys(),
                     sortedKeys({QStringLiteral("k"), marked, QStringLiteral("other")}));
        }
    }

    // An entry no parser here takes (a number past the range of a double, text that is not
    // JSON) in a file whose layout is followed is set aside alone: its text, under its key, in a
    // file of its own beside the settings file, noted for the first window. Every other entry
    // loads, the next write is standard JSON without it, and the next start finds nothing more.
    void entryThatDoesNotReadIsSetAsideAlone_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("1e400") << QByteArray(R"({"type": "double", "value": 1e400})");
        QTest::newRow("-1e400") << QByteArray(R"({"type": "double", "value": -1e400})");
        QTest::newRow("1e-400") << QByteArray(R"({"type": "double", "value": 1e-400})");
        QTest::newRow("just past the largest double")
            << QByteArray(R"({"type": "double", "value": 1.7976931348623159e308})");
        QTest::newRow("past the range inside a dictionary") << QByteArray(
            R"({"type": "dictionary", "value": {"m": {"type": "double", "value": 1e400}}})");
        QTest::newRow("not JSON") << QByteArray(R"({"type": "bool", "value": tru})");
    }
    void entryThatDoesNotReadIsSetAsideAlone() {
        QFETCH(QByteArray, entry);
        writeEntries(R"("a": {"type": "string", "value": "kept"}, "bad": )" + entry +
                     R"(, "z": {"type": "integer", "value": "5"})");
        const QString folder = QFileInfo(path()).absolutePath();
        const QString pattern = QStringLiteral("settings.json.unreadable-entries-*");
        {
            ConsoleCapture console;
            SettingsStore store(path());
            QVERIFY(!store.setAsideFile());
            QCOMPARE(store.stringValue(QStringLiteral("a")), std::optional(QStringLiteral("kept")));
            QCOMPARE(store.integerValue(QStringLiteral("z")), std::optional<qint64>(5));
            QVERIFY(!store.hasEntry(QStringLiteral("bad")));
            const QStringList aside = QDir(folder).entryList({pattern});
            QCOMPARE(aside.size(), 1);
            const QString asidePath = folder + QLatin1Char('/') + aside.first();
            const QList<SettingsStore::SetAsideEntry> expected{
                {QStringLiteral("bad"),
                 {},
                 SettingsStore::SetAsideEntry::Reason::unreadable,
                 asidePath,
                 {}}};
            QCOMPARE(store.setAsideEntries(), expected);
            QFile kept(asidePath);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), "{\n\"bad\": " + entry + "\n}\n");
            QVERIFY2(console.contains(QStringLiteral("❌ 设置文件中的 bad 无法读取，已另存为 ") +
                                      asidePath),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            QVERIFY(!store.fileWriteProblem());
            store.setValue(QStringLiteral("other"), true);
            store.flush();
        }
        QString error;
        const std::optional<QVariantMap> values = standardValues(path(), error);
        QVERIFY2(values, qPrintable(error));
        QCOMPARE(values->keys(), (QStringList{"a", "other", "z"}));
        ConsoleCapture console;
        SettingsStore store(path());
        QVERIFY(store.setAsideEntries().isEmpty());
        QCOMPARE(console.count(QStringLiteral("❌")), 0);
        QCOMPARE(QDir(folder).entryList({pattern}).size(), 1);
    }

    // An entry that does not read and cannot be set aside either (here: the settings file's name
    // leaves no room for a longer name beside it) stays in the settings file as the file held
    // it, and is told; it never stops the store: the run's other changes are written around it,
    // start after start, and the next start finds it again.
    void entryThatCannotBeSetAsideStaysInTheFile_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("1e400") << QByteArray(R"({"type": "double", "value": 1e400})");
        QTest::newRow("not JSON") << QByteArray(R"({"type": "bool", "value": tru})");
    }
    void entryThatCannotBeSetAsideStaysInTheFile() {
        QFETCH(QByteArray, entry);
        const QString folder = QFileInfo(path()).absolutePath();
        const QString file = folder + QLatin1Char('/') + QString(240, QLatin1Char('s'));
        QVERIFY(QDir().mkpath(folder));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(R"({"format": "murmelot-settings", "version": 1, "values": {"a": )"
                      R"({"type": "string", "value": "kept"}, "bad": )" +
                      entry + "}}");
        }
        const auto fileBytes = [file] {
            QFile in(file);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        };
        for (int start = 1; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(file);
            QCOMPARE(store.stringValue(QStringLiteral("a")), std::optional(QStringLiteral("kept")));
            QCOMPARE(store.integerValue(QStringLiteral("other")),
                     start == 1 ? std::nullopt : std::optional<qint64>(start - 1));
            QVERIFY(store.hasEntry(QStringLiteral("bad")));
            QVERIFY(!store.rawEntry(QStringLiteral("bad")));
            const QList<SettingsStore::SetAsideEntry> expected{
                {QStringLiteral("bad"),
                 {},
                 SettingsStore::SetAsideEntry::Reason::unreadable,
                 {},
                 {}}};
            QCOMPARE(store.setAsideEntries(), expected);
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
            QVERIFY2(
                console.contains(QStringLiteral("❌ 设置文件中的 bad 无法读取，也无法另存（")) &&
                    console.contains(QStringLiteral("）：已原样留在设置文件中，其余设置照常载入")),
                qPrintable(console.lines().join(QLatin1Char('\n'))));
            QVERIFY(!store.fileWriteProblem());
            QVERIFY(store.setValue(QStringLiteral("other"), start));
            store.flush();
            QCOMPARE(QFileInfo(file).size(), store.fileBytes());
            QVERIFY2(fileBytes().contains("\"bad\": " + entry), fileBytes().constData());
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(file).fileName()});
        // Once a file can take it, it goes there, and the settings file keeps no copy.
        const QString shortName = folder + QStringLiteral("/settings.json");
        QVERIFY(QFile::rename(file, shortName));
        {
            SettingsStore store(shortName);
            QCOMPARE(store.setAsideEntries().size(), 1);
            QCOMPARE(QFileInfo(store.setAsideEntries().first().file).absolutePath(), folder);
            QVERIFY(!store.hasEntry(QStringLiteral("bad")));
            store.setValue(QStringLiteral("other"), 4);
        }
        QString error;
        const std::optional<QVariantMap> values = standardValues(shortName, error);
        QVERIFY2(values, qPrintable(error));
        QCOMPARE(values->keys(), (QStringList{"a", "other"}));
    }

    // No byte of a settings file decides a path: a key that reads as a path (a slash, "..",
    // a NUL, 300 characters, a pattern) names its entry's aside file by a fixed encoding, in the
    // settings file's own folder. Nothing outside that folder is made, written or given another
    // mode, and nothing but files is made in it; every odd entry is kept once, beside the file
    // or, when no file can be made there, in it; the plain entry and the start's own change
    // reach the file, and the next start loads them.
    void entryKeyNeverDecidesAPath_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("asideWritable");
        const QList<std::pair<const char*, QStringList>> keys{
            {"\"/a\"", {QStringLiteral("/a")}},
            {"up to a victim", {QStringLiteral("/../../../victim/x")}},
            {"up to a new folder", {QStringLiteral("/../../../newdir/y")}},
            {"up two", {QStringLiteral("/../../x")}},
            {"a/b", {QStringLiteral("a/b")}},
            {"a NUL", {QString::fromUtf16(u"a\u0000b", 3)}},
            {"300 characters", {QString(300, QLatin1Char('k'))}},
            {"300 characters with a slash", {QStringLiteral("/") + QString(299, QChar(0x9891))}},
            {"\".\"", {QStringLiteral(".")}},
            {"\"..\"", {QStringLiteral("..")}},
            {"a pattern", {QStringLiteral("*")}},
            {"a tilde", {QStringLiteral("~")}},
            {"three together",
             {QStringLiteral("/a"), QStringLiteral("/../../../victim/x"),
              QStringLiteral("/../../../newdir/y")}},
        };
        for (const auto& [name, list] : keys) {
            QTest::addRow("%s, beside the file", name) << list << true;
            QTest::addRow("%s, no room beside the file", name) << list << false;
        }
    }
    void entryKeyNeverDecidesAPath() {
        QFETCH(QStringList, keys);
        QFETCH(bool, asideWritable);
        const QString root = m_dir.path();
        const QString folder = QFileInfo(path()).absolutePath();
        // Without room for a longer name beside the settings file, no aside file can be made.
        const QString file =
            asideWritable ? path() : folder + QLatin1Char('/') + QString(240, QLatin1Char('s'));
        const QString victim = m_dir.filePath(QStringLiteral("victim"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(victim));
        QVERIFY(QFile::setPermissions(
            victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        {
            QFile kept(victim + QStringLiteral("/kept"));
            QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("victim") == 6);
        }
        const QByteArray odd = R"({"type":"double","value":1e400})";
        QByteArray entries = R"("plain": {"type": "string", "value": "kept"})";
        for (const QString& key : std::as_const(keys))
            entries += ", " + keyJson(key) + ": " + odd;
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(R"({"format": "murmelot-settings", "version": 1, "values": {)" + entries +
                      "}}");
        }
        const QStringList before = treeOf(root, folder);
        // Only files are ever made in the folder: the settings file and the aside files.
        const auto folderHoldsOnlyFiles = [&] {
            const QFileInfoList made = QDir(folder).entryInfoList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QFileInfo& info : made) {
                const QString name = info.fileName();
                QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(name));
                QVERIFY2(info.filePath() == file ||
                             (name.startsWith(QFileInfo(file).fileName() + QLatin1Char('.')) &&
                              name.contains(QStringLiteral(".unreadable-"))),
                         qPrintable(name));
            }
        };
        const QString language = QStringLiteral("Murmelot.interfaceLanguage");
        QStringList asideFiles;
        for (int start = 1; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(file);
            QCOMPARE(store.stringValue(QStringLiteral("plain")),
                     std::optional(QStringLiteral("kept")));
            QVERIFY(!store.fileWriteProblem());
            // The first start changes nothing, so the second finds the entries again: their
            // files are found again, not made twice. The second start's change leaves them out
            // of the file when they have files.
            const bool found = start <= 2 || !asideWritable;
            const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
            QCOMPARE(noted.size(), found ? keys.size() : 0);
            for (const SettingsStore::SetAsideEntry& entry : noted) {
                QVERIFY(keys.contains(entry.key));
                QVERIFY(entry.reason == SettingsStore::SetAsideEntry::Reason::unreadable);
                QVERIFY(entry.storeKey.isEmpty());
                QCOMPARE(store.hasEntry(entry.key), !asideWritable);
                if (!asideWritable) {
                    QVERIFY(entry.file.isEmpty());
                    continue;
                }
                QCOMPARE(QFileInfo(entry.file).absolutePath(), folder);
                QFile kept(entry.file);
                QVERIFY(kept.open(QIODevice::ReadOnly));
                QVERIFY(kept.readAll().contains(keyJson(entry.key) + ": " + odd));
                if (!asideFiles.contains(entry.file))
                    asideFiles.append(entry.file);
            }
            // One file and one line for every entry of a start.
            QCOMPARE(console.count(asideWritable ? QStringLiteral("已另存为")
                                                 : QStringLiteral("也无法另存")),
                     found ? 1 : 0);
            if (start == 2) {
                QVERIFY(store.setValue(language, QStringLiteral("zh")));
                store.flush();
                QCOMPARE(QFileInfo(file).size(), store.fileBytes());
            } else if (start == 3) {
                QCOMPARE(store.stringValue(language), std::optional(QStringLiteral("zh")));
            }
            QCOMPARE(treeOf(root, folder), before);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0700u);
            folderHoldsOnlyFiles();
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(asideFiles.size(), asideWritable ? 1 : 0);
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray saved = in.readAll();
        QVERIFY(saved.contains(R"("Murmelot.interfaceLanguage": )"));
        for (const QString& key : std::as_const(keys))
            QCOMPARE(saved.contains(keyJson(key) + ": " + odd), !asideWritable);
    }

    // -0 keeps its sign on every reading path, the entry reader's and the whole document's (a
    // layout the entry reader does not follow), and reads back as -0 from what the store writes.
    void negativeZeroKeepsItsSign_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVariant>("value");  // what "z" reads as
        const QByteArray plain = R"({"format": "murmelot-settings", "version": 1, )";
        const QByteArray escaped = R"({"\u0066ormat": "murmelot-settings", "version": 1, )";
        const auto file = [](const QByteArray& head, const QByteArray& z) {
            return head + R"("values": {"a": {"type": "bool", "value": true}, "z": )" + z + "}}";
        };
        const QByteArray zero = R"({"type": "double", "value": -0.0})";
        const QByteArray nested =
            R"({"type": "array", "value": [{"type": "double", "value": -0.0}, )"
            R"({"type": "dictionary", "value": {"m": {"value": -0, "type": "double"}}}]})";
        const QVariant nestedValue(QVariantList{-0.0, QVariantMap{{QStringLiteral("m"), -0.0}}});
        QTest::newRow("-0.0") << file(plain, zero) << QVariant(-0.0);
        QTest::newRow("-0") << file(plain, R"({"type": "double", "value": -0})") << QVariant(-0.0);
        QTest::newRow("-0e5") << file(plain, R"({"type": "double", "value": -0e5})")
                              << QVariant(-0.0);
        QTest::newRow("the value before the type")
            << file(plain, R"({"value": -0.0, "type": "double"})") << QVariant(-0.0);
        QTest::newRow("in a list and a dictionary") << file(plain, nested) << nestedValue;
        QTest::newRow("under an escaped outer key") << file(escaped, zero) << QVariant(-0.0);
        QTest::newRow("in a list and a dictionary, under an escaped outer key")
            << file(escaped, nested) << nestedValue;
        QTest::newRow("in a file opened by a byte-order mark")
            << "\xEF\xBB\xBF" + file(plain, zero) << QVariant(-0.0);
        QTest::newRow("0.0 stays 0")
            << file(escaped, R"({"type": "double", "value": 0.0})") << QVariant(0.0);
        QTest::newRow("-0.5 stays -0.5")
            << file(escaped, R"({"type": "double", "value": -0.5})") << QVariant(-0.5);
    }
    void negativeZeroKeepsItsSign() {
        QFETCH(QByteArray, file);
        QFETCH(QVariant, value);
        QVERIFY(writeFile(file));
        for (int round = 1; round <= 3; ++round) {
            SettingsStore store(path());
            QVERIFY(!store.setAsideFile());
            QVERIFY2(sameStored(store.value(QStringLiteral("z")), value),
                     qPrintable(QStringLiteral("round %1").arg(round)));
            // A change elsewhere: the file is written anew.
            store.setValue(QStringLiteral("other"), round);
            store.flush();
        }
    }

    // What the store counts as its file's size is the size of the file it writes, for every
    // kind of entry: kept as the file held it, encoded anew, data of each length, undecodable,
    // removed; and what it would be with a change is what it is once the change is made.
    void fileBytesIsTheSizeOfTheFileWritten() {
        writeEntries(
            "\"kept\" :{ \"value\" : \"aGk=\" ,\"type\":\"data\" },"
            R"("f": {"type": "colour", "value": [1., "\q"]}, "e": {"type": "string", )"
            R"("value": "caf\u00e9 \ud83d\ude00"}, "\ufeffk": {"type": "bool", "value": true})");
        SettingsStore store(path());
        const auto change = [&](const QString& key, const QVariant& value) {
            const qint64 expected = store.fileBytesWith({{key, value}});
            if (value.isValid())
                QVERIFY(store.setValue(key, value));
            else
                store.remove(key);
            QCOMPARE(store.fileBytes(), expected);
            store.flush();
            QCOMPARE(QFileInfo(path()).size(), expected);
        };
        change(QStringLiteral("n"), 1);
        change(kMark + QStringLiteral("s\"\\\n"), QString(kMark + QStringLiteral("é\"\\\n\x01")));
        for (const int size : {0, 1, 2, 3, 1000, 1001, 1002})
            change(QStringLiteral("d"), QByteArray(size, 'x'));
        change(QStringLiteral("l"),
               QVariantList{-0.0, std::numeric_limits<double>::infinity(), std::nan(""), 0.1,
                            QVariantMap{{QStringLiteral("m"), QDateTime::currentDateTimeUtc()}}});
        change(QStringLiteral("kept"), QVariant());
        change(QStringLiteral("e"), QVariant());
        store.setRawEntry(QStringLiteral("g"), QJsonObject{{QStringLiteral("type"), 5}});
        store.flush();
        QCOMPARE(QFileInfo(path()).size(), store.fileBytes());
        for (const QString& key : store.keys() + QStringList{"f", "g"})
            change(key, QVariant());
        QVERIFY(store.keys().isEmpty());
    }

    // What the start takes, a run can change: an entry read from a file within the bound is
    // counted and written at about the size the file gave it, on the entry reader's road and on
    // the whole document's (an escaped outer key), for a text only a lenient reader takes
    // (written anew), for an entry stored as it was read and for one moved within the store.
    // A change of another key is then stored and written, and the next start loads both.
    void entryReadIsNeverCountedAtManyTimesItsSize_data() {
        QTest::addColumn<QByteArray>("head");  // the document up to the entries
        QTest::addColumn<QByteArray>("big");   // the large entry's text
        QTest::addColumn<bool>("raw");         // stored with setRawEntry(), not read
        const QByteArray plain = R"({"format": "murmelot-settings", "version": 1, "values": {)";
        const QByteArray escapedFormat =
            R"({"\u0066ormat": "murmelot-settings", "version": 1, "values": {)";
        const QByteArray escapedValues =
            R"({"format": "murmelot-settings", "version": 1, "\u0076alues": {)";
        const auto array = [](qsizetype zeros, const QByteArray& last) {
            QByteArray text = R"({"type": "array", "value": [)";
            text.reserve(2 * zeros + 64);
            for (qsizetype i = 0; i < zeros; ++i)
                text += "0,";
            return text + last + "]}";
        };
        QByteArray dictionary = R"({"type": "dictionary", "value": {)";
        for (int i = 0; i < 100000; ++i)
            dictionary += QByteArray(i ? "," : "") + "\"k" + QByteArray::number(i) +
                          "\":{\"type\":\"double\",\"value\":0}";
        dictionary += "}}";
        QByteArray nested = R"({"type": "colour", "value": [)";
        for (int i = 0; i < 200000; ++i)
            nested += QByteArray(i ? "," : "") + "[[0,0],[0,0]]";
        nested += "]}";
        QTest::newRow("6,000,000 zeros, under an escaped format key")
            << escapedFormat << array(5999999, "0") << false;
        QTest::newRow("a dictionary, under an escaped values key")
            << escapedValues << dictionary << false;
        QTest::newRow("zeros only a lenient reader takes")
            << plain << array(1000000, "1.") << false;
        QTest::newRow("nested lists, stored as read") << plain << nested << true;
    }
    void entryReadIsNeverCountedAtManyTimesItsSize() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, big);
        QFETCH(bool, raw);
        const QString language = QStringLiteral("Murmelot.interfaceLanguage");
        const QByteArray entries = R"("plain": {"type": "string", "value": "kept"})";
        QVERIFY(writeFile(head + entries + (raw ? "" : ", \"big\": " + big) + "}}"));
        // The file as it was, with the large entry in it however it came, and room for the
        // store's own layout of the document around the entries.
        const qint64 size = QFileInfo(path()).size() + (raw ? big.size() + 16 : 0) + 256;
        std::optional<QJsonValue> entry;
        {
            ConsoleCapture console;
            SettingsStore store(path());
            QVERIFY(!store.setAsideFile());
            QCOMPARE(store.stringValue(QStringLiteral("plain")),
                     std::optional(QStringLiteral("kept")));
            if (raw)
                store.setRawEntry(QStringLiteral("big"),
                                  QJsonDocument::fromJson('[' + big + ']').array().first());
            entry = store.rawEntry(QStringLiteral("big"));
            QVERIFY(entry);
            QVERIFY2(store.fileBytes() <= size,
                     qPrintable(QStringLiteral("%1 > %2").arg(store.fileBytes()).arg(size)));
            QVERIFY(store.setValue(language, QStringLiteral("zh")));
            QCOMPARE(store.moveEntry(QStringLiteral("big"), QStringLiteral("big.moved")),
                     SettingsStore::EntryMove::moved);
            QVERIFY(store.fileBytes() <= size + 64);
            store.flush();
            QCOMPARE(QFileInfo(path()).size(), store.fileBytes());
            QCOMPARE(console.count(QStringLiteral("❌")), 0);
        }
        const SettingsStore reopened(path());
        QCOMPARE(reopened.stringValue(language), std::optional(QStringLiteral("zh")));
        QCOMPARE(reopened.stringValue(QStringLiteral("plain")),
                 std::optional(QStringLiteral("kept")));
        QVERIFY(!reopened.hasEntry(QStringLiteral("big")));
        QVERIFY(reopened.rawEntry(QStringLiteral("big.moved")) == entry);
    }

    // A change that would make the file larger than its bound (the store's, or one its caller
    // gives) is refused where it is made, said once on the console but announced each time
    // (and kept for a watcher that comes later), and nothing changes; one that takes the
    // file exactly to the bound is stored, and the next start reads every setting. A change that
    // does not make the file larger is never refused.
    void changePastTheBoundIsRefused_data() {
        QTest::addColumn<qint64>("bound");
        QTest::newRow("the file's bound") << SettingsStore::kMaxFileBytes;
        QTest::newRow("a caller's bound") << StoredRecordList::kMaxFileBytes;
    }
    void changePastTheBoundIsRefused() {
        QFETCH(qint64, bound);
        const auto set = [bound](SettingsStore& store, const QString& key, const QVariant& value) {
            return bound == SettingsStore::kMaxFileBytes ? store.setValue(key, value)
                                                         : store.setValue(key, value, bound);
        };
        const QString pad = QStringLiteral("pad");
        qint64 room = 0;
        {
            SettingsStore store(path());
            QVERIFY(
                store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en")));
            QVERIFY(set(store, QStringLiteral("filler"), QByteArray(bound / 4 * 3 - 4096, 'f')));
            QVERIFY(set(store, pad, QString()));
            room = bound - store.fileBytes();
            QVERIFY2(room > 0 && room < 8192, qPrintable(QString::number(room)));
            QSignalSpy changed(&store, &SettingsStore::valueChanged);
            QSignalSpy refused(&store, &SettingsStore::changeRefused);
            QVERIFY(store.takeRefusedKeys().isEmpty());
            ConsoleCapture console;
            QVERIFY(!set(store, pad, QString(room + 1, QLatin1Char('p'))));
            QVERIFY(!set(store, pad, QString(room + 2, QLatin1Char('p'))));
            QVERIFY(!set(store, QStringLiteral("other"), QString(room + 1, QLatin1Char('o'))));
            QCOMPARE(console.count(QStringLiteral("❌")), 2);
            QCOMPARE(refused.count(), 3);
            QCOMPARE(refused.at(1).at(0).toString(), pad);
            QCOMPARE(store.takeRefusedKeys(), (QStringList{pad, QStringLiteral("other")}));
            QVERIFY(store.takeRefusedKeys().isEmpty());
            QVERIFY(console.contains(QStringLiteral("pad 的更改未保存")));
            QCOMPARE(store.stringValue(pad), std::optional(QString()));
            QCOMPARE(changed.count(), 0);
            QCOMPARE(store.fileBytes(), bound - room);

            QVERIFY(set(store, pad, QString(room, QLatin1Char('p'))));
            QCOMPARE(store.fileBytes(), bound);
            QVERIFY(set(store, pad, QString(room, QLatin1Char('q'))));  // the same size
            store.flush();
            QCOMPARE(QFileInfo(path()).size(), bound);
        }
        SettingsStore store(path());
        QVERIFY(!store.setAsideFile());
        QCOMPARE(store.stringValue(pad), std::optional(QString(room, QLatin1Char('q'))));
        QCOMPARE(store.stringValue(QStringLiteral("Murmelot.interfaceLanguage")),
                 std::optional(QStringLiteral("en")));
        QVERIFY(set(store, pad, QString(room - 1, QLatin1Char('q'))));  // smaller
    }

    // A write that would pass the file's bound all the same (values moved within the store past
    // any bound) is not made: the file stays as it was last written, and is written again once
    // the values fit.
    void writeThatWouldPassTheBoundLeavesTheFile() {
        SettingsStore store(path());
        QVERIFY(store.setValue(QStringLiteral("kept"), 1));
        store.flush();
        const auto fileBytes = [this] {
            QFile file(path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = fileBytes();
        ConsoleCapture console;
        QVERIFY(store.setValue(QStringLiteral("moved"),
                               QByteArray(SettingsStore::kMaxFileBytes, 'm'),
                               std::numeric_limits<qint64>::max()));
        store.flush();
        QCOMPARE(fileBytes(), before);
        QVERIFY(console.contains(QStringLiteral("超过 32 MiB 上限，未写入")));
        store.remove(QStringLiteral("moved"));
        store.setValue(QStringLiteral("later"), 2);
        store.flush();
        const SettingsStore reopened(path());
        QCOMPARE(reopened.integerValue(QStringLiteral("later")), std::optional<qint64>(2));
        QVERIFY(!reopened.hasEntry(QStringLiteral("moved")));
    }

    // That this run's changes stopped reaching the file is announced once while the writes keep
    // failing for the same cause, and again for each other cause a failing write meets after
    // it: a write the bound refuses after one the system refused, and the other way round.
    void eachCauseOfFailingWritesIsAnnouncedOnce() {
        using Failure = SettingsStore::WriteFailure;
        const auto failing = std::make_shared<std::atomic<bool>>(false);
        SettingsStore store(path());
        store.setFileWrite([failing](const QString&, const QByteArray&) -> std::optional<QString> {
            if (*failing)
                return QStringLiteral("No space left on device");
            return std::nullopt;
        });
        QList<Failure> announced;
        connect(&store, &SettingsStore::fileNotWritten, this,
                [&announced](Failure failure) { announced.append(failure); });
        ConsoleCapture console;
        int n = 0;
        const auto write = [&] {
            QVERIFY(store.setValue(QStringLiteral("n"), ++n));
            store.flush();
            QCoreApplication::sendPostedEvents();  // what the writer announced
        };
        const QString moved = QStringLiteral("moved");
        const auto overTheBound = [&](bool over) {
            if (over)
                QVERIFY(store.setValue(moved, QByteArray(SettingsStore::kMaxFileBytes, 'm'),
                                       std::numeric_limits<qint64>::max()));
            else
                store.remove(moved);
        };

        *failing = true;
        write();
        write();
        QCOMPARE(announced, QList<Failure>{Failure::failed});
        overTheBound(true);
        write();
        write();
        QCOMPARE(announced, (QList<Failure>{Failure::failed, Failure::tooLarge}));
        overTheBound(false);
        write();
        write();
        QCOMPARE(announced, (QList<Failure>{Failure::failed, Failure::tooLarge, Failure::failed}));
        *failing = false;
        write();
        QCOMPARE(announced.size(), 3);
    }

    // A write that fails half-way (here: the file size limit is hit, as on a full disk)
    // must leave the previous file complete and readable until a write can be made.
    void writeCutShortLeavesPreviousFileIntact() {
        {
            SettingsStore store(path());
            store.setValue(QStringLiteral("counter"), 1);
        }
        const QByteArray before = [this] {
            QFile f(path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        {
            SettingsStore store(path());
            ConsoleCapture console;
            {
                SmallFileLimit limit;
                QVERIFY(limit.isSet());
                store.setValue(QStringLiteral("payload"), QByteArray(256 * 1024, 'x'));
                store.flush();
                store.setValue(QStringLiteral("counter"), 2);
                store.flush();
            }
            QVERIFY(console.count(QStringLiteral("❌")) >= 1);
            QCOMPARE(store.integerValue(QStringLiteral("counter")), std::optional<qint64>(2));
            QFile after(path());
            QVERIFY(after.open(QIODevice::ReadOnly));
            QCOMPARE(after.readAll(), before);
            ConsoleCapture reading;
            SettingsStore reopened(path());
            QCOMPARE(reading.count(QStringLiteral("❌")), 0);
            QCOMPARE(reopened.integerValue(QStringLiteral("counter")), std::optional<qint64>(1));
        }
        // The store's last flush tried again, with the limit gone: the run's changes are in.
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("counter")),
                 std::optional<qint64>(2));
    }

    // The interval between writes counts from the end of a write: a change made after a
    // write that lasted longer than the interval still waits a whole interval, so slow
    // writes are never followed by the next at once.
    void intervalCountsFromTheEndOfAWrite() {
        using namespace std::chrono_literals;
        FakeClock clock;
        WatchedWrites writes(clock, 1);
        SettingsStore store(path(), nullptr, 1000ms, &clock);
        store.setFileWrite(writes.fileWrite());
        store.setValue(QStringLiteral("k"), 1);  // written at once, and held
        QVERIFY(writes.waitForStarted(1));
        clock.advance(2s);  // the write lasts twice the interval
        writes.release();
        store.flush();  // the held write has ended, at 2 s
        store.setValue(QStringLiteral("k"), 2);
        QTRY_COMPARE_WITH_TIMEOUT(clock.activeTimers(), 1, 20000);
        clock.advance(999ms);
        QCOMPARE(writes.started(), 1);
        clock.advance(1ms);  // the timed write runs within advance()
        QCOMPARE(writes.started(), 2);
        QCOMPARE(writes.startedAtMs(1), qint64(3000));
    }

    // A change made while a write is under way is written by itself, one whole interval
    // after that write ended (the write takes 5 s of the store's clock here): not at once,
    // and not only at the next change or the quit.
    void changeDuringAWriteIsWrittenOneIntervalAfterItsEnd() {
        using namespace std::chrono_literals;
        FakeClock clock;
        WatchedWrites writes(clock, 1);
        SettingsStore store(path(), nullptr, 1000ms, &clock);
        store.setFileWrite(writes.fileWrite());
        store.setValue(QStringLiteral("k"), 1);  // written at once, and held
        QVERIFY(writes.waitForStarted(1));
        store.setValue(QStringLiteral("k"), 2);  // during the write
        clock.advance(5s);
        writes.release();
        // The write ends and times the next one.
        QTRY_COMPARE_WITH_TIMEOUT(clock.activeTimers(), 1, 20000);
        QCOMPARE(writes.started(), 1);
        clock.advance(999ms);
        QCOMPARE(writes.started(), 1);
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("k")), std::optional<qint64>(1));
        clock.advance(1ms);  // the timed write runs within advance()
        QCOMPARE(writes.started(), 2);
        QCOMPARE(writes.startedAtMs(1), qint64(6000));
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("k")), std::optional<qint64>(2));
    }

    // After a flush() in the middle of a run, the writer still times the changes that follow
    // by itself: each is written one interval after the last write (the flush's), or at once
    // when that is over, and never waits for the next change or the quit.
    void changesAfterAFlushAreWrittenByThemselves_data() {
        QTest::addColumn<bool>("timedWhenFlushed");
        QTest::addColumn<int>("changeAfterMs");
        QTest::newRow("flushed while a write was timed, change before its time") << true << 400;
        QTest::newRow("flushed while a write was timed, change after its time") << true << 1500;
        QTest::newRow("flushed with nothing waiting, change within the interval") << false << 400;
        QTest::newRow("flushed with nothing waiting, change after the interval") << false << 1500;
    }
    void changesAfterAFlushAreWrittenByThemselves() {
        using namespace std::chrono_literals;
        QFETCH(bool, timedWhenFlushed);
        QFETCH(int, changeAfterMs);
        FakeClock clock;
        WatchedWrites writes(clock);
        SettingsStore store(path(), nullptr, 1000ms, &clock);
        store.setFileWrite(writes.fileWrite());
        store.setValue(QStringLiteral("k"), 1);  // written at once
        QVERIFY(writes.waitForStarted(1));
        store.flush();  // returns once that write has ended, at 0 ms
        clock.advance(300ms);
        int expected = 1;
        if (timedWhenFlushed) {
            store.setValue(QStringLiteral("k"), 2);  // waits until 1 s
            QTRY_COMPARE_WITH_TIMEOUT(clock.activeTimers(), 1, 20000);
            expected = 2;
        }
        store.flush();  // at 300 ms
        QCOMPARE(writes.started(), expected);
        const qint64 dueMs = writes.startedAtMs(expected - 1) + 1000;
        // Time passes; a timer left from before the flush may run on the way and find
        // nothing to write.
        clock.advance(std::chrono::milliseconds(changeAfterMs));
        QCOMPARE(writes.started(), expected);
        store.setValue(QStringLiteral("k"), 3);
        const auto nowMs = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime()).count();
        };
        if (nowMs() >= dueMs) {
            QVERIFY(writes.waitForStarted(expected + 1));
            QCOMPARE(writes.startedAtMs(expected), nowMs());
        } else {
            QCOMPARE(writes.started(), expected);
            clock.advance(std::chrono::milliseconds(dueMs - nowMs() - 1));
            QCOMPARE(writes.started(), expected);
            clock.advance(1ms);  // the timed write runs within advance()
            QCOMPARE(writes.started(), expected + 1);
            QCOMPARE(writes.startedAtMs(expected), dueMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(SettingsStore(path()).integerValue(QStringLiteral("k")),
                                  std::optional<qint64>(3), 20000);
    }

    // A gathered change is written by the store's writer, not by the thread that made it:
    // it reaches the file while that thread is busy and its event loop does not turn.
    void gatheredChangeReachesTheFileWhileTheChangingThreadIsBusy() {
        SettingsStore store(path(), nullptr, std::chrono::milliseconds(200));
        store.setValue(QStringLiteral("k"), 1);
        store.flush();
        QCOMPARE(SettingsStore(path()).integerValue(QStringLiteral("k")), std::optional<qint64>(1));
        store.setValue(QStringLiteral("k"), 2);  // waits for its turn
        // Busy: no event of this thread is handled until the change is on disk.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::optional<qint64> onDisk;
        while (std::chrono::steady_clock::now() < deadline) {
            onDisk = SettingsStore(path()).integerValue(QStringLiteral("k"));
            if (onDisk == std::optional<qint64>(2))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        QCOMPARE(onDisk, std::optional<qint64>(2));
    }

    // At most kMaxFileBytes + 1 bytes are ever read, whatever stands in the file's place: a
    // file far larger than the bound, or a pipe a writer keeps feeding (which would never
    // end). The start neither waits nor fills memory, and loads nothing.
    void endlessSourceIsReadOnlyToTheBound_data() {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("a file of 256 MiB") << false;
        QTest::newRow("a pipe fed without end") << true;
    }
    void endlessSourceIsReadOnlyToTheBound() {
        QFETCH(bool, pipe);
        constexpr qint64 kSource = qint64(256) << 20;
        QDir().mkpath(QFileInfo(path()).absolutePath());
        std::unique_ptr<EndlessPipeFeeder> feeder;
        if (pipe) {
            QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
            feeder = std::make_unique<EndlessPipeFeeder>(path(), kSource);
            QVERIFY(feeder->isOpen());
        } else {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(kSource));  // sparse: costs no disk
        }
        ConsoleCapture console;
        const qint64 before = bytesReadByProcess();
        QVERIFY(before >= 0);
        SettingsStore store(path());
        const qint64 read = bytesReadByProcess() - before;
        if (feeder)
            feeder->stop();
        QVERIFY2(read <= SettingsStore::kMaxFileBytes + 1 + (qint64(1) << 20),
                 qPrintable(QStringLiteral("%1 bytes read").arg(read)));
        QVERIFY(store.keys().isEmpty());
        QCOMPARE(console.count(QStringLiteral("❌")), 1);
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
