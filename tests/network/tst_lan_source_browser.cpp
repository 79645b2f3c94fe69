#include <malloc.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <thread>

#include "fake_clock.h"
#include "fake_service_registry.h"
#include "lan_test_host.h"
#include "network/lan_frame_reader.h"
#include "network/lan_source_browser.h"
#include "platform/console.h"
#include "platform/free_memory.h"
#include "platform/main_thread.h"
#include "platform/thread_sanitizer.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 20000;

QStringList keysOf(const LANSourceBrowser& browser) {
    QStringList keys;
    for (const LANSourceBrowser::HostSession& session : browser.hostSessions())
        keys << session.scopeKey;
    return keys;
}

QStringList groupNamesOf(const LANSourceBrowser::HostSession& session) {
    QStringList names;
    for (const LANSharedGroup& group : session.groups)
        names << group.name;
    return names;
}

std::optional<LANSourceBrowser::HostSession> sessionOf(const LANSourceBrowser& browser,
                                                       const QString& key) {
    for (const LANSourceBrowser::HostSession& session : browser.hostSessions()) {
        if (session.scopeKey == key)
            return session;
    }
    return std::nullopt;
}

QString manualKey(quint16 port) {
    return QStringLiteral("manual:127.0.0.1:") + QString::number(port);
}

bool isConnected(const LANSourceBrowser& browser, const QString& key) {
    const auto session = sessionOf(browser, key);
    return session && session->isConnected;
}

// A browser on a fake clock and an empty service registry with one host on loopback that it
// reaches as a manual entry under `key` once connect() has added it.
struct ManualLink {
    explicit ManualLink(LANSourceBrowser::Limits limits = {}) : browser(registry, clock, limits) {}
    // Adds the host and waits for its first connection; false if none came.
    bool connect() {
        browser.addManualEndpoint(QStringLiteral("127.0.0.1"), host.port());
        return host.waitForConnections(1);
    }

    LANTestHost host;
    FakeClock clock;
    FakeServiceRegistry registry;
    LANSourceBrowser browser;
    const QString key = manualKey(host.port());
};

// A frame header announcing `length` body bytes.
QByteArray frameHeader(qint64 length) {
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian(quint32(length), header.data());
    return header;
}

// The body of a valid snapshot of host `hostName` with one group, padded to about `bytes`.
QByteArray snapshotBody(const QString& hostName, qint64 bytes) {
    LANSharedSnapshot snapshot = LANTestHost::snapshot(hostName, {"Padded"});
    LANSharedMessage message;
    message.id = QStringLiteral("m");
    message.text = QString(qsizetype(std::max<qint64>(bytes - 400, 0)), QLatin1Char('x'));
    snapshot.groups.first().messages.append(message);
    return *snapshot.encode();
}

constexpr qint64 kMiB = 1024 * 1024;

// A snapshot of `groups` groups with `channels` channels each, names and ids numbered.
LANSharedSnapshot countedSnapshot(const QString& hostName, int groups, int channels) {
    LANSharedSnapshot snapshot = LANTestHost::snapshot(hostName, {});
    for (int g = 0; g < groups; ++g) {
        LANSharedGroup group;
        group.id = QStringLiteral("group-%1").arg(g);
        group.name = QStringLiteral("Group %1").arg(g, 6, 10, QLatin1Char('0'));
        for (int c = 0; c < channels; ++c)
            group.channels.append({QStringLiteral("channel-%1-%2").arg(g).arg(c),
                                   QStringLiteral("Channel %1").arg(c), std::nullopt});
        snapshot.groups.append(group);
    }
    return snapshot;
}

// The heap the records of a decoded body take, as the browser counts them.
qint64 recordBytesOf(const QByteArray& body) {
    return LANSourceBrowser::recordBytes(
        LANSharedSnapshot::decodeGroups(body, {}).snapshot.value_or(LANSharedSnapshot()).groups);
}

// What the allocator has handed out and not had back, in bytes.
qint64 heapInUse() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}

// The memory the process holds now: resident, or swapped out under the machine's load.
qint64 heldBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    qint64 kiB = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:") || line.startsWith("VmSwap:"))
            kiB += line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return kiB * 1024;
}

// Set in the run of this program that largeSnapshotsGiveTheirMemoryBack makes of its own.
constexpr char kMemoryRun[] = "MURMELOT_MEMORY_RUN";
constexpr int kMemoryRunDeadlineMs = 200000;

QString serviceKey(const QString& lowerName) {
    return QStringLiteral("service:") + lowerName + QStringLiteral("|_mlgroups._tcp|local");
}

// Browse results as a test scripts them (the registry cannot hold two names that differ
// only in letter case), and resolves that go to the registry's rules: every name resolves
// to 127.0.0.1 and the port set for it in any letter case. Counts the resolves.
class ScriptedDiscovery : public ServiceBrowser {
public:
    std::unique_ptr<ServiceDiscoveryHandle> browse(const QString&, const QObject* context,
                                                   ReportHandler,
                                                   ResultsHandler onResults) override {
        m_context = context;
        m_onResults = std::move(onResults);
        return std::make_unique<Handle>();
    }
    std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult& service,
                                                    const QObject* context,
                                                    ResolveHandler onResolved) override {
        ++resolves;
        ServiceResolution answer;
        answer.hostName = QStringLiteral("stage.local");
        answer.port = ports.value(service.name.toLower());
        answer.addresses = {QHostAddress(QHostAddress::LocalHost)};
        MainThread::post(context, [onResolved, answer] { onResolved(answer); });
        return std::make_unique<Handle>();
    }
    void deliver(const QList<ServiceBrowseResult>& results) {
        MainThread::post(m_context, [handler = m_onResults, results] { handler(results, {}); });
    }

    QHash<QString, quint16> ports;
    std::atomic<int> resolves{0};

private:
    struct Handle : ServiceDiscoveryHandle {
        void cancel() override {}
    };
    const QObject* m_context = nullptr;
    ResultsHandler m_onResults;
};

// A host on a thread of its own: takes one connection on 127.0.0.1 and writes `stream` to
// it as fast as the link takes it, so it keeps sending while the test's main thread is busy.
class ThreadedHost {
public:
    explicit ThreadedHost(QByteArray stream) : m_stream(std::move(stream)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = qToBigEndian(quint32(INADDR_LOOPBACK));
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = qFromBigEndian(address.sin_port);
        m_writer = std::thread([this] {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            m_connection.store(connection);
            for (qsizetype sent = 0; connection >= 0 && sent < m_stream.size();) {
                const ssize_t n = ::send(connection, m_stream.constData() + sent,
                                         size_t(m_stream.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        });
    }
    ~ThreadedHost() {
        // Unblocks the writer, whether it waits in accept or in send.
        ::shutdown(m_listener, SHUT_RDWR);
        if (const int connection = m_connection.load(); connection >= 0)
            ::shutdown(connection, SHUT_RDWR);
        m_writer.join();
        if (const int connection = m_connection.load(); connection >= 0)
            ::close(connection);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    const QByteArray m_stream;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<int> m_connection{-1};
    std::thread m_writer;
};

// Waits for `done` while the calling thread runs no events (it stands for a busy main
// thread), up to a generous deadline.
template <typename Done>
bool waitWithoutEvents(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

class TestLanSourceBrowser : public QObject {
    Q_OBJECT

private slots:
    void manualAdd_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("hostName");
        QTest::newRow("trimmed, lower-case key")
            << "  Stage-Mac  " << 38383 << "manual:stage-mac:38383"
            << "Stage-Mac";
        QTest::newRow("line breaks") << "\nbooth.local\t" << 1 << "manual:booth.local:1"
                                     << "booth.local";
        QTest::newRow("blank host") << " \n " << 38383 << ""
                                    << "";
        QTest::newRow("port 0") << "Stage-Mac" << 0 << ""
                                << "";
    }
    void manualAdd() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, key);
        QFETCH(QString, hostName);
        FakeClock clock;
        FakeServiceRegistry registry;
        LANSourceBrowser browser(registry, clock);
        QSignalSpy changes(&browser, &LANSourceBrowser::hostSessionsChanged);
        browser.addManualEndpoint(host, quint16(port));
        if (key.isEmpty()) {
            QVERIFY(browser.hostSessions().isEmpty());
            QCOMPARE(changes.size(), 0);
            return;
        }
        // At once, before any connection attempt has had a chance to report.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(browser.hostSessions(),
                 (QList<LANSourceBrowser::HostSession>{{key, hostName, false, {}, {}}}));
        QCOMPARE(browser.property("hostSessions").value<QList<LANSourceBrowser::HostSession>>(),
                 browser.hostSessions());
    }

    // The same host in other letter case keeps the link and only fills a blank name.
    void sameHostInOtherCaseKeepsTheLink() {
        LANTestHost host;
        FakeClock clock;
        FakeServiceRegistry registry;
        LANSourceBrowser browser(registry, clock);
        const QString key = QStringLiteral("manual:localhost:") + QString::number(host.port());
        browser.addManualEndpoint(QStringLiteral("localhost"), host.port());
        QVERIFY(host.waitForConnections(1));
        host.send(LANTestHost::snapshot(QString(), {"One"}));
        QTRY_VERIFY_WITH_TIMEOUT(
            sessionOf(browser, key) && !sessionOf(browser, key)->groups.isEmpty(), kDeadlineMs);
        QCOMPARE(sessionOf(browser, key)->hostName, QString());
        browser.addManualEndpoint(QStringLiteral(" LocalHost "), host.port());
        QCOMPARE(sessionOf(browser, key)->hostName, QStringLiteral("LocalHost"));
        QVERIFY(sessionOf(browser, key)->isConnected);
        browser.addManualEndpoint(QStringLiteral("LOCALHOST"), host.port());
        QCOMPARE(sessionOf(browser, key)->hostName, QStringLiteral("LocalHost"));
        QCOMPARE(keysOf(browser), QStringList{key});
        // Still the first connection: a snapshot on it is applied.
        host.send(LANTestHost::snapshot(QStringLiteral("Booth"), {"Two"}));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(browser, key)->hostName, QStringLiteral("Booth"),
                                  kDeadlineMs);
        QCOMPARE(host.connectionCount(), 1);
    }

    // What a host sends after a first snapshot, as the entry shows it publication by
    // publication (repeats of the same state folded) up to a marker snapshot.
    void framesFromTheHost_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("connected");
        const LANSharedSnapshot next =
            LANTestHost::snapshot(QStringLiteral("Next"), {"Zeta", "alpha", "Mid"});
        const QByteArray valid = lanFrame(*next.encode());
        QTest::newRow("length 0 then valid")
            << lanFrame({}) + valid << QStringList{"Host:First", "Next:Mid,Zeta,alpha", "Marker:"}
            << true;
        QTest::newRow("bad JSON then valid")
            << lanFrame("{\"kind\":") + valid
            << QStringList{"Host:First", "Next:Mid,Zeta,alpha", "Marker:"} << true;
        QTest::newRow("wrong type then valid")
            << lanFrame(
                   R"({"kind":"full","hostName":7,"sentAt":1,"removedGroupIds":[],"groups":[]})") +
                   valid
            << QStringList{"Host:First", "Next:Mid,Zeta,alpha", "Marker:"} << true;
        LANSharedSnapshot delta = LANTestHost::snapshot(QStringLiteral("Host"), {"First"});
        delta.kind = LANSharedSnapshot::kDelta;
        delta.removedGroupIds = QStringList{QStringLiteral("id-First")};
        QTest::newRow("delta naming a listed group as removed")
            << lanFrame(*delta.encode()) << QStringList{"Host:First", "Marker:"} << true;
        QByteArray huge(4, Qt::Uninitialized);
        qToBigEndian(quint32(LANSharedSnapshot::kMaxBodyLength + 1), huge.data());
        QTest::newRow("header over 64 MiB") << huge << QStringList{"Host:First"} << false;
    }
    void framesFromTheHost() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, shown);
        QFETCH(bool, connected);
        ManualLink link;
        QStringList seen;
        QObject::connect(&link.browser, &LANSourceBrowser::hostSessionsChanged, &link.browser, [&] {
            const auto session = sessionOf(link.browser, link.key);
            if (!session || session->hostName == QStringLiteral("127.0.0.1"))
                return;
            const QString state = session->hostName + QLatin1Char(':') +
                                  groupNamesOf(*session).join(QLatin1Char(','));
            if (seen.isEmpty() || seen.last() != state)
                seen.append(state);
        });
        QVERIFY(link.connect());
        link.host.send(LANTestHost::snapshot(QStringLiteral("Host"), {"First"}));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, kDeadlineMs);
        link.host.sendRaw(bytes);
        if (connected) {
            link.host.send(LANTestHost::snapshot(QStringLiteral("Marker"), {}));
            QTRY_VERIFY_WITH_TIMEOUT(seen.last().startsWith(QStringLiteral("Marker")), kDeadlineMs);
            QVERIFY(isConnected(link.browser, link.key));
        } else {
            // A read failure: disconnected, the last groups kept, a new attempt 1.0 s later.
            QTRY_VERIFY_WITH_TIMEOUT(!isConnected(link.browser, link.key), kDeadlineMs);
            link.clock.advance(1s);
            QVERIFY(link.host.waitForConnections(2));
        }
        QCOMPARE(seen, shown);
    }

    // The sequence of entries each frame leaves, observed one publication at a time.
    void eachSnapshotReplacesTheGroups() {
        ManualLink link;
        QList<QStringList> seen;
        QObject::connect(&link.browser, &LANSourceBrowser::hostSessionsChanged, &link.browser, [&] {
            if (const auto session = sessionOf(link.browser, link.key);
                session && !session->groups.isEmpty())
                seen.append(groupNamesOf(*session));
        });
        QVERIFY(link.connect());
        LANSharedSnapshot delta = LANTestHost::snapshot(QStringLiteral("H"), {"B", "a"});
        delta.kind = LANSharedSnapshot::kDelta;
        delta.removedGroupIds = {QStringLiteral("id-B")};
        link.host.sendRaw(lanFrame({}) +
                          lanFrame(*LANTestHost::snapshot("H", {"Zeta", "alpha"}).encode()) +
                          lanFrame("{bad") + lanFrame(*delta.encode()));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, kDeadlineMs);
        QCOMPARE(seen, (QList<QStringList>{{"Zeta", "alpha"}, {"B", "a"}}));
        QVERIFY(isConnected(link.browser, link.key));
    }

    // The host closing: the entry keeps its last groups, disconnected, and exactly one new
    // connection follows 1.0 s later however many ways the break was reported.
    void hostClosingReconnectsOnceAfterOneSecond() {
        ManualLink link;
        QVERIFY(link.connect());
        // The last snapshot arrives together with the end of the stream.
        link.host.send(LANTestHost::snapshot(QStringLiteral("Host"), {"Last"}));
        link.host.closeNewest();
        QTRY_VERIFY_WITH_TIMEOUT(sessionOf(link.browser, link.key) &&
                                     !sessionOf(link.browser, link.key)->isConnected &&
                                     !sessionOf(link.browser, link.key)->groups.isEmpty(),
                                 kDeadlineMs);
        QCOMPARE(groupNamesOf(*sessionOf(link.browser, link.key)), QStringList{"Last"});
        QCOMPARE(sessionOf(link.browser, link.key)->hostName, QStringLiteral("Host"));
        QTRY_COMPARE_WITH_TIMEOUT(link.clock.activeTimers(), 1, kDeadlineMs);
        link.clock.advance(999ms);
        QCOMPARE(link.host.connectionCount(), 1);
        link.clock.advance(1ms);
        QVERIFY(link.host.waitForConnections(2));
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(link.browser, link.key), kDeadlineMs);
        link.host.send(LANTestHost::snapshot(QStringLiteral("Host"), {"Again"}));
        QTRY_COMPARE_WITH_TIMEOUT(groupNamesOf(*sessionOf(link.browser, link.key)),
                                  QStringList{"Again"}, kDeadlineMs);
        QCOMPARE(link.clock.activeTimers(), 0);
        link.clock.advance(5s);
        QCOMPARE(link.host.connectionCount(), 2);
        QVERIFY(isConnected(link.browser, link.key));
    }

    // Reports already under way when stop() runs do not bring the entry back: the browser
    // stops as soon as it learns of the connection, while the host's greeting snapshot is
    // still on its way.
    void stopIsNotUndoneByLateEvents() {
        ManualLink link;
        link.host.setGreeting(
            lanFrame(*LANTestHost::snapshot(QStringLiteral("Host"), {"One"}).encode()));
        QObject::connect(&link.browser, &LANSourceBrowser::hostSessionsChanged, &link.browser, [&] {
            if (isConnected(link.browser, link.key))
                link.browser.stop();
        });
        QVERIFY(link.connect());
        // Closed by the browser's stop: nothing of that link is reported after this.
        QTRY_VERIFY_WITH_TIMEOUT(link.host.newestClosedByPeer(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(link.browser.hostSessions().isEmpty(), kDeadlineMs);
        QCoreApplication::processEvents();
        QVERIFY(link.browser.hostSessions().isEmpty());
        QCOMPARE(link.clock.activeTimers(), 0);
        link.clock.advance(2s);
        QCOMPARE(link.host.connectionCount(), 1);
    }

    // Found services and manual hosts side by side: manual entries first, each host with its
    // own link; a service that is withdrawn goes, and its link stops retrying.
    void foundServicesComeAndGo() {
        LANTestHost left;
        LANTestHost booth;
        LANTestHost manual;
        FakeClock clock;
        FakeServiceRegistry registry;
        registry.publish(QStringLiteral("Stage Left"), LANSourceBrowser::kServiceType, left.port());
        registry.publish(QStringLiteral("Booth"), LANSourceBrowser::kServiceType, booth.port());
        registry.publish(QStringLiteral("Other"), QStringLiteral("_other._tcp"), booth.port());
        LANSourceBrowser browser(registry, clock);
        browser.addManualEndpoint(QStringLiteral("127.0.0.1"), manual.port());
        browser.startBrowsing();
        browser.startBrowsing();
        const QStringList all{manualKey(manual.port()), serviceKey("booth"),
                              serviceKey("stage left")};
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(browser), all, kDeadlineMs);
        QCOMPARE(registry.browsesStarted(LANSourceBrowser::kServiceType), 1);
        QVERIFY(left.waitForConnections(1) && booth.waitForConnections(1) &&
                manual.waitForConnections(1));
        left.send(LANTestHost::snapshot(QStringLiteral("Stage-Left"), {"Zeta", "alpha"}));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(browser, serviceKey("stage left"))->hostName,
                                  QStringLiteral("Stage-Left"), kDeadlineMs);
        QCOMPARE(groupNamesOf(*sessionOf(browser, serviceKey("stage left"))),
                 (QStringList{"Zeta", "alpha"}));
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(browser, serviceKey("booth")), kDeadlineMs);

        registry.withdraw(QStringLiteral("Stage Left"), LANSourceBrowser::kServiceType);
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(browser),
                                  (QStringList{manualKey(manual.port()), serviceKey("booth")}),
                                  kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(left.newestClosedByPeer(), kDeadlineMs);
        registry.withdraw(QStringLiteral("Booth"), LANSourceBrowser::kServiceType);
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(browser), QStringList{manualKey(manual.port())},
                                  kDeadlineMs);
        clock.advance(5s);
        QCOMPARE(left.connectionCount(), 1);
        QCOMPARE(booth.connectionCount(), 1);
        QVERIFY(isConnected(browser, manualKey(manual.port())));

        // stop() forgets everything, manual entries included; a new browse finds the
        // services again.
        registry.publish(QStringLiteral("Booth"), LANSourceBrowser::kServiceType, booth.port());
        browser.stop();
        QVERIFY(browser.hostSessions().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(manual.newestClosedByPeer(), kDeadlineMs);
        browser.startBrowsing();
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(browser), QStringList{serviceKey("booth")}, kDeadlineMs);
        QVERIFY(booth.waitForConnections(2));
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(browser, serviceKey("booth")), kDeadlineMs);
        QCOMPARE(manual.connectionCount(), 1);
    }

    // One service reported under names that differ in case, and on two interfaces: one entry
    // and one link, resolved afresh at every attempt.
    void oneEntryPerServiceWhateverTheCase() {
        LANTestHost host;
        FakeClock clock;
        ScriptedDiscovery discovery;
        discovery.ports.insert(QStringLiteral("stage"), host.port());
        LANSourceBrowser browser(discovery, clock);
        browser.startBrowsing();
        const QString type = LANSourceBrowser::kServiceType;
        discovery.deliver({{QStringLiteral("Stage"), type, QStringLiteral("local"), 1},
                           {QStringLiteral("STAGE"), type, QStringLiteral("local"), 1},
                           {QStringLiteral("Stage"), type, QStringLiteral("local"), 2}});
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(browser), QStringList{serviceKey("stage")}, kDeadlineMs);
        QVERIFY(host.waitForConnections(1));
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(browser, serviceKey("stage")), kDeadlineMs);
        discovery.deliver({{QStringLiteral("stage"), type, QStringLiteral("local"), 2}});
        host.send(LANTestHost::snapshot(QStringLiteral("Stage"), {"One"}));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(browser, serviceKey("stage"))->hostName,
                                  QStringLiteral("Stage"), kDeadlineMs);
        QCOMPARE(host.connectionCount(), 1);
        QCOMPARE(discovery.resolves.load(), 1);
        host.closeNewest();
        QTRY_VERIFY_WITH_TIMEOUT(!isConnected(browser, serviceKey("stage")), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(clock.activeTimers(), 1, kDeadlineMs);
        clock.advance(1s);
        QVERIFY(host.waitForConnections(2));
        QCOMPARE(discovery.resolves.load(), 2);
    }

    // A snapshot under way must be complete within the deadline of its first byte; a host
    // that sends nothing, or completes in time, is never cut off. The clock stands still while
    // the bytes are read, so "since" is exactly when they were sent.
    void anUnfinishedSnapshotHasADeadline_data() {
        QTest::addColumn<QByteArray>("atStart");
        QTest::addColumn<QByteArray>("afterThreeSeconds");
        QTest::addColumn<int>("brokenAtMs");  // -1: never
        const QByteArray body = *LANTestHost::snapshot(QStringLiteral("Host"), {"One"}).encode();
        const QByteArray frame = lanFrame(body);
        QTest::newRow("half a header") << frame.first(2) << QByteArray() << 5000;
        QTest::newRow("half a body") << frame.first(frame.size() / 2) << QByteArray() << 5000;
        QTest::newRow("completed in time")
            << frame.first(frame.size() / 2) << frame.sliced(frame.size() / 2) << -1;
        QTest::newRow("the next one is timed from its own first byte")
            << frame.first(frame.size() / 2) << frame.sliced(frame.size() / 2) + frame.first(10)
            << 8000;
        QTest::newRow("nothing sent") << QByteArray() << QByteArray() << -1;
    }
    void anUnfinishedSnapshotHasADeadline() {
        QFETCH(QByteArray, atStart);
        QFETCH(QByteArray, afterThreeSeconds);
        QFETCH(int, brokenAtMs);
        LANSourceBrowser::Limits limits;
        limits.snapshotDeadline = 5s;
        ManualLink link(limits);
        QVERIFY(link.connect());
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(link.browser, link.key), kDeadlineMs);
        link.host.sendRaw(atStart);
        if (!atStart.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(link.browser.unfinishedSnapshotBytes() > 0, true,
                                      kDeadlineMs);
        link.clock.advance(3s);
        if (!afterThreeSeconds.isEmpty()) {
            link.host.sendRaw(afterThreeSeconds);
            QTRY_VERIFY_WITH_TIMEOUT(
                sessionOf(link.browser, link.key)->hostName == QStringLiteral("Host"), kDeadlineMs);
            const bool partOfTheNext = afterThreeSeconds.size() > atStart.size() + 4;
            QTRY_COMPARE_WITH_TIMEOUT(link.browser.unfinishedSnapshotBytes() > 0, partOfTheNext,
                                      kDeadlineMs);
        }
        const auto connectedAt = [&](std::chrono::milliseconds at) {
            link.clock.advance(at - link.clock.uptime());
            QCoreApplication::processEvents();
            return isConnected(link.browser, link.key) && !link.host.newestClosedByPeer();
        };
        if (brokenAtMs < 0) {
            QVERIFY(connectedAt(60s));
            QCOMPARE(link.host.connectionCount(), 1);
            return;
        }
        QVERIFY(connectedAt(std::chrono::milliseconds(brokenAtMs - 1)));
        link.clock.advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(link.host.newestClosedByPeer(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(!isConnected(link.browser, link.key), kDeadlineMs);
        QCOMPARE(link.browser.unfinishedSnapshotBytes(), 0);
        // A break like any other: the host is tried again a second later.
        link.clock.advance(1s);
        QVERIFY(link.host.waitForConnections(2));
    }

    // Two hosts hold unfinished snapshots; when the next bytes would pass the total, the link
    // holding the most breaks, whether or not those bytes were its own, and the other goes on
    // to deliver its snapshot.
    void theLinkHoldingTheMostGoesWhenTheTotalWouldPass_data() {
        QTest::addColumn<qint64>("firstHolds");   // sent first, then held
        QTest::addColumn<qint64>("secondSends");  // sent afterwards, enough to pass the total
        QTest::addColumn<bool>("firstGoes");
        QTest::newRow("the one that asks is the smaller") << 7 * kMiB / 2 << 3 * kMiB / 2 << true;
        QTest::newRow("the one that asks is the larger") << 3 * kMiB / 2 << 7 * kMiB / 2 << false;
    }
    void theLinkHoldingTheMostGoesWhenTheTotalWouldPass() {
        QFETCH(qint64, firstHolds);
        QFETCH(qint64, secondSends);
        QFETCH(bool, firstGoes);
        LANTestHost first;
        LANTestHost second;
        FakeClock clock;
        FakeServiceRegistry registry;
        LANSourceBrowser::Limits limits;
        limits.maxSnapshotBytes = 4 * kMiB;
        limits.maxHeldBytes = 5 * kMiB;
        LANSourceBrowser browser(registry, clock, limits);
        browser.addManualEndpoint(QStringLiteral("127.0.0.1"), first.port());
        browser.addManualEndpoint(QStringLiteral("127.0.0.1"), second.port());
        QVERIFY(first.waitForConnections(1) && second.waitForConnections(1));
        const QByteArray firstBody = snapshotBody(QStringLiteral("First"), 4 * kMiB - 1024);
        const QByteArray secondBody = snapshotBody(QStringLiteral("Second"), 4 * kMiB - 1024);
        first.sendRaw(lanFrame(firstBody).first(firstHolds));
        QTRY_VERIFY_WITH_TIMEOUT(browser.unfinishedSnapshotBytes() >= firstHolds - 4, kDeadlineMs);
        second.sendRaw(lanFrame(secondBody).first(secondSends));

        LANTestHost& goes = firstGoes ? first : second;
        LANTestHost& stays = firstGoes ? second : first;
        const QString staysKey = manualKey(stays.port());
        QTRY_VERIFY_WITH_TIMEOUT(goes.newestClosedByPeer(), kDeadlineMs);
        QVERIFY(browser.unfinishedSnapshotBytes() <= limits.maxHeldBytes);
        QTRY_VERIFY_WITH_TIMEOUT(!isConnected(browser, manualKey(goes.port())), kDeadlineMs);
        // The other completes its snapshot on the same link.
        stays.sendRaw(lanFrame(firstGoes ? secondBody : firstBody)
                          .sliced(firstGoes ? secondSends : firstHolds));
        const QString hostName = firstGoes ? QStringLiteral("Second") : QStringLiteral("First");
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(browser, staysKey)->hostName, hostName, kDeadlineMs);
        QVERIFY(isConnected(browser, staysKey));
        QVERIFY(!stays.newestClosedByPeer());
        QCOMPARE(stays.connectionCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(browser.unfinishedSnapshotBytes(), 0, kDeadlineMs);
    }

    // Twelve announced hosts each send most of a snapshot and hold: together they keep no
    // more than the total, however many there are.
    void manyHostsHoldingPartsKeepWithinTheTotal() {
        constexpr int kHosts = 12;
        std::vector<std::unique_ptr<LANTestHost>> hosts;
        FakeClock clock;
        FakeServiceRegistry registry;
        LANSourceBrowser::Limits limits;
        limits.maxSnapshotBytes = kMiB;
        limits.maxHeldBytes = 3 * kMiB;
        for (int i = 0; i < kHosts; ++i) {
            hosts.push_back(std::make_unique<LANTestHost>());
            registry.publish(QStringLiteral("Host %1").arg(i), LANSourceBrowser::kServiceType,
                             hosts.back()->port());
        }
        LANSourceBrowser browser(registry, clock, limits);
        browser.startBrowsing();
        const QByteArray part = frameHeader(kMiB) + QByteArray(kMiB * 9 / 10, 'x');
        for (const auto& host : hosts) {
            QVERIFY(host->waitForConnections(1));
            host->sendRaw(part);
        }
        const auto closed = [&] {
            return int(std::count_if(hosts.begin(), hosts.end(),
                                     [](const auto& host) { return host->newestClosedByPeer(); }));
        };
        // At most three parts fit; every other link was let go as the total filled up.
        QTRY_VERIFY_WITH_TIMEOUT(closed() >= kHosts - 3, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(browser.unfinishedSnapshotBytes() >= 2 * kMiB, kDeadlineMs);
        QVERIFY(browser.unfinishedSnapshotBytes() <= limits.maxHeldBytes);
    }

    // A host that sends faster than the main thread applies: its link stops reading once it
    // has handed over a snapshot, until that is applied, so what waits for the main thread
    // stays one snapshot however much the host sends; then every snapshot is applied, in
    // order.
    void aHostFasterThanTheMainThreadWaitsForIt() {
        constexpr int kSnapshots = 40;
        QByteArray stream;
        for (int i = 0; i < kSnapshots; ++i)
            stream += lanFrame(snapshotBody(QStringLiteral("Host %1").arg(i), 512 * 1024));
        ThreadedHost host(stream);
        FakeClock clock;
        FakeServiceRegistry registry;
        LANSourceBrowser browser(registry, clock);
        const QString key = manualKey(host.port());
        QStringList seen;
        QObject::connect(&browser, &LANSourceBrowser::hostSessionsChanged, &browser, [&] {
            const auto session = sessionOf(browser, key);
            if (session && session->hostName.startsWith(QStringLiteral("Host ")) &&
                (seen.isEmpty() || seen.last() != session->hostName))
                seen.append(session->hostName);
        });
        browser.addManualEndpoint(QStringLiteral("127.0.0.1"), host.port());
        // This thread does not return to its event loop here: nothing is applied.
        QVERIFY(waitWithoutEvents([&] { return browser.linksWaitingForMainThread() == 1; }));
        QCOMPARE(browser.snapshotsAwaitingMainThread(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), kSnapshots, kDeadlineMs);
        for (int i = 0; i < kSnapshots; ++i)
            QCOMPARE(seen.at(i), QStringLiteral("Host %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(browser.snapshotsAwaitingMainThread(), 0, kDeadlineMs);
        QCOMPARE(browser.linksWaitingForMainThread(), 0);
        QVERIFY(isConnected(browser, key));
    }

    // The snapshots the hosts' groups come from count against one total: when a new one
    // would pass it, the host keeping the most loses its groups and its link, whether it is
    // the newcomer or not; a host keeping little is never the one.
    // The total counts the records as the heap holds them, several times the bodies they
    // came from: three times what one host keeps is far more than three of its bodies.
    void keptSnapshotsStayWithinTheTotal_data() {
        QTest::addColumn<QList<int>>("sizes");  // channels, in this order, after a small host
        QTest::addColumn<int>("loses");
        QTest::newRow("the newest keeps the most") << QList<int>{5000, 6000, 7000} << 2;
        QTest::newRow("an earlier one keeps the most") << QList<int>{5000, 7000, 6000} << 1;
    }
    void keptSnapshotsStayWithinTheTotal() {
        QFETCH(QList<int>, sizes);
        QFETCH(int, loses);
        const auto body = [](const QString& hostName, int channels) {
            return *countedSnapshot(hostName, 1, channels).encode();
        };
        const qint64 unit = recordBytesOf(body(QStringLiteral("Large"), sizes.first()));
        QVERIFY(unit > 3 * body(QStringLiteral("Large"), sizes.last()).size());
        FakeClock clock;
        FakeServiceRegistry registry;
        LANSourceBrowser::Limits limits;
        limits.maxSnapshotBytes = 2 * kMiB;
        limits.maxKeptBytes = 3 * unit;
        LANSourceBrowser browser(registry, clock, limits);
        LANTestHost small;
        std::vector<std::unique_ptr<LANTestHost>> large;
        browser.addManualEndpoint(QStringLiteral("127.0.0.1"), small.port());
        QVERIFY(small.waitForConnections(1));
        small.send(LANTestHost::snapshot(QStringLiteral("Small"), {"Stage"}));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(browser, manualKey(small.port()))->hostName,
                                  QStringLiteral("Small"), kDeadlineMs);
        for (int i = 0; i < sizes.size(); ++i) {
            large.push_back(std::make_unique<LANTestHost>());
            LANTestHost& host = *large.back();
            browser.addManualEndpoint(QStringLiteral("127.0.0.1"), host.port());
            QVERIFY(host.waitForConnections(1));
            host.sendRaw(lanFrame(body(QStringLiteral("Large %1").arg(i), sizes[i])));
            if (i != loses) {
                QTRY_COMPARE_WITH_TIMEOUT(sessionOf(browser, manualKey(host.port()))->hostName,
                                          QStringLiteral("Large %1").arg(i), kDeadlineMs);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(large[loses]->newestClosedByPeer(), kDeadlineMs);
        const QString losesKey = manualKey(large[loses]->port());
        QTRY_VERIFY_WITH_TIMEOUT(!isConnected(browser, losesKey), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(sessionOf(browser, losesKey)->groups.isEmpty(), kDeadlineMs);
        QVERIFY(browser.keptSnapshotBytes() <= limits.maxKeptBytes);
        QCOMPARE(groupNamesOf(*sessionOf(browser, manualKey(small.port()))), QStringList{"Stage"});
        for (int i = 0; i < sizes.size(); ++i) {
            if (i == loses)
                continue;
            const QString key = manualKey(large[i]->port());
            QCOMPARE(sessionOf(browser, key)->groups.value(0).channels.size(), sizes[i]);
            QVERIFY(isConnected(browser, key));
            QVERIFY(!large[i]->newestClosedByPeer());
        }
    }

    // Records a snapshot shares with the one before count once, also while it waits for the
    // main thread: a host keeping more than half the total can still send its groups again,
    // and change one.
    void aHostKeepingMostOfTheTotalCanChangeAGroup() {
        const LANSharedSnapshot first = countedSnapshot(QStringLiteral("Host"), 10, 500);
        LANSharedSnapshot changed = first;
        changed.groups[4].channels[0].name = QStringLiteral("Renamed");
        const qint64 records = recordBytesOf(*first.encode());
        LANSourceBrowser::Limits limits;
        limits.maxKeptBytes = records * 3 / 2;
        ManualLink link(limits);
        QVERIFY(link.connect());
        link.host.send(first);
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->groups.size(), 10,
                                  kDeadlineMs);
        link.host.sendRaw(lanFrame(*first.encode()) + lanFrame(*changed.encode()));
        QTRY_COMPARE_WITH_TIMEOUT(
            sessionOf(link.browser, link.key)->groups.value(4).channels.value(0).name,
            QStringLiteral("Renamed"), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(link.browser.snapshotsAwaitingMainThread(), 0, kDeadlineMs);
        QVERIFY(isConnected(link.browser, link.key));
        QVERIFY(!link.host.newestClosedByPeer());
        QCOMPARE(link.host.connectionCount(), 1);
        QVERIFY(link.browser.keptSnapshotBytes() <= limits.maxKeptBytes);
    }

    // What the links keep is counted as the heap holds the records, not as the bodies they
    // came from, which take several times less.
    void keptRecordsAreCountedAsTheHeapHoldsThem() {
#if defined(__SANITIZE_ADDRESS__) || defined(MURMELOT_THREAD_SANITIZER) || !defined(__GLIBC__)
        QSKIP("measures the system allocator's heap");
#endif
        const QByteArray body = *countedSnapshot(QStringLiteral("Host"), 4, 2500).encode();
        const qint64 before = heapInUse();
        const LANSharedSnapshot::GroupsReading reading = LANSharedSnapshot::decodeGroups(body, {});
        const qint64 held = heapInUse() - before;
        QVERIFY(reading.snapshot);
        QVERIFY2(held > 2 * body.size(), qPrintable(QString::number(held)));
        QVERIFY(LANSourceBrowser::recordBytes(reading.snapshot->groups) >= held);

        ManualLink link;
        QVERIFY(link.connect());
        link.host.sendRaw(lanFrame(body));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->groups.size(), 4, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(link.browser.snapshotsAwaitingMainThread(), 0, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(link.browser.keptSnapshotBytes() >= held, kDeadlineMs);
        // Once applied, the records shown are counted once.
        QTRY_VERIFY_WITH_TIMEOUT(link.browser.keptSnapshotBytes() < 2 * held, kDeadlineMs);
    }

    // A snapshot listing more groups or channels than the bounds is not read: its records
    // are never decoded (a body over a bound whose records are unreadable is refused for its
    // count), the host keeps its last groups, its link stays up, and one console line says
    // it for as long as the host keeps sending such.
    void snapshotsOverACountBoundAreNotRead_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("said");  // empty: read
        const auto counted = [](int groups, int channels) {
            return *countedSnapshot(QStringLiteral("Counted"), groups, channels).encode();
        };
        QTest::newRow("groups at the bound, channels at the bound") << counted(4, 2) << QString();
        QTest::newRow("a group's channels at the bound") << counted(2, 3) << QString();
        QTest::newRow("one group over") << counted(5, 1) << "5 groups (at most 4)";
        QTest::newRow("one channel of a group over")
            << counted(1, 4) << "a group of 4 channels (at most 3)";
        QTest::newRow("one channel over in all") << counted(3, 3) << "9 channels (at most 8)";
        QTest::newRow("over, with records that do not read")
            << QByteArray(R"({"kind":"full","hostName":"Counted","sentAt":1,)"
                          R"("removedGroupIds":[],"groups":[1,2,3,4,5]})")
            << "5 groups (at most 4)";
    }
    void snapshotsOverACountBoundAreNotRead() {
        QFETCH(QByteArray, body);
        QFETCH(QString, said);
        LANSourceBrowser::Limits limits;
        limits.counts = {4, 3, 8};
        ManualLink link(limits);
        ConsoleCapture console;
        QVERIFY(link.connect());
        link.host.send(LANTestHost::snapshot(QStringLiteral("Host"), {"First"}));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->hostName,
                                  QStringLiteral("Host"), kDeadlineMs);
        const QString line = QStringLiteral("LAN source 127.0.0.1:") +
                             QString::number(link.host.port()) +
                             QStringLiteral(" sent a snapshot of ");
        if (said.isEmpty()) {
            link.host.sendRaw(lanFrame(body));
            QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->hostName,
                                      QStringLiteral("Counted"), kDeadlineMs);
            QCOMPARE(sessionOf(link.browser, link.key)->groups,
                     LANSharedSnapshot::decode(body)->groups);
            QCOMPARE(console.count(line), 0);
            return;
        }
        link.host.sendRaw(lanFrame(body) + lanFrame(body));
        link.host.send(LANTestHost::snapshot(QStringLiteral("Marker"), {"Stage"}));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->hostName,
                                  QStringLiteral("Marker"), kDeadlineMs);
        QVERIFY(isConnected(link.browser, link.key));
        QCOMPARE(link.host.connectionCount(), 1);
        // Said when it began, and counted when a readable snapshot ended it.
        QCOMPARE(console.count(line + said), 2);
        QCOMPARE(console.count(QStringLiteral("(×2)")), 1);
    }

    // A found host is named on the console by the name it announces, which the peer chooses:
    // shown escaped and bounded, never played in the operator's terminal.
    void announcedNamesReachTheConsoleEscaped_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");  // a part of the console line
        QTest::newRow("escape sequences")
            << QStringLiteral("Stage\x1b[2J\x1b]0;owned\x07\r\n")
            << QStringLiteral("Stage\\e[2J\\e]0;owned\\x07\\r\\n sent a snapshot of ");
        QTest::newRow("bidi override")
            << QStringLiteral("Stage\u202Etxt.exe") << QStringLiteral("Stage\\u{202E}txt.exe sent");
        QTest::newRow("long") << QStringLiteral("Stage") + QString(2000, u'k')
                              << QStringLiteral("Stage") +
                                     QString(Console::kMaxOutsideTextChars - 5, u'k') +
                                     QStringLiteral("…(+");
    }
    void announcedNamesReachTheConsoleEscaped() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        LANTestHost host;
        FakeClock clock;
        FakeServiceRegistry registry;
        registry.publish(name, LANSourceBrowser::kServiceType, host.port());
        LANSourceBrowser::Limits limits;
        limits.counts = {4, 3, 8};
        LANSourceBrowser browser(registry, clock, limits);
        ConsoleCapture console;
        browser.startBrowsing();
        QVERIFY(host.waitForConnections(1));
        host.sendRaw(lanFrame(*countedSnapshot(QStringLiteral("Counted"), 5, 1).encode()));
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral(" sent a snapshot of ")),
                                 kDeadlineMs);
        QVERIFY2(console.contains(shown), qPrintable(console.lines().join(u'\n')));
        for (const QString& line : console.lines()) {
            QVERIFY2(!line.contains(QChar(0x1B)) && !line.contains(QChar(0x202E)) &&
                         !line.contains(u'\n'),
                     qPrintable(line.left(80)));
            QVERIFY2(line.size() < 2 * Console::kMaxOutsideTextChars, qPrintable(line.left(80)));
        }
    }

    // A link sorts and compares each snapshot with the last one it handed over: one that
    // changes nothing publishes nothing, and one that changes a group leaves the others the
    // very records the entry held.
    void aSnapshotAppliesOnlyWhatChanged() {
        ManualLink link;
        QVERIFY(link.connect());
        const LANSharedSnapshot first = countedSnapshot(QStringLiteral("Host"), 3, 2);
        link.host.send(first);
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->groups.size(), 3, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(link.browser, link.key), kDeadlineMs);
        const LANSourceBrowser::HostSession before = *sessionOf(link.browser, link.key);
        int changes = 0;
        QObject::connect(&link.browser, &LANSourceBrowser::hostSessionsChanged, &link.browser,
                         [&] { ++changes; });
        LANSharedSnapshot changed = first;
        changed.groups[1].channels[0].name = QStringLiteral("Renamed");
        // The same groups again (sent at another time, listed in another order), then one
        // renamed channel.
        LANSharedSnapshot reordered = first;
        std::reverse(reordered.groups.begin(), reordered.groups.end());
        reordered.sentAt = first.sentAt.addSecs(10);
        link.host.sendRaw(lanFrame(*first.encode()) + lanFrame(*reordered.encode()) +
                          lanFrame(*changed.encode()));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->groups[1].channels[0].name,
                                  QStringLiteral("Renamed"), kDeadlineMs);
        QCOMPARE(changes, 1);
        const LANSourceBrowser::HostSession after = *sessionOf(link.browser, link.key);
        QCOMPARE(after.groups, changed.groups);
        QVERIFY(after.groups[0].channels.isSharedWith(before.groups[0].channels));
        QVERIFY(after.groups[2].channels.isSharedWith(before.groups[2].channels));
        QVERIFY(!after.groups[1].channels.isSharedWith(before.groups[1].channels));

        // Sent again after a break: the link's coming back is published, the snapshot not.
        link.host.closeNewest();
        QTRY_VERIFY_WITH_TIMEOUT(!isConnected(link.browser, link.key), kDeadlineMs);
        link.clock.advance(1s);
        QVERIFY(link.host.waitForConnections(2));
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(link.browser, link.key), kDeadlineMs);
        changes = 0;
        link.host.send(changed);
        link.host.send(LANTestHost::snapshot(QStringLiteral("Marker"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(sessionOf(link.browser, link.key)->hostName,
                                  QStringLiteral("Marker"), kDeadlineMs);
        QCOMPARE(changes, 1);
    }

    // Large snapshots, replaced one after another and then withdrawn, leave no free memory
    // with the process: the allocator would keep the pages of their decoded records for
    // reuse otherwise.
    //
    // Measured in a run of this program of its own, where nothing else of the test's has
    // come and gone, and whose allocator gives memory back only when asked (one heap for
    // every thread, no buffer below 32 MiB mapped apart, no trimming of its own on free):
    // the memory the process holds then falls only by what the browser hands back. That fall
    // is weighed against the records the browser counts itself, not against what the process
    // held before, which is the allocator's business.
    void largeSnapshotsGiveTheirMemoryBack() {
#if defined(__SANITIZE_ADDRESS__) || defined(MURMELOT_THREAD_SANITIZER) || !defined(__GLIBC__)
        QSKIP("measures the system allocator's pages");
#endif
        if (!qEnvironmentVariableIsSet(kMemoryRun)) {
            QProcess run;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(kMemoryRun), QStringLiteral("1"));
            QStringList tunables = environment.value(QStringLiteral("GLIBC_TUNABLES"))
                                       .split(QLatin1Char(':'), Qt::SkipEmptyParts);
            tunables << QStringLiteral("glibc.malloc.arena_max=1")
                     << QStringLiteral("glibc.malloc.mmap_threshold=%1").arg(32 * kMiB)
                     << QStringLiteral("glibc.malloc.trim_threshold=%1").arg(1024 * kMiB);
            environment.insert(QStringLiteral("GLIBC_TUNABLES"), tunables.join(QLatin1Char(':')));
            run.setProcessEnvironment(environment);
            run.setProcessChannelMode(QProcess::MergedChannels);
            run.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("largeSnapshotsGiveTheirMemoryBack")});
            QVERIFY(run.waitForStarted(kDeadlineMs));
            const bool finished = run.waitForFinished(kMemoryRunDeadlineMs);
            const QString output = QString::fromLocal8Bit(run.readAll());
            QVERIFY2(finished, qPrintable(output));
            QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                     qPrintable(output));
            return;
        }
        // Pages of 4 KiB only: a huge page is held whole while any of it is in use.
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        constexpr int kRounds = 4;
        constexpr int kGroups = 10;
        constexpr int kChannels = 9000;
        QList<QByteArray> frames;
        for (int round = 0; round < kRounds; ++round) {
            // Channels of other names each round: no record is the previous round's.
            LANSharedSnapshot snapshot =
                countedSnapshot(QStringLiteral("Round %1").arg(round), kGroups, kChannels);
            for (LANSharedGroup& group : snapshot.groups) {
                for (LANSharedChannel& channel : group.channels)
                    channel.name += QStringLiteral(" of round %1").arg(round);
            }
            frames.append(lanFrame(*snapshot.encode()));
        }

        LANTestHost host;
        FakeClock clock;
        FakeServiceRegistry registry;
        LANSourceBrowser browser(registry, clock);
        const QString key = manualKey(host.port());
        browser.addManualEndpoint(QStringLiteral("127.0.0.1"), host.port());
        QVERIFY(host.waitForConnections(1));
        for (int round = 0; round < kRounds; ++round) {
            host.sendRaw(frames[round]);
            QTRY_COMPARE_WITH_TIMEOUT(sessionOf(browser, key)->hostName,
                                      QStringLiteral("Round %1").arg(round), kDeadlineMs);
        }
        // The records are there: the last round's every channel, counted as the heap holds
        // them.
        QTRY_COMPARE_WITH_TIMEOUT(browser.snapshotsAwaitingMainThread(), 0, kDeadlineMs);
        qsizetype channels = 0;
        {
            // Let go of before the browser lets go of its records.
            const QList<LANSourceBrowser::HostSession> sessions = browser.hostSessions();
            for (const LANSharedGroup& group : sessions.constFirst().groups)
                channels += group.channels.size();
        }
        QCOMPARE(channels, qsizetype(kGroups * kChannels));
        const qint64 records = browser.keptSnapshotBytes();
        QVERIFY2(records > 10 * kMiB, qPrintable(QString::number(records)));
        const qint64 heldWithRecords = heldBytes();

        browser.stop();
        QTRY_VERIFY_WITH_TIMEOUT(host.newestClosedByPeer(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(browser.keptSnapshotBytes(), qint64(0), kDeadlineMs);
        QVERIFY(browser.hostSessions().isEmpty());
        // Given back: at least half of what the records were counted as (the count errs
        // high), once the browser's queue has freed them.
        qint64 givenBack = 0;
        const bool gaveBack = QTest::qWaitFor(
            [&] {
                givenBack = heldWithRecords - heldBytes();
                return givenBack >= records / 2;
            },
            kDeadlineMs);
        QVERIFY2(gaveBack, qPrintable(QStringLiteral("%1 bytes given back of %2 held by records")
                                          .arg(givenBack)
                                          .arg(records)));
    }

    void destroyedBrowserClosesItsLinks() {
        LANTestHost host;
        FakeClock clock;
        FakeServiceRegistry registry;
        auto browser = std::make_unique<LANSourceBrowser>(registry, clock);
        browser->startBrowsing();
        browser->addManualEndpoint(QStringLiteral("127.0.0.1"), host.port());
        QVERIFY(host.waitForConnections(1));
        QTRY_COMPARE_WITH_TIMEOUT(registry.activeBrowses(LANSourceBrowser::kServiceType), 1,
                                  kDeadlineMs);
        browser.reset();
        QTRY_VERIFY_WITH_TIMEOUT(host.newestClosedByPeer(), kDeadlineMs);
        QCOMPARE(clock.activeTimers(), 0);
        QCOMPARE(registry.activeBrowses(LANSourceBrowser::kServiceType), 0);
    }
};

QTEST_GUILESS_MAIN(TestLanSourceBrowser)
#include "tst_lan_source_browser.moc"
