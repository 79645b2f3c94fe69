/*
 * Runs the share service against real loopback sockets and checks both what a plug-in receives and
 * what the main thread sees in properties and callbacks. Typically a test builds a Rig, calls
 * start(), connects plug-ins, sends frames and compares replies, recorded packets and closed
 * connections. Packets are recorded on the link's queue, while counts and closes reach the main
 * thread as queued tasks, so such checks run the event loop through QTRY macros or qWaitFor. A
 * plug-in's roundTrip() is the barrier: after it, whatever that connection sent earlier has been
 * handled. Deadlines follow a fake clock that tests advance; the 20-second limits are real time.
 */
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "descriptor_shortage.h"
#include "fake_clock.h"
#include "fake_service_registry.h"
#include "loopback_crowd.h"
#include "model/standard_colors.h"
#include "network/listening_socket.h"
#include "network/network_defaults.h"
#include "network/wendrel_share_service.h"
#include "platform/computer_name_source.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "settings_test_folder.h"
#include "wendrel_test_plugin.h"

namespace {

// The setting keys and the service type are written out here, so a change to one of them in the
// program shows up as a failing test.
const QString kEnabled = QStringLiteral("Murmelot.wendrel.enabled");
const QString kPort = QStringLiteral("Murmelot.wendrel.port");
const QString kName = QStringLiteral("Murmelot.wendrel.broadcastName");
const QString kType = QStringLiteral("_mlwendrel._tcp");
// Given without braces and in upper case, the form in which uuidString() puts ids into the answers
// that the tests compare.
const QUuid kChannelA = QUuid::fromString(QStringLiteral("6F1C2B7E-9A43-4D0B-8E25-3C1F7A9D0B11"));
const QUuid kChannelB = QUuid::fromString(QStringLiteral("0B3E5D21-77AF-4C19-9E60-A4D2F1C38E07"));

// Keeps the advertised name independent of the machine that runs the tests. The two names differ,
// so a test expecting "Studio-Mac" would notice if the host name were used instead.
class FixedNames : public ComputerNameSource {
public:
    std::optional<QString> computerName() const override { return QStringLiteral("Studio Mac"); }
    QString processHostName() const override { return QStringLiteral("studio"); }
};

// The flag has three states, and just `true` offers the channel to plug-ins; both `false` and an
// unset flag keep it out of the list, as the tests with Alpha and Beta rely on.
Channel channel(const QUuid& id, const QString& name, std::optional<bool> wendrel) {
    Channel c;
    c.id = id;
    c.name = name;
    c.wendrelEnabled = wendrel;
    return c;
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Wraps the error with the program's own writer. The exact bytes of frames and error texts are
// checked in tst_wendrel_protocol.cpp, so here it is enough that the right error is sent.
QByteArray errorFrame(const WendrelErrorMessage& error) {
    return writeWendrelFrame(WendrelFrameType::error, error.toJson());
}

// One link on 127.0.0.1 with its own settings, fake registry and fake clock; it records what
// its callbacks receive. Unless told otherwise it listens on ports the system picks.
struct Rig {
    SettingsTestFolder folder;
    SettingsStore store{folder.freshPath()};
    FakeServiceRegistry registry;
    FakeClock clock;
    FixedNames names;
    // A pointer, because the service is built in the constructor's body after the defaults are
    // registered, and because the destructor has to end it before the other members go.
    std::unique_ptr<WendrelShareService> service;
    QList<WendrelConnectionId> closed;  // main thread only

    // Packets arrive on the link's queue, closes on the main thread.
    QList<WendrelOpusPacket> packets() const {
        // Returns a copy made under the lock, so a caller can walk through it while the queue goes
        // on recording. Two calls in a row may therefore return lists of different length while
        // audio streams.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    // "packet <connection>" and "closed <connection>" in order.
    QStringList events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    // With `anyFreePort` false the link binds the port from the settings, which
    // aTakenPortFailsAtOnce() needs.
    explicit Rig(WendrelShareService::Limits limits = {}, bool anyFreePort = true) {
        registerNetworkDefaults(store);
        // The one registry is passed in twice, so the advertisements and the permission probe can
        // both be looked up in the same place.
        service = std::make_unique<WendrelShareService>(
            WendrelShareService::Dependencies{&store, &registry, &registry, &names, &clock,
                                              QHostAddress::LocalHost, limits, anyFreePort});
        // Both lists are changed under one lock, so a reader never finds a packet in one and not
        // yet in the other.
        service->setOnOpusPacket([this](const WendrelOpusPacket& packet) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.append(packet);
            m_events << QStringLiteral("packet %1").arg(packet.connectionId);
        });
        // `closed` needs no lock because this callback and the tests that read it run on the main
        // thread. The event list does, since packets are added to it from the link's queue.
        service->onConnectionClosed = [this](WendrelConnectionId id) {
            closed.append(id);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events << QStringLiteral("closed %1").arg(id);
        };
    }

    // The link goes first: its queue may still be handing a packet to the recording.
    ~Rig() { service.reset(); }

    // Where the listener is now; a restart may have moved it.
    quint16 port() const { return service->listeningPort().value_or(0); }

    // Turns the link on and waits for it to listen.
    bool start(const QString& wish = QString()) {
        store.setValue(kEnabled, true);
        // The name is stored even when it is empty. An empty name makes the link fall back to the
        // computer name, so a plain start() advertises "Studio-Mac".
        store.setValue(kName, wish);
        service->applySettings();
        // No wait is needed: applySettings() has brought the listener up, or failed to, by the
        // time it returns.
        return service->isListening();
    }

    // Returns a plug-in that the main thread already counts, so connectionIds() holds it, or null
    // if connecting or counting fails; callers have to check. It waits for the count to grow,
    // which does not happen when a newcomer takes over another's slot. Tests with all slots held
    // therefore connect their newcomer by hand.
    std::unique_ptr<WendrelTestPlugin> plugin() {
        auto plugin = std::make_unique<WendrelTestPlugin>();
        const int before = service->connectedClientCount();
        if (!plugin->connectTo(port()))
            return nullptr;
        // Accepted once the service counts it.
        if (!QTest::qWaitFor([&] { return service->connectedClientCount() > before; }, 20000))
            return nullptr;
        return plugin;
    }

private:
    // These members are declared after `service` and would by default be destroyed before it. The
    // reset in the destructor matters for that reason: without it, the queue could still be
    // recording into a list that is gone.
    mutable std::mutex m_mutex;
    QList<WendrelOpusPacket> m_packets;
    QStringList m_events;
};

// A plug-in on a thread of its own that selects `channel` and then sends Opus frames as fast
// as the link takes them, until the link closes the connection or the plug-in goes.
class StreamingPlugIn {
public:
    StreamingPlugIn(quint16 port, const QUuid& channel) {
        // Opened before the thread starts, so that both the thread and the destructor can use the
        // descriptor without further locking.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        m_thread = std::thread([this, port, channel] { run(port, channel); });
    }
    ~StreamingPlugIn() {
        // Ends the loop between two sends. A thread blocked inside send() does not look at the
        // flag, which is why the shutdown has to follow.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);  // ends a send that waits for room
        // The descriptor is closed after the join. Closed earlier, its number could be given to
        // another socket while the thread still sends on it.
        m_thread.join();
        ::close(m_fd);
    }
    // Not copyable, because the running thread holds `this` and a copy would close the same
    // descriptor a second time.
    StreamingPlugIn(const StreamingPlugIn&) = delete;
    StreamingPlugIn& operator=(const StreamingPlugIn&) = delete;

private:
    void run(quint16 port, const QUuid& channel) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        // The selection is first in the buffer, so the link handles it before the first packet of
        // the stream.
        QByteArray bytes = writeWendrelFrame(
            WendrelFrameType::selectChannel,
            QStringLiteral(R"({"channelId":"%1"})").arg(uuidString(channel)).toUtf8());
        // Gathers frames into batches of at least 4096 bytes, so that one send carries many
        // packets. A frame is 18 bytes here (5 of framing, 12 of header, 1 of data), so a batch
        // after the first holds 228 of them, 4104 bytes.
        for (quint32 sequence = 0; !m_stop; ++sequence) {
            WendrelOpusHeader header;
            header.sequence = sequence;
            bytes += writeWendrelFrame(WendrelFrameType::opus, header.toBytes(QByteArray("\xfc")));
            if (bytes.size() < 4096)
                continue;
            // MSG_NOSIGNAL turns a write to a closed connection into an error; the signal sent
            // otherwise would end the test process. A failed or partial send ends the stream,
            // which is the normal way out once the link has closed the connection.
            if (::send(m_fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) !=
                bytes.size())
                return;
            bytes.clear();
        }
    }

    int m_fd = -1;
    // Atomic because the destructor sets it on one thread while run() reads it on another.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

// There is no init() or cleanup(): each slot makes what it needs. A failed check returns from the
// slot at once, and the Rig's destructor then ends the link.
class TestWendrelShareService : public QObject {
    Q_OBJECT

private slots:
    void registersTheSixDefaults() {
        // The settings file is new, so the values below can come from the registration alone.
        SettingsTestFolder folder;
        SettingsStore store(folder.freshPath());
        registerNetworkDefaults(store);
        QCOMPARE(store.boolValue("Murmelot.lanSharing.enabled"), std::optional<bool>(true));
        QCOMPARE(store.integerValue("Murmelot.lanSharing.port"), std::optional<qint64>(38383));
        QCOMPARE(store.stringValue("Murmelot.lanSharing.broadcastName"),
                 std::optional<QString>(QString()));
        QCOMPARE(store.boolValue(kEnabled), std::optional<bool>(false));
        QCOMPARE(store.integerValue(kPort), std::optional<qint64>(38384));
        QCOMPARE(store.stringValue(kName), std::optional<QString>(QString()));
        // Registered defaults are not written to the file.
        QVERIFY(SettingsTestFolder::valuesInFile(store.filePath()).isEmpty());
    }

    void readsItsSettings_data() {
        QTest::addColumn<QVariant>("enabled");  // invalid: nothing stored
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("activePort");
        QTest::newRow("registered defaults") << QVariant() << QVariant() << false << 0;
        // Just a stored boolean switches the link on; the text "true" and the number 1 leave it
        // off.
        QTest::newRow("true as text") << QVariant("true") << QVariant() << false << 0;
        QTest::newRow("the number 1") << QVariant(qint64(1)) << QVariant() << false << 0;
        // A port outside 1 to 65535, or one stored as text, is replaced by the default 38384,
        // while the link still goes on. The rows for 1 and 65535 show that both limits are
        // themselves accepted.
        QTest::newRow("port 0") << QVariant(true) << QVariant(qint64(0)) << true << 38384;
        QTest::newRow("port -1") << QVariant(true) << QVariant(qint64(-1)) << true << 38384;
        QTest::newRow("port 65536") << QVariant(true) << QVariant(qint64(65536)) << true << 38384;
        QTest::newRow("port as text") << QVariant(true) << QVariant("4000") << true << 38384;
        QTest::newRow("port 1") << QVariant(true) << QVariant(qint64(1)) << true << 1;
        QTest::newRow("port 65535") << QVariant(true) << QVariant(qint64(65535)) << true << 65535;
    }
    void readsItsSettings() {
        QFETCH(QVariant, enabled);
        QFETCH(QVariant, port);
        QFETCH(bool, on);
        QFETCH(int, activePort);
        Rig rig;
        if (enabled.isValid())
            rig.store.setValue(kEnabled, enabled);
        if (port.isValid())
            rig.store.setValue(kPort, port);
        rig.service->applySettings();
        // activePort() is the port the settings ask for, not the one that is bound; that is
        // listeningPort(). The Rig lets the system pick the bound port, so the row for port 1
        // needs no special rights.
        QCOMPARE(rig.service->activePort().has_value(), on);
        QCOMPARE(int(rig.service->activePort().value_or(0)), activePort);
        // Off: no listener, no advertisement, no probe.
        QCOMPARE(rig.registry.browsesStarted(kType), on ? 1 : 0);
        if (!on) {
            QVERIFY(!rig.service->isListening());
            QVERIFY(rig.registry.publishedNames(kType).isEmpty());
        }
    }

    void advertisesUnderTheBroadcastName() {
        Rig rig;
        // Nothing has been applied yet, so this is the computer name with its space. Once the link
        // runs under "Stage Left", the label has a hyphen in place of the space.
        QCOMPARE(rig.service->broadcastLabel(), QStringLiteral("Studio Mac"));
        QVERIFY(rig.start(QStringLiteral("Stage Left")));
        QCOMPARE(rig.service->broadcastLabel(), QStringLiteral("Stage-Left"));
        // The advertisement appears some time after start() has returned, so it has to be waited
        // for, as does its removal after stop().
        QTRY_COMPARE_WITH_TIMEOUT(rig.registry.publishedNames(kType), QStringList{"Stage-Left"},
                                  20000);
        // The port advertised must be the one really bound, or plug-ins would connect to the wrong
        // place when the system has picked it.
        QCOMPARE(rig.registry.publishedPort("Stage-Left", kType),
                 std::optional<quint16>(rig.port()));
        rig.service->stop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.registry.publishedNames(kType).isEmpty(), 20000);
        QVERIFY(!rig.service->isListening());
    }

    // Bytes a plug-in sends and the bytes it gets back, exactly; `closes`: the link ends
    // the connection after them.
    void answersFramesByteForByte_data() {
        QTest::addColumn<QList<QByteArray>>("sent");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("packets");
        const QByteArray pong = hex("0000000121");
        const QByteArray badLength = errorFrame(WendrelErrorMessage::badLength());
        QTest::newRow("smallest ping")
            << QList<QByteArray>{hex("0000000120")} << pong << false << 0;
        QTest::newRow("ping with payload gets an empty pong")
            << QList<QByteArray>{hex("0000000420010203")} << pong << false << 0;
        QTest::newRow("length 0, then a fifth byte")
            << QList<QByteArray>{hex("00000000"), hex("20")} << badLength << true << 0;
        // The bytes after the bad length are a valid ping. If it were handled, a pong would follow
        // the error in the answer.
        QTest::newRow("a valid frame behind a bad length is not handled")
            << QList<QByteArray>{hex("00000000200000000120")} << badLength << true << 0;
        QTest::newRow("length 0x800001")
            << QList<QByteArray>{hex("0080000120")} << badLength << true << 0;
        // An unknown type costs the plug-in an error but not its connection: the ping right behind
        // it is still answered.
        QTest::newRow("type 0, then the next frame")
            << QList<QByteArray>{hex("00000001000000000120")}
            << errorFrame(WendrelErrorMessage::unknownType(0)) + pong << false << 0;
        QTest::newRow("type 200") << QList<QByteArray>{hex("00000001c8")}
                                  << errorFrame(WendrelErrorMessage::unknownType(200)) << false
                                  << 0;
        QTest::newRow("two frames and three bytes of a third")
            << QList<QByteArray>{hex("00000001200000000120000000"), hex("0120")}
            << pong + pong + pong << false << 0;
        // Types 2, 3, 5, 31 and 33 are the ones the link itself sends. Coming from a plug-in they
        // are known types, so they bring neither an unknown_type error nor a reply.
        QTest::newRow("host-to-plug-in types are ignored")
            << QList<QByteArray>{hex("0000000102"), hex("00000003037b7d"), hex("0000000105"),
                                 hex("000000011f"), hex("0000000121")}
            << QByteArray() << false << 0;
        // The length 0x0c is 12: the type byte and 11 payload bytes, one short of a header. The
        // next row has 0x0d, a full header with no Opus data, and that is handed on as a packet.
        QTest::newRow("opus of 11 bytes")
            << QList<QByteArray>{hex("0000000c100000bb8000010000000000")}
            << errorFrame(WendrelErrorMessage::badOpus()) << false << 0;
        QTest::newRow("opus of 12 bytes")
            << QList<QByteArray>{hex("0000000d10000000000000000000000000")} << QByteArray() << false
            << 1;
        QTest::newRow("hello without payload")
            << QList<QByteArray>{hex("0000000101")} << errorFrame(WendrelErrorMessage::badHello())
            << false << 0;
        // 0x5b is a lone "[", which does not parse as a JSON object.
        QTest::newRow("select that is no object")
            << QList<QByteArray>{hex("00000002045b")}
            << errorFrame(WendrelErrorMessage::badSelect()) << false << 0;
    }
    void answersFramesByteForByte() {
        QFETCH(QList<QByteArray>, sent);
        QFETCH(QByteArray, answer);
        QFETCH(bool, closes);
        QFETCH(int, packets);
        Rig rig;
        QVERIFY(rig.start());
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        // Taken while the connection is open, because the service no longer lists it once it has
        // closed.
        const WendrelConnectionId id = rig.service->connectionIds().constFirst();
        for (const QByteArray& chunk : sent) {
            plugin->sendRaw(chunk);
            // Pushes each chunk out before the next is queued, so that the chunks leave as
            // separate writes and a frame really is split between them.
            plugin->socket().waitForBytesWritten(1000);
        }
        if (closes) {
            // A connection about to be closed cannot make a round trip, so here its end is the
            // barrier: by then the whole answer has arrived.
            QVERIFY(plugin->waitForDisconnected());
            QTRY_COMPARE_WITH_TIMEOUT(rig.closed, QList<WendrelConnectionId>{id}, 20000);
            QCOMPARE(rig.service->connectedClientCount(), 0);
        } else {
            // The round trip's own pong does not end up in `received`; otherwise the rows with an
            // empty answer could not pass.
            QVERIFY(plugin->roundTrip());
            QVERIFY(plugin->isConnected());
        }
        QCOMPARE(plugin->received.toHex(), answer.toHex());
        // No wait is needed: frames are handled in order, so the packet had been recorded before
        // the link answered the later ping or closed the connection.
        QCOMPARE(rig.packets().size(), packets);
        if (packets > 0)
            QVERIFY(rig.packets().first().opusData.isEmpty());
    }

    // The replies to what one read brings go out together, in one packet: each write of
    // the link's sockets leaves at once, so a write per reply would send a packet per reply,
    // one for each of a flood of pings.
    void repliesToOneReadLeaveTogether_data() {
        QTest::addColumn<QByteArray>("sent");  // in one write, so that the link reads it whole
        QTest::addColumn<QList<int>>("answers");
        const auto frame = [](WendrelFrameType type, const QByteArray& payload = {}) {
            return writeWendrelFrame(type, payload);
        };
        const QByteArray hello =
            frame(WendrelFrameType::hello,
                  WendrelHello{1, QStringLiteral("Desk"), QStringLiteral("sender")}.toJson());
        const QByteArray select =
            frame(WendrelFrameType::selectChannel,
                  QStringLiteral(R"({"channelId":"%1"})").arg(uuidString(kChannelA)).toUtf8());
        const int helloAck = int(WendrelFrameType::helloAck);
        const int list = int(WendrelFrameType::channelList);
        const int selectAck = int(WendrelFrameType::selectAck);
        const int pong = int(WendrelFrameType::pong);
        const int error = int(WendrelFrameType::error);
        QTest::newRow("a hello: its answer and the channel list")
            << hello << QList<int>{helloAck, list};
        QTest::newRow("forty pings")
            << frame(WendrelFrameType::ping).repeated(40) << QList<int>(40, pong);
        // The answers must also keep the order of the frames: the two for the hello, then the one
        // for the select, then the pongs.
        QTest::newRow("a hello, a select and twenty pings")
            << hello + select + frame(WendrelFrameType::ping).repeated(20)
            << QList<int>{helloAck, list, selectAck} + QList<int>(20, pong);
        QTest::newRow("an unknown type and a ping")
            << hex("0000000100") + frame(WendrelFrameType::ping) << QList<int>{error, pong};
    }
    void repliesToOneReadLeaveTogether() {
        QFETCH(QByteArray, sent);
        QFETCH(QList<int>, answers);
        Rig rig;
        QVERIFY(rig.start());
        // Done before the plug-in connects, because an update goes to every open connection. Later
        // on it would bring one more frame and one more packet than the row expects.
        rig.service->updateChannels({channel(kChannelA, "Alpha", true)});
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        // Asks the kernel how many segments carrying data this socket has received. Bare
        // acknowledgements are not counted, so the link's acknowledgement of the request does not
        // disturb the result.
        const auto packetsIn = [&plugin] {
            tcp_info info{};
            socklen_t length = sizeof info;
            ::getsockopt(int(plugin->socket().socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info,
                         &length);
            return info.tcpi_data_segs_in;
        };
        const quint32 before = packetsIn();
        plugin->sendRaw(sent);
        QVERIFY(plugin->waitForFrames(answers.size()));
        QList<int> types;
        for (const WendrelTestPlugin::Frame& answer : std::as_const(plugin->frames))
            types << answer.type;
        QCOMPARE(types, answers);
        // One segment for all the answers: forty empty pongs, for instance, are 40 times 5 bytes,
        // 200 bytes in a single packet.
        QCOMPARE(packetsIn() - before, quint32(1));
    }

    void readsTheLargestFrame() {
        Rig rig;
        QVERIFY(rig.start());
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        // A ping with the largest length, 0x800000: the type byte and 8,388,607 payload bytes. Its
        // pong shows that the link took the frame whole.
        QByteArray frame = hex("0080000020");
        frame.append(QByteArray(0x800000 - 1, '\x01'));
        plugin->sendRaw(frame);
        QVERIFY(plugin->waitForFrames(1));
        QCOMPARE(plugin->frames.first().type, int(WendrelFrameType::pong));
        QVERIFY(plugin->isConnected());
    }

    // What a plug-in says and the link's answers, as "<type> <json>" lines.
    void greetsAndSelects_data() {
        QTest::addColumn<QList<QByteArray>>("hellos");  // hello payloads, then the selects
        QTest::addColumn<QList<QByteArray>>("selects");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("selected");  // afterwards; empty: none
        const QString a = uuidString(kChannelA);
        const QString b = uuidString(kChannelB);
        QTest::newRow("hello without role")
            << QList<QByteArray>{R"({"protocolVersion":1,"clientName":"P"})"} << QList<QByteArray>{}
            << QStringList{R"(31 {"code":"bad_hello","message":"Malformed hello"})"} << "";
        // A wrong version does not end the connection: the same plug-in may greet again with
        // version 1 and then gets the normal answer. "3 channels A" is this test's short form of a
        // channel list, put together in greetsAndSelects().
        QTest::newRow("version 2, then version 1")
            << QList<QByteArray>{R"({"protocolVersion":2,"clientName":"P","role":"r"})",
                                 R"({"protocolVersion":1,"clientName":"P","role":"r"})"}
            << QList<QByteArray>{}
            << QStringList{R"(31 {"code":"version_mismatch","message":"Server expects protocolVersion 1"})",
                           R"(2 {"hostName":"Stage-Left","protocolVersion":1})", "3 channels A"}
            << "";
        // Clearing succeeds even though nothing was selected, and the answer then carries no
        // channel id.
        QTest::newRow("select {} clears") << QList<QByteArray>{} << QList<QByteArray>{"{}"}
                                          << QStringList{R"(5 {"ok":true})"} << "";
        QTest::newRow("lowercase is acked uppercase")
            << QList<QByteArray>{}
            << QList<QByteArray>{QStringLiteral(R"({"channelId":"%1"})").arg(a.toLower()).toUtf8()}
            << QStringList{QStringLiteral(R"(5 {"channelId":"%1","ok":true})").arg(a)} << a;
        // Beta is not offered, so selecting it fails and Alpha stays selected. A refused id comes
        // back exactly as it was sent, here in lower case, whereas an accepted one is answered in
        // upper case.
        QTest::newRow("a channel not offered keeps the old selection")
            << QList<QByteArray>{}
            << QList<QByteArray>{QStringLiteral(R"({"channelId":"%1"})").arg(a).toUtf8(),
                                 QStringLiteral(R"({"channelId":"%1"})").arg(b.toLower()).toUtf8()}
            << QStringList{QStringLiteral(R"(5 {"channelId":"%1","ok":true})").arg(a),
                           QStringLiteral(R"(5 {"channelId":"%1","ok":false})").arg(b.toLower())}
            << a;
        // Any text is a well-formed request, so this one is refused with `ok` false. A number
        // instead of text is malformed and gets an error frame, as the last row shows.
        QTest::newRow("no UUID") << QList<QByteArray>{}
                                 << QList<QByteArray>{R"({"channelId":"{abc}"})"}
                                 << QStringList{R"(5 {"channelId":"{abc}","ok":false})"} << "";
        QTest::newRow("null clears a selection")
            << QList<QByteArray>{}
            << QList<QByteArray>{QStringLiteral(R"({"channelId":"%1"})").arg(a).toUtf8(),
                                 R"({"channelId":null})"}
            << QStringList{QStringLiteral(R"(5 {"channelId":"%1","ok":true})").arg(a),
                           R"(5 {"ok":true})"}
            << "";
        QTest::newRow("a number is malformed")
            << QList<QByteArray>{} << QList<QByteArray>{R"({"channelId":7})"}
            << QStringList{R"(31 {"code":"bad_select","message":"Malformed selectChannel"})"} << "";
    }
    void greetsAndSelects() {
        QFETCH(QList<QByteArray>, hellos);
        QFETCH(QList<QByteArray>, selects);
        QFETCH(QStringList, answers);
        QFETCH(QString, selected);
        Rig rig;
        QVERIFY(rig.start(QStringLiteral("Stage Left")));
        // Set before the plug-in connects, so the one channel list it sees is the one that answers
        // its hello. Beta's flag is unset, which keeps it out of that list.
        rig.service->updateChannels(
            {channel(kChannelA, "Alpha", true), channel(kChannelB, "Beta", std::nullopt)});
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        for (const QByteArray& hello : hellos)
            plugin->sendFrame(WendrelFrameType::hello, hello);
        for (const QByteArray& select : selects)
            plugin->sendFrame(WendrelFrameType::selectChannel, select);
        // When this returns, the answers to all the frames sent above are in, and the selection
        // can be read from the service as well.
        QVERIFY(plugin->roundTrip());
        QStringList seen;
        for (const WendrelTestPlugin::Frame& frame : plugin->frames) {
            if (frame.type == int(WendrelFrameType::channelList)) {
                const auto list = WendrelChannelList::fromJson(frame.payload);
                QVERIFY(list);
                QStringList names;
                // Each name is cut to its first letter, so a list with just Alpha reads "A". The
                // check on the id fails first if another channel slips in.
                for (const WendrelChannelDTO& dto : list->channels) {
                    QCOMPARE(dto.id, uuidString(kChannelA));
                    names << dto.name.left(1);
                }
                seen << QStringLiteral("3 channels ") + names.join(',');
            } else {
                seen << QStringLiteral("%1 %2")
                            .arg(frame.type)
                            .arg(QString::fromUtf8(frame.payload));
            }
        }
        QCOMPARE(seen, answers);
        const auto id = rig.service->connectionIds().constFirst();
        // With no selection this compares a null string with the row's empty one, which QString
        // treats as equal.
        QCOMPARE(rig.service->selectedChannel(id) ? uuidString(*rig.service->selectedChannel(id))
                                                  : QString(),
                 selected);
    }

    // No channels have been handed to the service yet. A hello is still followed by a list, an
    // empty one, so a plug-in can count on getting two frames.
    void greetsBeforeAnyListWithAnEmptyOne() {
        Rig rig;
        QVERIFY(rig.start());
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        plugin->sendHello();
        QVERIFY(plugin->waitForFrames(2));
        QCOMPARE(plugin->frames[0].type, int(WendrelFrameType::helloAck));
        QCOMPARE(plugin->frames[0].json()["hostName"].toString(), QStringLiteral("Studio-Mac"));
        QCOMPARE(plugin->frames[1].type, int(WendrelFrameType::channelList));
        QCOMPARE(plugin->frames[1].payload, QByteArray(R"({"channels":[]})"));
    }

    // A plug-in that sends nothing more after its hello, or nothing at all, gets every new
    // channel list as it is made: nothing it sent last is waited for.
    void aPlugInThatSendsNothingGetsEveryNewList() {
        Rig rig;
        QVERIFY(rig.start());
        // The two plug-ins differ in what they have received before the first update: two frames
        // after the hello, and none for the one that stays silent.
        auto greeted = rig.plugin();
        auto silent = rig.plugin();
        QVERIFY(greeted && silent);
        greeted->sendHello();
        QVERIFY(greeted->waitForFrames(2));
        // Built with the service's own channelDTO(), so the colours it fills in are part of the
        // expected bytes.
        const QByteArray alpha =
            WendrelChannelList{{WendrelShareService::channelDTO(channel(kChannelA, "Alpha", true))}}
                .toJson();
        rig.service->updateChannels({channel(kChannelA, "Alpha", true)});
        // Waits without sending. A roundTrip() would give the link something to read and could
        // push out a list that was being held back, which is the very thing to be ruled out.
        QVERIFY(greeted->waitForFrames(3));
        QVERIFY(silent->waitForFrames(1));
        rig.service->updateChannels({});
        QVERIFY(greeted->waitForFrames(4));
        QVERIFY(silent->waitForFrames(2));
        // `first` is the number of frames the plug-in had before the updates, and so the index of
        // the first list: 2 after a hello, 0 without one.
        for (const auto& [plugin, first] :
             {std::pair{greeted.get(), 2}, std::pair{silent.get(), 0}}) {
            QCOMPARE(plugin->frames.size(), first + 2);
            QCOMPARE(plugin->frames[first].type, int(WendrelFrameType::channelList));
            QCOMPARE(plugin->frames[first].payload, alpha);
            QCOMPARE(plugin->frames[first + 1].type, int(WendrelFrameType::channelList));
            QCOMPARE(plugin->frames[first + 1].payload, QByteArray(R"({"channels":[]})"));
        }
    }

    void offersChannelsWithReadableColours_data() {
        QTest::addColumn<QList<double>>("custom");  // empty: none
        QTest::addColumn<bool>("customUsed");
        QTest::newRow("all three") << QList<double>{0.1, 0.2, 0.3} << true;
        QTest::newRow("none") << QList<double>{} << false;
        // A custom colour counts when all three parts are there; with one missing, the channel's
        // standard colour is used and the two given parts are ignored.
        QTest::newRow("two of three") << QList<double>{0.1, 0.2} << false;
        // JSON can express neither NaN nor infinity, so such a colour would make the list
        // unreadable for the plug-in. The standard colour is sent in its place.
        QTest::newRow("not a number") << QList<double>{0.1, std::nan(""), 0.3} << false;
        QTest::newRow("infinite") << QList<double>{INFINITY, 0.2, 0.3} << false;
    }
    void offersChannelsWithReadableColours() {
        QFETCH(QList<double>, custom);
        QFETCH(bool, customUsed);
        Channel c = channel(kChannelA, "Alpha", true);
        c.color = ChannelColor::teal;
        // Set but empty, which must reach the plug-in as an empty text and not as a missing one.
        c.abbreviation = QString();
        // Sets as many parts as the row gives, in the order red, green, blue, and leaves the
        // others unset.
        if (custom.size() > 0)
            c.customColorRed = custom[0];
        if (custom.size() > 1)
            c.customColorGreen = custom[1];
        if (custom.size() > 2)
            c.customColorBlue = custom[2];
        Rig rig;
        QVERIFY(rig.start());
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        rig.service->updateChannels({c});
        QVERIFY(plugin->waitForFrames(1));
        // The plug-in can read the list it is sent.
        const auto list = WendrelChannelList::fromJson(plugin->frames[0].payload);
        QVERIFY2(list, plugin->frames[0].payload.constData());
        QCOMPARE(list->channels.size(), 1);
        const WendrelChannelDTO& dto = list->channels.first();
        QCOMPARE(dto.abbreviation, std::optional<QString>(QString()));
        if (customUsed) {
            QCOMPARE(dto.colorR, 0.1);
            QCOMPARE(dto.colorG, 0.2);
            QCOMPARE(dto.colorB, 0.3);
        } else {
            const RgbaColor teal = standardColor(StandardColor::teal);
            QCOMPARE(dto.colorR, teal.red);
            QCOMPARE(dto.colorG, teal.green);
            QCOMPARE(dto.colorB, teal.blue);
        }
    }

    void dropsTheSelectionOfAChannelNoLongerOffered() {
        Rig rig;
        QVERIFY(rig.start());
        rig.service->updateChannels({channel(kChannelA, "Alpha", true)});
        auto first = rig.plugin();
        auto second = rig.plugin();
        QVERIFY(first && second);
        const QByteArray select =
            QStringLiteral(R"({"channelId":"%1"})").arg(uuidString(kChannelA)).toUtf8();
        first->sendSelect(select);
        second->sendSelect(select);
        // Both selections must have been handled before audio is sent, or the first packets could
        // arrive without a channel.
        QVERIFY(first->roundTrip() && second->roundTrip());
        // Two connections, one channel: each packet carries its own connection.
        const WendrelOpusHeader header;
        first->sendOpus(header, hex("fc"));
        // Separate connections have no common order of their own. Waiting here puts the first
        // plug-in's packet ahead of the second's in the recording.
        QVERIFY(first->roundTrip());
        second->sendOpus(header, hex("fc"));
        QVERIFY(second->roundTrip());
        QCOMPARE(rig.packets().size(), 2);
        QCOMPARE(rig.packets()[0].channelId, std::optional<QUuid>(kChannelA));
        QCOMPARE(rig.packets()[1].channelId, std::optional<QUuid>(kChannelA));
        QVERIFY(rig.packets()[0].connectionId != rig.packets()[1].connectionId);

        // Switching the flag off withdraws the channel: the plug-ins get an empty list and their
        // selection is dropped by the link, without a word from them.
        rig.service->updateChannels({channel(kChannelA, "Alpha", false)});
        QVERIFY(first->roundTrip());
        QCOMPARE(first->frames.last().payload, QByteArray(R"({"channels":[]})"));
        first->sendOpus(header, hex("fc"));
        QVERIFY(first->roundTrip());
        QCOMPARE(rig.packets().size(), 3);
        // Audio from a plug-in with nothing selected is still handed on, with no channel attached;
        // it is up to the receiver what to do with it.
        QCOMPARE(rig.packets()[2].channelId, std::nullopt);
    }

    // A plug-in that goes right after sending has every whole frame that reached the link
    // handled, in order, before its connection closes, when the link's replies find it gone:
    // a hello's answer or pongs after its reset, pongs after its hang-up (the first reply is
    // answered with a reset, the next fails), a new channel list after its reset, and answers
    // that would pass the bound of unsent replies (kMaxUnsentBytes) were they kept: hellos
    // between its packets, or one hello with a channel list over that bound. What it
    // selected applies to the packets after it; an unfinished frame at its end is not handled.
    // The link is held inside the first packet until the plug-in has gone, so the rest waits
    // in its socket, more than one read's chunk of it.
    void aPlugInThatGoesHasEveryFrameHandled_data() {
        QTest::addColumn<QString>("replies");
        QTest::addColumn<bool>("resets");
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<int>("moreChannels");  // offered besides Alpha and Beta
        QTest::newRow("a hello's answer after a reset") << "hello" << true << false << 0;
        QTest::newRow("pongs after a reset") << "pings" << true << false << 0;
        QTest::newRow("pongs after a hang-up") << "pings" << false << false << 0;
        QTest::newRow("a channel list after a reset") << "channel list" << true << false << 0;
        QTest::newRow("pongs after a reset, half a frame at the end")
            << "pings" << true << true << 0;
        // Forty more channels with names of 200 letters make each list long, so that the lists for
        // many hellos together pass the bound.
        QTest::newRow("hellos between the packets after a reset")
            << "hellos" << true << false << 40;
        // Here a single list must pass the bound by itself. The 4000 names alone make 800,000
        // characters.
        QTest::newRow("a hello after a reset, a channel list over the unsent bound")
            << "late hello" << true << false << 4000;
    }
    void aPlugInThatGoesHasEveryFrameHandled() {
        QFETCH(QString, replies);
        QFETCH(bool, resets);
        QFETCH(bool, unfinished);
        QFETCH(int, moreChannels);
        constexpr quint32 kPackets = 1200;
        // Made before the link, which goes first.
        std::promise<void> gate;
        const std::shared_future<void> opened = gate.get_future().share();
        std::atomic<bool> held{false};
        std::mutex mutex;
        QStringList handled;  // "<sequence> <channel>"
        auto openGate = qScopeGuard([&gate] { gate.set_value(); });
        ConsoleCapture console;
        Rig rig;
        QVERIFY(rig.start());
        QList<Channel> offered{channel(kChannelA, "Alpha", true), channel(kChannelB, "Beta", true)};
        for (int i = 0; i < moreChannels; ++i)
            offered << channel(QUuid::createUuid(), QString(200, QLatin1Char(char('a' + i % 26))),
                               true);
        rig.service->updateChannels(offered);
        // All channels are offered, so the size measured below is that of the list a hello really
        // gets.
        QCOMPARE(rig.service->latestChannels().size(), offered.size());
        // The answers to the hellos sent after the plug-in went, were they kept, would pass
        // the bound of unsent replies.
        const qint64 hellos = replies == "hellos" ? kPackets / 8 : replies == "late hello" ? 1 : 0;
        const qint64 listBytes = WendrelChannelList{rig.service->latestChannels()}.toJson().size();
        // Checks the row and not the link: if the bound were raised or the list became shorter,
        // the row would pass without reaching the case it is for.
        QVERIFY(hellos == 0 || hellos * listBytes > WendrelShareService::kMaxUnsentBytes);
        // Replaces the Rig's own recorder, so rig.packets() stays empty in this test. It runs on
        // the link's queue, which explains both the atomic flag and the lock.
        rig.service->setOnOpusPacket([&](const WendrelOpusPacket& packet) {
            if (packet.sequence == 0) {
                held = true;
                // Blocks the link's queue, so frames sent from now on pile up in the socket. The
                // limit lets the queue go on even if a failed check leaves the gate shut while the
                // Rig is being destroyed.
                opened.wait_for(std::chrono::seconds(60));
            }
            std::lock_guard<std::mutex> lock(mutex);
            handled << QStringLiteral("%1 %2")
                           .arg(packet.sequence)
                           .arg(packet.channelId ? uuidString(*packet.channelId)
                                                 : QStringLiteral("-"));
        });
        // A bare descriptor instead of a WendrelTestPlugin, because the test has to decide itself
        // whether the connection ends with a reset or a normal close.
        int fd = LoopbackCrowd::connectPlain(rig.port());
        QVERIFY(fd >= 0);
        // Closes the descriptor if a check fails early. The test sets `fd` to -1 after closing it,
        // which keeps it from being closed twice.
        const auto closeFd = qScopeGuard([&fd] {
            if (fd >= 0)
                ::close(fd);
        });
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 1, 20000);
        const auto opus = [](quint32 sequence) {
            WendrelOpusHeader header;
            header.sampleRate = 48000;
            header.channels = 1;
            header.frameSamples = 960;
            header.sequence = sequence;
            return writeWendrelFrame(WendrelFrameType::opus,
                                     header.toBytes(QByteArray(40, char(sequence))));
        };
        const auto select = [](const QUuid& id) {
            return writeWendrelFrame(
                WendrelFrameType::selectChannel,
                QStringLiteral(R"({"channelId":"%1"})").arg(uuidString(id)).toUtf8());
        };
        const QByteArray hello = writeWendrelFrame(
            WendrelFrameType::hello, R"({"protocolVersion":1,"clientName":"P","role":"r"})");
        QByteArray first;
        // For "channel list" nothing is sent that calls for a reply, so the list made after the
        // reset is the first thing the link tries to write.
        if (replies == "hello")
            first += hello;
        else if (replies != "channel list")
            first += writeWendrelFrame(WendrelFrameType::ping);
        first += opus(0);
        QVERIFY(LoopbackCrowd::sendAll(fd, first));
        QTRY_VERIFY_WITH_TIMEOUT(held.load(), 20000);
        // The first packet goes out before any selection, so it is expected without a channel.
        QStringList expected{QStringLiteral("0 -")};
        QByteArray rest;
        // Alpha is selected ahead of packet 1 and Beta ahead of packet 600, halfway. The expected
        // channel changes at exactly that packet, which shows that selections are applied in their
        // place in the stream.
        for (quint32 sequence = 1; sequence < kPackets; ++sequence) {
            const QUuid* selected = sequence == 1              ? &kChannelA
                                    : sequence == kPackets / 2 ? &kChannelB
                                                               : nullptr;
            if (selected)
                rest += select(*selected);
            if (replies == "pings")
                rest += writeWendrelFrame(WendrelFrameType::ping);
            if ((replies == "hellos" && sequence % 8 == 0) ||
                (replies == "late hello" && sequence == kPackets / 4))
                rest += hello;
            rest += opus(sequence);
            expected << QStringLiteral("%1 %2").arg(sequence).arg(
                uuidString(sequence < kPackets / 2 ? kChannelA : kChannelB));
        }
        // The frame is 57 bytes long, so 30 of them include the whole header but not all of the
        // data. Sequence 1200 must not turn up among the handled packets.
        if (unfinished)
            rest += opus(kPackets).left(30);
        // Makes sure that one read cannot empty the socket. The 1199 packets alone are 57 bytes
        // each, 68,343 bytes together.
        QVERIFY(rest.size() > WendrelShareService::kReadChunkBytes);
        QVERIFY(LoopbackCrowd::sendAll(fd, rest));
        // The bytes must have reached the link's socket before the connection ends, because a
        // reset throws away what has not been delivered yet, and the test would then miss frames
        // through no fault of the link.
        QVERIFY(LoopbackCrowd::waitDelivered(fd));
        if (resets)
            LoopbackCrowd::closeWithReset(fd);
        else
            ::close(fd);
        fd = -1;
        // Made while the link is still held and the plug-in is already gone. The two channels
        // change places, which makes a new list but leaves the selections valid.
        if (replies == "channel list")
            rig.service->updateChannels(
                {channel(kChannelB, "Beta", true), channel(kChannelA, "Alpha", true)});
        // The guard must not open the gate again: setting a promise twice throws.
        openGate.dismiss();
        gate.set_value();
        // The close is reported after the last frame has been handled, so the list of handled
        // packets is complete from here on.
        QTRY_COMPARE_WITH_TIMEOUT(rig.closed.size(), 1, 20000);
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(handled, expected);
        QCOMPARE(rig.service->connectedClientCount(), 0);
        // A plug-in that leaves is an ordinary event, even when replies to it fail, and must not
        // be logged as an error.
        QCOMPARE(console.count(QStringLiteral("❌ Wendrel")), 0);
    }

    void handlesTheLastFrameBeforeAHalfClose() {
        Rig rig;
        QVERIFY(rig.start());
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        const auto id = rig.service->connectionIds().constFirst();
        WendrelOpusHeader header;
        header.sequence = 41;
        plugin->sendOpus(header, hex("fc"));
        // Ends just the sending direction. The link finds the end of the stream right behind the
        // frame and must hand the packet on before it reports the close.
        plugin->halfClose();
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.events(),
            QStringList({QStringLiteral("packet %1").arg(id), QStringLiteral("closed %1").arg(id)}),
            20000);
        QCOMPARE(rig.packets().first().sequence, 41u);
        QCOMPARE(rig.service->connectedClientCount(), 0);
    }

    void unchangedSettingsChangeNothing() {
        Rig rig;
        QVERIFY(rig.start());
        int provided = 0;
        // Installed after start(), so the counter shows whether applying the same settings asks
        // for the channels again.
        rig.service->channelSnapshotProvider = [&provided] {
            ++provided;
            return QList<Channel>{};
        };
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        rig.service->applySettings();
        rig.service->applySettings();
        // A list sent by mistake would have arrived by the end of the round trip, which is what
        // makes the empty check below meaningful.
        QVERIFY(plugin->roundTrip());
        QVERIFY(plugin->frames.isEmpty());
        QCOMPARE(provided, 0);
        QCOMPARE(rig.registry.browsesStarted(kType), 1);
        QCOMPARE(rig.service->connectedClientCount(), 1);
    }

    void aNewNameClosesEveryPlugIn() {
        Rig rig;
        QVERIFY(rig.start(QStringLiteral("Stage Left")));
        // The provider is asked when the link restarts; its one channel is what latestChannels()
        // holds afterwards.
        rig.service->channelSnapshotProvider = [] {
            return QList<Channel>{channel(kChannelA, "Alpha", true)};
        };
        auto first = rig.plugin();
        auto second = rig.plugin();
        QVERIFY(first && second);
        const auto ids = rig.service->connectionIds();
        rig.store.setValue(kName, QStringLiteral("Stage Right"));
        rig.service->applySettings();
        // Read without running the event loop: the count falls to zero within applySettings(),
        // although the closes are reported later.
        QCOMPARE(rig.service->connectedClientCount(), 0);
        QVERIFY(first->waitForDisconnected());
        QVERIFY(second->waitForDisconnected());
        // The rebuilt list went to nobody.
        QVERIFY(first->frames.isEmpty());
        QVERIFY(second->frames.isEmpty());
        QCOMPARE(rig.service->latestChannels().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.registry.publishedNames(kType), QStringList{"Stage-Right"},
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.closed.size(), 2, 20000);
        // Compared as sets, because the order in which the two closes are reported is not part of
        // the contract.
        QCOMPARE(QSet<WendrelConnectionId>(rig.closed.cbegin(), rig.closed.cend()),
                 QSet<WendrelConnectionId>(ids.cbegin(), ids.cend()));
        // A new connection gets a new identity.
        auto third = rig.plugin();
        QVERIFY(third);
        // Ids are not used again after a restart, so a late report about an old connection cannot
        // be taken for one about a new one.
        QVERIFY(!ids.contains(rig.service->connectionIds().constFirst()));
    }

    void stopEmptiesAtOnce_data() {
        QTest::addColumn<bool>("keepCallback");
        QTest::newRow("callback still installed") << true;
        QTest::newRow("callback removed first") << false;
    }
    void stopEmptiesAtOnce() {
        QFETCH(bool, keepCallback);
        Rig rig;
        QVERIFY(rig.start());
        auto first = rig.plugin();
        auto second = rig.plugin();
        QVERIFY(first && second);
        // Counts the change signals: two plug-ins go, but the number falls from 2 to 0 in one step
        // and is announced once.
        QSignalSpy counts(rig.service.get(), &WendrelShareService::connectedClientCountChanged);
        // Without the callback the closes are reported to nobody, and stop() must cope with that.
        if (!keepCallback)
            rig.service->onConnectionClosed = nullptr;
        rig.service->stop();
        QCOMPARE(rig.service->connectedClientCount(), 0);
        QCOMPARE(counts.size(), 1);
        QVERIFY(!rig.service->isListening());
        // Both ports are cleared: the one the settings asked for and the one that was bound.
        QCOMPARE(rig.service->activePort(), std::nullopt);
        QCOMPARE(rig.service->listeningPort(), std::nullopt);
        QVERIFY(first->waitForDisconnected());
        QVERIFY(second->waitForDisconnected());
        if (keepCallback)
            QTRY_COMPARE_WITH_TIMEOUT(rig.closed.size(), 2, 20000);
        else
            QVERIFY(rig.closed.isEmpty());
    }

    // The link lets go of a streaming plug-in's audio on the main thread's word: once the
    // call returns, no packet reaches the receiver it let go of.
    void letsGoOfStreamingAudioAtOnce_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("stop") << "stop";
        QTest::newRow("a new broadcast name") << "new name";
        QTest::newRow("the receiver removed") << "remove receiver";
    }
    void letsGoOfStreamingAudioAtOnce() {
        QFETCH(QString, action);
        Rig rig;
        QVERIFY(rig.start());
        rig.service->channelSnapshotProvider = [] {
            return QList<Channel>{channel(kChannelA, "Alpha", true)};
        };
        rig.service->updateChannels(rig.service->channelSnapshotProvider());
        // Declared after the Rig, so its thread has been joined before the link goes.
        StreamingPlugIn plugIn(rig.port(), kChannelA);
        // The count reaches the main thread as a queued task, which only a wait that finds its
        // condition unmet runs: a busy machine can hand over the packets below before it.
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.packets().size() > 100, 20000);
        // Channel changes while the audio streams reach the queue as copies.
        for (int i = 0; i < 20; ++i)
            rig.service->updateChannels({channel(kChannelA, "Alpha", i % 2 == 0)});
        // The last round of the loop withdrew Alpha, so it is offered again here before the action
        // under test.
        rig.service->updateChannels(rig.service->channelSnapshotProvider());

        if (action == QLatin1String("remove receiver")) {
            // Waits for a packet that is just being handed over, so the number read next is final
            // and the old receiver may be destroyed.
            rig.service->setOnOpusPacket(nullptr);
            const qsizetype handedOn = rig.packets().size();
            // The stream goes on into a new receiver, the old one hears nothing more.
            std::atomic<int> later{0};
            rig.service->setOnOpusPacket([&later](const WendrelOpusPacket&) { ++later; });
            QTRY_VERIFY_WITH_TIMEOUT(later > 100, 20000);
            QCOMPARE(rig.packets().size(), handedOn);
            QCOMPARE(rig.service->connectionIds().size(), 1);
            QCOMPARE(rig.service->connectedClientCount(), 1);
            // `later` is destroyed before the plug-in and the Rig are, and the stream still runs,
            // so the receiver that counts into it has to be removed first.
            rig.service->setOnOpusPacket(nullptr);
            return;
        }
        if (action == QLatin1String("stop")) {
            rig.service->stop();
        } else {
            rig.store.setValue(kName, QStringLiteral("Stage Right"));
            rig.service->applySettings();
            QVERIFY(rig.service->isListening());
        }
        // Read straight after the call. A packet handed over after stop() or applySettings()
        // returned would make the second comparison below fail.
        const qsizetype handedOn = rig.packets().size();
        QCOMPARE(rig.service->connectedClientCount(), 0);
        // The wait runs the event loop, so the closed connection's remaining reports have been
        // processed before the counts are checked again.
        QTRY_COMPARE_WITH_TIMEOUT(rig.closed.size(), 1, 20000);
        QCOMPARE(rig.packets().size(), handedOn);
        // The closed connection's reports changed nothing the main thread shows.
        QCOMPARE(rig.service->connectedClientCount(), 0);
        // The first update that withdraws Alpha drops the selection, and the plug-in does not
        // select again. Its packets therefore carry Alpha or no channel, but no other one.
        for (const WendrelOpusPacket& packet : rig.packets())
            QVERIFY(!packet.channelId || *packet.channelId == kChannelA);
    }

    // A connection the queue took in but the main thread has not yet heard of when the link
    // stops: its late reports change no property.
    void ignoresLateReportsOfAStoppedListener() {
        Rig rig;
        QVERIFY(rig.start());
        QSignalSpy counts(rig.service.get(), &WendrelShareService::connectedClientCountChanged);
        // Connected by hand, since Rig::plugin() would wait for the main thread to count it, which
        // must not happen yet.
        WendrelTestPlugin plugin;
        QVERIFY(plugin.connectTo(rig.port()));
        // The pong proves the queue took the connection in; a socket wait runs none of the
        // main thread's queued tasks, so the report of it is still waiting there.
        plugin.sendFrame(WendrelFrameType::ping);
        QVERIFY(plugin.socket().waitForReadyRead(WendrelTestPlugin::kTimeoutMs));
        QCOMPARE(rig.service->connectedClientCount(), 0);
        rig.service->stop();
        // The close is still reported although the main thread never counted this connection, so
        // the receiver of packets always learns that their source is gone.
        QTRY_COMPARE_WITH_TIMEOUT(rig.closed.size(), 1, 20000);
        QCOMPARE(rig.service->connectedClientCount(), 0);
        QCOMPARE(counts.size(), 0);
    }

    // Out of descriptors, the listener pauses, says so once, and serves the plug-ins that
    // waited as soon as the pause is over: it is never given up for it.
    void runningOutOfDescriptorsPausesTheListener() {
        if (!DescriptorShortage::inItsOwnRun())
            QSKIP(
                "takes every descriptor of its process: run alone as "
                "<program>_descriptor_shortage");
        Rig rig;
        QVERIFY(rig.start());
        ConsoleCapture console;
        const QString paused = QStringLiteral(
            "⚠️ Wendrel listener paused for 500 ms, out of descriptors or memory: ");
        // The settings writer's thread, started by the first change, may not have made its
        // event loop yet, which takes descriptors: the shortage would abort the process.
        rig.store.flush();
        QString why;
        // The lambda tells the helper when the pause has been logged; `why` explains a failure,
        // which shows as a negative descriptor.
        const int fd = connectDuringShortage(
            rig.port(), [&] { return console.contains(paused); }, why);
        QVERIFY2(fd >= 0, qPrintable(why));
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        // Moves the fake clock to the end of the pause. The listener then accepts the waiting
        // connection, and the ping sent next gets its pong.
        rig.clock.advance(ListeningSocket::kPause);
        const QByteArray ping = hex("0000000120");
        QCOMPARE(::send(fd, ping.constData(), size_t(ping.size()), MSG_NOSIGNAL),
                 ssize_t(ping.size()));
        QByteArray received;
        QVERIFY(DescriptorShortage::receive(fd, received, 5));
        QCOMPARE(received, hex("0000000121"));
        // A second connection shows that the listener has resumed for good and did not accept just
        // the one that was waiting.
        auto later = rig.plugin();
        QVERIFY(later);
        QCOMPARE(console.count(paused), 1);
        QVERIFY(rig.service->isListening());
        QVERIFY(!console.contains(QStringLiteral("listener failed")));
    }

    void aTakenPortFailsAtOnce() {
        // Holds a port for the whole test, so the link cannot bind it on either try.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        Rig rig(WendrelShareService::Limits{}, false);
        ConsoleCapture console;
        rig.store.setValue(kEnabled, true);
        rig.store.setValue(kPort, qint64(holder.serverPort()));
        rig.service->applySettings();
        QVERIFY(!rig.service->isListening());
        QCOMPARE(rig.service->listeningPort(), std::nullopt);
        QCOMPARE(console.count(QStringLiteral("❌ Wendrel listener start failed: ")), 1);
        // No listener is held, so the same settings try again (on the port still taken: once
        // freed, another program could take it before the retry).
        rig.service->applySettings();
        QVERIFY(!rig.service->isListening());
        QCOMPARE(console.count(QStringLiteral("❌ Wendrel listener start failed: ")), 2);
    }

    void aFailedProbeSaysSo() {
        Rig rig;
        ConsoleCapture console;
        // Set before start(), because the probe begins when the settings are applied.
        rig.registry.setBrowseFailure(ServiceDiscoveryError::make(
            ServiceDiscoveryError::daemonNotRunning, QStringLiteral("no daemon")));
        QVERIFY(rig.start());
        QTRY_COMPARE_WITH_TIMEOUT(
            console.count(QStringLiteral("ℹ️ Wendrel local network permission probe: ")), 1,
            20000);
        // The listener serves all the same.
        auto plugin = rig.plugin();
        QVERIFY(plugin && plugin->roundTrip());
    }

    // No crowd locks a plug-in out, whatever it does with its connections: from 1, 4 or 16
    // addresses it holds every slot and more, and a plug-in from another address is served
    // at once, in the slot of one of the crowd.
    void aCrowdLocksNobodyOut_data() {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<QString>("behaviour");
        for (int addresses : {1, 4, 16}) {
            for (const char* behaviour : {"silent", "one byte", "a frame of no type", "one ping",
                                          "half a hello", "never reading", "flooding"})
                QTest::addRow("%d addresses, %s", addresses, behaviour)
                    << addresses << QString::fromLatin1(behaviour);
        }
    }
    void aCrowdLocksNobodyOut() {
        QFETCH(int, addresses);
        QFETCH(QString, behaviour);
        constexpr int kSlots = 24;
        QString why;
        // Both ends of each connection live in this process, so a crowd takes two descriptors per
        // member.
        QVERIFY2(LoopbackCrowd::allowOpenFiles(4096, why), qPrintable(why));
        WendrelShareService::Limits limits;
        limits.maxConnections = kSlots;
        Rig rig(limits);
        QVERIFY(rig.start());
        const QByteArray ping = writeWendrelFrame(WendrelFrameType::ping);
        const QByteArray hello = writeWendrelFrame(
            WendrelFrameType::hello, R"({"protocolVersion":1,"clientName":"c","role":"r"})");
        // "silent" has no entry, so value() returns an empty array and nothing is sent. "one byte"
        // stops inside the length field, and "flooding" sends 2000 pings of 5 bytes, 10,000 bytes
        // in one go.
        const QMap<QString, QByteArray> sent{
            {"one byte", ping.left(1)}, {"a frame of no type", QByteArray::fromHex("0000000100")},
            {"one ping", ping},         {"half a hello", hello.left(hello.size() / 2)},
            {"never reading", hello},   {"flooding", ping.repeated(2000)},
        };
        // A small receive buffer fills quickly, so the replies to a plug-in that does not read
        // soon pile up on the link's side.
        const int receiveBuffer = behaviour == "never reading" ? 4096 : 0;
        LoopbackCrowd crowd;
        // 32 connections for 24 slots: the last eight have to take the slots of earlier members,
        // which is why exactly eight closed ones are waited for below.
        for (int i = 0; i < kSlots + 8; ++i) {
            const int fd =
                crowd.connectFrom(LoopbackCrowd::address(i, addresses), rig.port(), receiveBuffer);
            QVERIFY(fd >= 0);
            // A member the server has closed already has nothing more to say.
            QVERIFY(LoopbackCrowd::sendAll(fd, sent.value(behaviour)) ||
                    LoopbackCrowd::isClosedUnread(fd));
        }
        // All of the crowd taken on, the last of them in the slots of the first.
        QTRY_COMPARE_WITH_TIMEOUT(crowd.closedByPeer(), 8, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), kSlots, 20000);
        // Each update sends another list to all connections, so replies collect for the members
        // that do not read.
        if (behaviour == "never reading") {
            for (int i = 0; i < 50; ++i)
                rig.service->updateChannels({});
        }
        const int closedBefore = crowd.closedByPeer();
        WendrelTestPlugin guest;
        QVERIFY(guest.connectTo(rig.port(), QHostAddress(LoopbackCrowd::kGuest)));
        guest.sendHello();
        QVERIFY(guest.waitForFrames(2));
        QCOMPARE(guest.frames.at(0).type, int(WendrelFrameType::helloAck));
        // The guest took the slot of one of the crowd.
        QTRY_COMPARE_WITH_TIMEOUT(crowd.closedByPeer(), closedBefore + 1, 20000);
        QVERIFY(guest.roundTrip());
        // The guest came in and one of the crowd went out, so the count is the same as before.
        QCOMPARE(rig.service->connectedClientCount(), kSlots);
    }

    // What a plug-in sends keeps it active: when all slots are held, a newcomer takes the slot
    // of the one that has been silent longest, not of an older one that spoke since.
    void aNewcomerTakesTheSlotOfTheLongestIdle() {
        WendrelShareService::Limits limits;
        limits.maxConnections = 4;
        Rig rig(limits);
        QVERIFY(rig.start());
        ConsoleCapture console;
        std::vector<std::unique_ptr<WendrelTestPlugin>> idle;
        // One second passes after each connection, so the four were last active at 0, 1, 2 and 3
        // seconds. When the first one speaks at 4 seconds, the second has been idle longest.
        for (int i = 0; i < 4; ++i) {
            idle.push_back(rig.plugin());
            QVERIFY(idle.back());
            rig.clock.advance(std::chrono::seconds(1));
        }
        // The oldest spoke last: the second has been idle longest.
        QVERIFY(idle[0]->roundTrip());
        // Not made with Rig::plugin(): the count stays at 4 when the newcomer takes a slot, and
        // that helper waits for it to grow.
        WendrelTestPlugin newcomer;
        QVERIFY(newcomer.connectTo(rig.port()));
        QVERIFY(newcomer.roundTrip());
        QVERIFY(idle[1]->waitForDisconnected());
        for (int i : {0, 2, 3})
            QVERIFY(idle[i]->isConnected());
        QCOMPARE(rig.service->connectedClientCount(), 4);
        QCOMPARE(console.lines(),
                 QStringList{"⚠️ Wendrel connection from 127.0.0.1 closed to make room: its "
                             "address held the most slots and it had been idle longest"});
    }

    // A crowd from many addresses writes a few console lines, not one per address: the lines
    // of one kind fold into one burst, counted when it ends.
    void aCrowdWritesAFewConsoleLines_data() { LoopbackCrowd::addConsoleFoldRows(); }
    void aCrowdWritesAFewConsoleLines() {
        QFETCH(int, perAddress);
        constexpr int kSlots = 4;
        WendrelShareService::Limits limits;
        limits.maxConnections = kSlots;
        Rig rig(limits);
        QVERIFY(rig.start());
        // The first text contains the number of slots, so it has to change together with kSlots.
        LoopbackCrowd::checkConsoleLinesFold(
            rig.port(), 200, perAddress, kSlots,
            {QStringLiteral("refused: all 4 plug-in slots are held"),
             QStringLiteral("closed to make room")});
    }

    // When the replies waiting for all plug-ins together would pass the total, the
    // connection holding the most is closed, whichever connection the reply was for; the
    // others, and a plug-in that reads, keep their links.
    void theUnsentTotalClosesTheConnectionHoldingTheMost() {
        WendrelShareService::Limits limits;
        limits.maxUnsentBytesTotal = 1024 * 1024;
        Rig rig(limits);
        QVERIFY(rig.start());
        auto reader = rig.plugin();
        QVERIFY(reader && reader->roundTrip());
        // A list of about 60 KB, sent to every connection with each update.
        QList<Channel> many;
        for (int i = 0; i < 250; ++i)
            many.append(channel(QUuid::createUuid(),
                                QString(180, QLatin1Char('n')) + QString::number(i), true));
        ConsoleCapture console;
        LoopbackCrowd crowd;
        // Has a small receive buffer and reads nothing, so the lists sent to it soon have to wait
        // in the link.
        const int early = crowd.connectFrom("127.0.0.10", rig.port(), 4096);
        QVERIFY(early >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 2, 20000);
        const WendrelConnectionId earlyId = rig.service->connectionIds().constLast();
        // Four lists, about 240 KB, go to the early connection before the late one exists. From
        // then on both get the same lists, so the early one keeps the lead and must be the one
        // closed.
        for (int i = 0; i < 4; ++i)
            rig.service->updateChannels(many);
        QVERIFY(reader->roundTrip());
        const int late = crowd.connectFrom("127.0.0.11", rig.port(), 4096);
        QVERIFY(late >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 3, 20000);
        const WendrelConnectionId lateId = rig.service->connectionIds().constLast();
        const QString line = QStringLiteral(
            "⚠️ Wendrel connection from 127.0.0.10 closed: replies waiting for all plug-ins "
            "would pass 1 MiB, and it held the most");
        // Repeats until the total is passed, with 100 rounds as a limit. The reader's round trip
        // takes its list off the link each time, so it never holds much itself.
        for (int i = 0; i < 100 && !console.contains(line); ++i) {
            rig.service->updateChannels(many);
            QVERIFY(reader->roundTrip());
        }
        QVERIFY2(console.contains(line), qPrintable(console.lines().join(QLatin1Char('\n'))));
        QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 2, 20000);
        // Just the early connection was closed; the late one, although it does not read either,
        // must still be there.
        QCOMPARE(rig.closed, QList<WendrelConnectionId>{earlyId});
        QCOMPARE(rig.service->connectionIds().constLast(), lateId);
        rig.service->updateChannels(many);
        QVERIFY(reader->roundTrip());
        QVERIFY(reader->isConnected());
    }

    // When unfinished frames would take all buffers past the budget, the connection holding
    // the most is closed, not a plug-in whose few bytes happen to come next.
    void theBudgetClosesTheConnectionHoldingTheMost() {
        Rig rig;
        QVERIFY(rig.start());
        auto streaming = rig.plugin();
        QVERIFY(streaming && streaming->roundTrip());
        ConsoleCapture console;
        // Four frames announced, just under the budget together; the third is the largest.
        constexpr qsizetype kLargest = WendrelFrameReader::kMaxFrameLength + 4;
        // Shares out what the largest frame leaves, with 16,385 bytes to spare. Of 32 MiB,
        // 33,554,432 bytes, the largest takes 8,388,612, so each of the others announces
        // 8,383,145, a little less than the largest.
        const qsizetype kOther =
            (WendrelShareService::Limits{}.bufferBudget - 16385 - kLargest) / 3;
        LoopbackCrowd crowd;
        QList<int> holders;
        for (int i = 0; i < 4; ++i) {
            const qsizetype frameBytes = i == 2 ? kLargest : kOther;
            const int fd = crowd.connectFrom(LoopbackCrowd::address(i, 4), rig.port());
            QVERIFY(fd >= 0);
            QByteArray start(4, '\0');
            // The length field does not count its own four bytes, so they are taken off the size
            // of the whole frame.
            qToBigEndian(quint32(frameBytes - 4), start.data());
            start += char(WendrelFrameType::opus) + QByteArray(100, 'x');
            QVERIFY(LoopbackCrowd::sendAll(fd, start));
            holders << fd;
        }
        // Each connection has sent just 105 bytes, yet the buffers count the full announced sizes:
        // the budget is charged when a frame begins and not as its bytes arrive.
        QTRY_VERIFY_WITH_TIMEOUT(rig.service->bufferedBytes() >= 3 * kOther + kLargest, 20000);
        QByteArray opus;
        // Twenty frames of 1017 bytes are 20,340 bytes, more than the 16,385 left under the
        // budget, though each frame by itself is small.
        for (int i = 0; i < 20; ++i)
            opus += writeWendrelFrame(
                WendrelFrameType::opus,
                WendrelOpusHeader{48000, 1, 960, quint32(i)}.toBytes(QByteArray(1000, 'o')));
        streaming->sendRaw(opus);
        QVERIFY(streaming->roundTrip());
        QTRY_COMPARE_WITH_TIMEOUT(rig.packets().size(), 20, 20000);
        QVERIFY(streaming->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackCrowd::isClosedUnread(holders[2]), 20000);
        for (int i : {0, 1, 3})
            QVERIFY(!LoopbackCrowd::isClosedUnread(holders[i]));
        QCOMPARE(console.lines(),
                 QStringList{"⚠️ Wendrel connection from 127.0.0.12 closed: unfinished frames "
                             "would hold more than 32 MiB"});
    }

    // A connection must complete its first frame within 10 s of connecting, and every later
    // frame within 10 s of its first byte; a slow frame that makes it in time is handled.
    void framesHaveADeadline_data() {
        QTest::addColumn<bool>("greets");
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<int>("restAfterSeconds");  // -1: the rest never comes
        QTest::addColumn<QString>("line");
        // The frame is 13 bytes: 5 of framing and 8 of payload. The first 6 bytes end after one
        // byte of the payload, and the test sends the other 7 later or not at all.
        const QByteArray ping = writeWendrelFrame(WendrelFrameType::ping, "12345678");
        QTest::newRow("silent from the start")
            << false << QByteArray() << -1
            << "⚠️ Wendrel connection from 127.0.0.1 closed: no complete frame within 10 s of "
               "connecting";
        QTest::newRow("first frame unfinished")
            << false << ping.left(6) << -1
            << "⚠️ Wendrel connection from 127.0.0.1 closed: no complete frame within 10 s of "
               "connecting";
        QTest::newRow("first frame finished in 9 s") << false << ping.left(6) << 9 << "";
        QTest::newRow("later frame unfinished")
            << true << ping.left(6) << -1
            << "⚠️ Wendrel connection from 127.0.0.1 closed: "
               "a frame stayed unfinished for 10 s";
        QTest::newRow("later frame finished in 9 s") << true << ping.left(6) << 9 << "";
        // Between frames no deadline runs, so a plug-in that has greeted may stay quiet as long as
        // it likes.
        QTest::newRow("greeted, then quiet") << true << QByteArray() << -1 << "";
    }
    void framesHaveADeadline() {
        QFETCH(bool, greets);
        QFETCH(QByteArray, partial);
        QFETCH(int, restAfterSeconds);
        QFETCH(QString, line);
        Rig rig;
        QVERIFY(rig.start());
        rig.clock.advance(std::chrono::seconds(3));  // the permission probe is over
        // With the probe's timer gone, the timers counted from here on belong to the connection
        // under test.
        QTRY_COMPARE_WITH_TIMEOUT(rig.clock.activeTimers(), 0, 20000);
        ConsoleCapture console;
        auto plugin = rig.plugin();
        QVERIFY(plugin);
        const WendrelConnectionId id = rig.service->connectionIds().constFirst();
        if (greets) {
            // The completed ping ends the deadline that began with connecting; the wait after it
            // makes sure its timer is gone.
            QVERIFY(plugin->roundTrip());
            QTRY_COMPARE_WITH_TIMEOUT(rig.clock.activeTimers(), 0, 20000);
        }
        if (!partial.isEmpty()) {
            // The wait for a timer applies to greeted plug-ins alone. Without a first frame the
            // deadline from connecting is already running, so a timer would not prove that the
            // bytes were read.
            plugin->sendRaw(partial);
            // The link has read the bytes once their deadline runs.
            if (greets)
                QTRY_COMPARE_WITH_TIMEOUT(rig.clock.activeTimers(), 1, 20000);
        }
        if (restAfterSeconds >= 0) {
            rig.clock.advance(std::chrono::seconds(restAfterSeconds));
            plugin->sendRaw(writeWendrelFrame(WendrelFrameType::ping, "12345678").mid(6));
            QVERIFY(plugin->waitForFrames(1));
            QCOMPARE(plugin->frames.at(0).type, int(WendrelFrameType::pong));
        }
        // A deadline's timer runs on the link's queue within advance().
        rig.clock.advance(std::chrono::milliseconds(9999));
        // In the rows where the connection is to be closed, 9,999 ms of the 10 s have passed, so
        // it must still be open. The next millisecond reaches the deadline exactly.
        QVERIFY(rig.service->connectionIds().contains(id));
        rig.clock.advance(std::chrono::milliseconds(1));
        if (line.isEmpty()) {
            QVERIFY(rig.service->connectionIds().contains(id));
            QVERIFY(plugin->roundTrip());
            QVERIFY(plugin->isConnected());
            // A connection that keeps its deadlines must not leave a line in the console either.
            QVERIFY(console.lines().isEmpty());
        } else {
            QVERIFY(!rig.service->connectionIds().contains(id));
            QVERIFY(plugin->waitForDisconnected());
            QTRY_VERIFY_WITH_TIMEOUT(rig.closed.contains(id), 20000);
            QCOMPARE(console.lines(), QStringList{line});
        }
    }

    // A hostile or broken plug-in is dealt with while another plug-in's audio keeps
    // arriving, in order and complete.
    void badInputLeavesOtherAudioAlone_data() {
        QTest::addColumn<QString>("attack");
        QTest::newRow("10,000 unknown-type frames") << "unknown types";
        QTest::newRow("a bad length") << "bad length";
        QTest::newRow("frames past the buffer budget") << "budget";
        QTest::newRow("a plug-in that never reads") << "never reads";
    }
    void badInputLeavesOtherAudioAlone() {
        QFETCH(QString, attack);
        Rig rig;
        QVERIFY(rig.start());
        auto audio = rig.plugin();
        QVERIFY(audio);
        const WendrelConnectionId audioId = rig.service->connectionIds().constFirst();
        rig.service->updateChannels({channel(kChannelA, "Alpha", true)});
        audio->sendSelect(
            QStringLiteral(R"({"channelId":"%1"})").arg(uuidString(kChannelA)).toUtf8());
        quint32 sequence = 0;
        // Numbers the packets on across all calls, so the check at the end can tell whether one
        // was lost or changed places, whatever went on in between.
        const auto sendAudio = [&](int count) {
            for (int i = 0; i < count; ++i) {
                WendrelOpusHeader header;
                header.sequence = sequence++;
                audio->sendOpus(header, hex("fc"));
            }
        };
        sendAudio(50);
        ConsoleCapture console;

        if (attack == QLatin1String("unknown types")) {
            auto hostile = rig.plugin();
            QVERIFY(hostile);
            QByteArray burst;
            for (int i = 0; i < 10000; ++i)
                burst += hex("0000000100");
            hostile->sendRaw(burst);
            sendAudio(50);
            // Each of the 10,000 unknown frames gets an error of its own, and the connection stays
            // open. The pong of the round trip is not among the frames counted below.
            QVERIFY(hostile->waitForFrames(10000));
            QVERIFY(hostile->roundTrip());
            QCOMPARE(hostile->frames.size(), 10000);
            QCOMPARE(hostile->frames.last().json()["code"].toString(),
                     QStringLiteral("unknown_type"));
        } else if (attack == QLatin1String("bad length")) {
            auto hostile = rig.plugin();
            QVERIFY(hostile);
            const WendrelConnectionId hostileId = rig.service->connectionIds().constLast();
            // The length is refused as soon as the type byte is there. The 100,000 bytes behind it
            // bring no further answer, so the plug-in sees a single frame before the connection
            // ends.
            hostile->sendRaw(hex("ffffffff10") + QByteArray(100000, '\x10'));
            sendAudio(50);
            QVERIFY(hostile->waitForDisconnected());
            QTRY_VERIFY_WITH_TIMEOUT(rig.closed.contains(hostileId), 20000);
            QCOMPARE(hostile->frames.size(), 1);
        } else if (attack == QLatin1String("budget")) {
            // Each hostile plug-in, from an address of its own, starts a largest frame; three
            // fit the budget together, the fourth would not.
            const QByteArray start = hex("008000001000") + QByteArray(60000, '\x01');
            // Each start announces 8,388,612 bytes, length field included. Three make 25,165,836
            // and fit into 32 MiB; a fourth makes 33,554,448, which is 16 bytes too many.
            std::vector<std::unique_ptr<WendrelTestPlugin>> hostile;
            for (int i = 0; i < 4; ++i) {
                hostile.push_back(std::make_unique<WendrelTestPlugin>());
                QVERIFY(hostile.back()->connectTo(
                    rig.port(), QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i))));
                hostile.back()->sendRaw(start);
            }
            const QString line =
                QStringLiteral("closed: unfinished frames would hold more than 32 MiB");
            QTRY_COMPARE_WITH_TIMEOUT(console.count(line), 1, 20000);
            const auto disconnected = [&] {
                return std::count_if(hostile.cbegin(), hostile.cend(),
                                     [](const auto& p) { return !p->isConnected(); });
            };
            QTRY_COMPARE_WITH_TIMEOUT(disconnected(), 1, 20000);
            // Closed connections give their share back: three new large frames fit again.
            for (auto& p : hostile)
                p->close();
            hostile.clear();
            // Waits until just the audio plug-in is left, so that the old frames' share is free
            // before new ones claim it.
            QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 1, 20000);
            for (int i = 0; i < 3; ++i) {
                hostile.push_back(std::make_unique<WendrelTestPlugin>());
                QVERIFY(hostile.back()->connectTo(
                    rig.port(), QHostAddress(QStringLiteral("127.0.0.%1").arg(20 + i))));
                hostile.back()->sendRaw(start);
            }
            QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 4, 20000);
            sendAudio(50);
            QVERIFY(audio->roundTrip());
            // Still the one line from the first round: the three new frames fitted, and nobody
            // else was closed.
            QCOMPARE(console.count(line), 1);
            QCOMPARE(disconnected(), 0);
        } else {
            // Every hello is answered with the whole list; the plug-in takes none of it.
            QList<Channel> many;
            // Alpha stays in the list. Without it the audio plug-in's selection would be dropped,
            // and its later packets would arrive without the channel checked at the end.
            for (int i = 0; i < 2000; ++i)
                many.append(channel(i == 0 ? kChannelA : QUuid::createUuid(),
                                    QStringLiteral("Channel %1").arg(i), true));
            rig.service->updateChannels(many);
            QVERIFY(audio->waitForFrames(2));
            QTcpSocket hostile;
            // Lets Qt take one byte at most out of the kernel's buffer. That buffer fills up, and
            // further replies have to wait in the link.
            hostile.setReadBufferSize(1);
            hostile.connectToHost(QHostAddress::LocalHost, rig.port());
            QVERIFY(hostile.waitForConnected(20000));
            QByteArray hellos;
            // The channel ids alone are 72,000 characters per list, so the answers to 200 hellos
            // come to more than 14 MB.
            for (int i = 0; i < 200; ++i)
                hellos += writeWendrelFrame(
                    WendrelFrameType::hello,
                    WendrelHello{1, QStringLiteral("P"), QStringLiteral("r")}.toJson());
            QTRY_COMPARE_WITH_TIMEOUT(rig.service->connectedClientCount(), 2, 20000);
            const WendrelConnectionId hostileId = rig.service->connectionIds().constLast();
            hostile.write(hellos);
            sendAudio(50);
            QTRY_VERIFY_WITH_TIMEOUT(rig.closed.contains(hostileId), 20000);
            // Logged once, although many replies could no longer be delivered.
            QCOMPARE(console.count(QStringLiteral("⚠️ Wendrel connection closed: ")), 1);
        }

        sendAudio(50);
        QVERIFY(audio->roundTrip());
        QList<quint32> sequences;
        for (const WendrelOpusPacket& packet : rig.packets()) {
            QCOMPARE(packet.connectionId, audioId);
            QCOMPARE(packet.channelId, std::optional<QUuid>(kChannelA));
            sequences.append(packet.sequence);
        }
        // Together with the loop below this shows that each packet sent was received once and in
        // order; the checks above tie them all to the audio connection and its channel.
        QCOMPARE(sequences.size(), qsizetype(sequence));
        for (quint32 i = 0; i < sequence; ++i)
            QCOMPARE(sequences[i], i);
        QVERIFY(audio->isConnected());
    }
};

// The QCoreApplication made here provides the event loop on which the service's queued reports
// reach the main thread during the waits.
QTEST_GUILESS_MAIN(TestWendrelShareService)
#include "tst_wendrel_share_service.moc"
