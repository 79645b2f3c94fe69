#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>
#include <cerrno>
#include <memory>
#include <vector>

#include "descriptor_shortage.h"
#include "fake_clock.h"
#include "fake_service_registry.h"
#include "fixed_computer_name_source.h"
#include "loopback_crowd.h"
#include "network/advertised_service_profile.h"
#include "network/lan_frame_reader.h"
#include "network/lan_group_share_service.h"
#include "network/lan_share_server.h"
#include "network/listening_socket.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 20000;
// Turns of the event loop that must pass without a wake-up: each turn polls every watched
// descriptor once without waiting, so a descriptor that stays ready wakes every one of them.
constexpr int kQuietTurns = 1000;

// A client that keeps every frame body it is sent.
struct Reader {
    explicit Reader(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            reader.readFrom(socket, [this](QByteArray body) { bodies << body; });
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    LANFrameReader reader{1024};
    QList<QByteArray> bodies;
};

// Counts the socket notifier activations of the main thread: each is a wake-up of its event
// loop by a descriptor (the listener, the epoll set of the clients).
class SocketWakeUps : public QObject {
public:
    SocketWakeUps() { QCoreApplication::instance()->installEventFilter(this); }
    ~SocketWakeUps() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::SockAct)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// The wake-ups in kQuietTurns turns of the event loop.
int wakeUpsInQuietTurns() {
    SocketWakeUps wakeUps;
    for (int turn = 0; turn < kQuietTurns; ++turn)
        QCoreApplication::processEvents();
    return wakeUps.count;
}

// The server has read the end of the client's stream: from then on the system probes it.
bool isProbed(int serverEnd) {
    int on = 0;
    socklen_t length = sizeof on;
    return serverEnd >= 0 && ::getsockopt(serverEnd, SOL_SOCKET, SO_KEEPALIVE, &on, &length) == 0 &&
           on == 1;
}

// Segments that have reached `fd`, data or not (keepalive probes included).
quint32 segmentsIn(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return info.tcpi_segs_in;
}

// Reads what has arrived on `fd` without waiting; false once it is closed or broken (the
// error in `error`, 0 for an end of stream).
bool readAvailable(int fd, QByteArray& into, int* error = nullptr) {
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            into.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (error)
            *error = n == 0 ? 0 : errno;
        return false;
    }
}

// Reads `bytes` bytes from `fd`, running the event loop meanwhile.
bool receive(int fd, QByteArray& into, qsizetype bytes) {
    return QTest::qWaitFor([&] { return !readAvailable(fd, into) || into.size() >= bytes; },
                           kDeadlineMs) &&
           into.size() >= bytes;
}

// A LAN client that knows the protocol only as it is written down: every frame is a 4-byte
// big-endian length and a body that holds one JSON object, and the first frame a client is
// sent is its "full". It knows nothing of frames to skip: a body that is not a JSON object
// (an empty one included) is a parse error, as it is for any reader written that way.
struct ProtocolReader {
    int fd = -1;
    QByteArray pending;
    QList<QJsonObject> frames;
    QStringList errors;

    // Takes every whole frame that has arrived.
    void read() {
        readAvailable(fd, pending);
        while (pending.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(pending.constData());
            if (pending.size() - 4 < qsizetype(length))
                return;
            const QByteArray body = pending.mid(4, length);
            pending.remove(0, 4 + qsizetype(length));
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(body, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                errors << QStringLiteral("frame %1 (%2 bytes): JSON parse error: %3")
                              .arg(frames.size() + errors.size() + 1)
                              .arg(length)
                              .arg(error.errorString());
                continue;
            }
            frames << document.object();
        }
    }
    bool waitForFrames(int count) {
        return QTest::qWaitFor(
            [&] {
                read();
                return frames.size() + errors.size() >= count;
            },
            kDeadlineMs);
    }
};

// One sharing service on loopback with its own settings, notification centre and clock,
// on a port the system picked.
struct SharingHost {
    explicit SharingHost(LANShareServer::Limits limits = {}) {
        const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::lanSharing();
        settings.setValue(profile.broadcastNameKey, QStringLiteral("Stage"));
        service = std::make_unique<LANGroupShareService>(
            LANGroupShareService::Dependencies{settings, center, registry, registry, clock, names,
                                               QHostAddress::LocalHost, limits, true});
        service->applySettings();
        port = service->listeningPort().value_or(0);
    }
    void publish() { service->publish(groups, channels, {}); }

    SettingsTestFolder folder;
    SettingsStore settings{folder.freshPath()};
    NotificationCenter center;
    FakeClock clock;
    FakeServiceRegistry registry;
    FixedComputerNameSource names{QStringLiteral("Studio")};
    quint16 port = 0;
    std::unique_ptr<LANGroupShareService> service;
    QList<Channel> channels;
    QList<Group> groups;
};

// One server on loopback on the test's thread, with what it reported.
struct ServerUnderTest {
    explicit ServerUnderTest(LANShareServer::Limits limits = {}) {
        LANShareServer::Reports reports;
        reports.accepted = [this](quint64, quint64 id) { accepted.push_back(id); };
        reports.closed = [this](quint64, quint64 id) {
            closed.push_back(id);
            commandsWhenClosed.push_back(commands.size());
        };
        // A receiver as fast as can be, with room for `room` commands.
        reports.command = [this](quint64, quint64 id, LANClientCommand command) {
            commands.push_back({id, command.text});
            return room < 0 || commands.size() < std::size_t(room);
        };
        server = std::make_unique<LANShareServer>(QHostAddress::LocalHost, limits, clock, reports);
    }
    bool listen() { return !server->listen(1, 0) && server->port(); }
    // Connects a plain client and waits until the server has taken it on; -1 on failure.
    int connect(int receiveBuffer = 0) {
        const std::size_t before = accepted.size();
        const int fd = LoopbackCrowd::connectPlain(*server->port(), receiveBuffer);
        if (fd < 0 || !QTest::qWaitFor([&] { return accepted.size() > before; }, kDeadlineMs))
            return -1;
        return fd;
    }

    FakeClock clock;
    std::vector<quint64> accepted;
    std::vector<quint64> closed;
    std::vector<std::size_t> commandsWhenClosed;        // commands.size() at each close
    std::vector<std::pair<quint64, QString>> commands;  // client and text, as handed on
    // Once this many commands were handed on, the receiver says it has no room after each
    // further one; -1: always room.
    int room = -1;
    std::unique_ptr<LANShareServer> server;
};

QByteArray postFrame(const QString& text) {
    return LoopbackCrowd::postFrame(QStringLiteral("0F5E6A44-6A53-4E42-9A2B-2C1C8B8B1E10"), text);
}

// Sends what the system takes of `bytes` from `from` on, without waiting; the new `from`.
qsizetype sendSome(int fd, const QByteArray& bytes, qsizetype from) {
    while (from < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + from, size_t(bytes.size() - from), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        from += n;
    }
    return from;
}

}  // namespace

class TestLanShareServer : public QObject {
    Q_OBJECT

private slots:
    // A client that sends commands without pause does not hold up another, however fast the
    // receiver takes them: the other's command is handed on within one turn of the first
    // client's, and each client's commands keep their order. So too when the flood resets its
    // connection as soon as its bytes reached the host: what it sent is read on in turns, and
    // a command the other sends once that reading has begun is handed on within one turn of
    // the flood's commands from then on.
    void aClientSendingWithoutPauseTakesTurnsWithOthers_data() {
        QTest::addColumn<int>("flood");
        QTest::addColumn<bool>("goes");
        QTest::addColumn<bool>("markerLate");  // sent once the flood's commands are handed on
        QTest::newRow("sending on") << 3000 << false << false;
        QTest::newRow("resetting after its burst") << 400 << true << false;
        QTest::newRow("resetting after its burst, the other sending as it is read on")
            << 400 << true << true;
    }
    void aClientSendingWithoutPauseTakesTurnsWithOthers() {
        QFETCH(int, flood);
        QFETCH(bool, goes);
        QFETCH(bool, markerLate);
        const int kFlood = flood;
        ServerUnderTest host;
        QVERIFY(host.listen());
        int flooding = host.connect();
        const int other = host.connect();
        const auto closeBoth = qScopeGuard([&] {
            if (flooding >= 0)
                ::close(flooding);
            ::close(other);
        });
        QVERIFY(flooding >= 0 && other >= 0);
        const quint64 floodId = host.accepted.at(0);
        const quint64 otherId = host.accepted.at(1);
        QByteArray bytes;
        for (int i = 0; i < kFlood; ++i)
            bytes += postFrame(QStringLiteral("f%1").arg(i));
        // The server runs on this thread, so it reads nothing until the event loop runs:
        // what the system takes now waits in the server's socket, the other's command
        // behind it, and both clients are ready at the same wake-up.
        qsizetype sent = sendSome(flooding, bytes, 0);
        const QByteArray marker = postFrame(QStringLiteral("marker"));
        if (!markerLate)
            QVERIFY(LoopbackCrowd::sendAll(other, marker));
        if (goes) {
            QCOMPARE(sent, bytes.size());
            QVERIFY(LoopbackCrowd::waitDelivered(flooding));
        }
        const int floodEnd = LoopbackCrowd::serverEndOf(flooding);
        int waiting = 0;
        QVERIFY(::ioctl(floodEnd, SIOCINQ, &waiting) == 0);
        if (goes) {
            LoopbackCrowd::closeWithReset(std::exchange(flooding, -1));
            if (!markerLate)
                QVERIFY(LoopbackCrowd::waitDelivered(other));
        }
        const qsizetype frameBytes = bytes.size() / kFlood;
        QVERIFY2(waiting > 4 * LANShareServer::kCommandsPerTurn * frameBytes,
                 qPrintable(QStringLiteral("%1 bytes of the flood wait").arg(waiting)));
        // The flood's commands handed on before the other's was sent.
        std::size_t before = 0;
        if (markerLate) {
            // The server's system has seen the reset; then one turn of the event loop at a
            // time until the server hands on the first of what the flood sent before it.
            pollfd reset{floodEnd, 0, 0};
            QCOMPARE(::poll(&reset, 1, kDeadlineMs), 1);
            QDeadlineTimer deadline(kDeadlineMs);
            while (host.commands.empty() && !deadline.hasExpired())
                QCoreApplication::processEvents();
            before = host.commands.size();
            QVERIFY2(before > 0 && before < std::size_t(kFlood),
                     qPrintable(QStringLiteral("%1 of the flood's %2 commands handed on at first")
                                    .arg(before)
                                    .arg(kFlood)));
            QVERIFY(LoopbackCrowd::sendAll(other, marker));
            QVERIFY(LoopbackCrowd::waitDelivered(other));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!goes)
                    sent = sendSome(flooding, bytes, sent);
                return host.commands.size() == size_t(kFlood + 1);
            },
            kDeadlineMs));
        qsizetype markerAt = -1;
        QStringList flooded;
        for (qsizetype i = 0; i < qsizetype(host.commands.size()); ++i) {
            const auto& [id, text] = host.commands[size_t(i)];
            if (id == otherId) {
                QCOMPARE(text, QStringLiteral("marker"));
                markerAt = i;
            } else {
                QCOMPARE(id, floodId);
                flooded << text;
            }
        }
        QVERIFY2(markerAt >= qsizetype(before) &&
                     markerAt - qsizetype(before) <= LANShareServer::kCommandsPerTurn,
                 qPrintable(QStringLiteral("the marker came as command %1, sent after %2")
                                .arg(markerAt)
                                .arg(before)));
        for (int i = 0; i < kFlood; ++i)
            QCOMPARE(flooded[i], QStringLiteral("f%1").arg(i));
        if (goes) {
            QTRY_COMPARE_WITH_TIMEOUT(host.closed, std::vector<quint64>{floodId}, kDeadlineMs);
        } else {
            QVERIFY(host.closed.empty());
        }
    }

    // A client that goes right after a burst has every whole command that reached the host
    // handed on, in order and within a live client's turns, before it is reported closed,
    // once; an unfinished command at the end is not handed on. However the host learns that it
    // went: its reset, seen by the epoll set or by the write of a frame due (ECONNRESET); a
    // reset after it ended its stream (EPIPE, either way); its close with a frame unread (a
    // reset); its hang-up, answered with a reset when a frame reaches it; and while the
    // receiver of commands has no room when the reset comes. No line says a send failed.
    void aClientThatGoesHasEveryCommandHandedOn_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("going");
        QTest::addColumn<bool>("frameDue");
        QTest::addColumn<bool>("receiverFull");
        QTest::addColumn<bool>("unfinished");
        QTest::newRow("64, reset") << 64 << "reset" << false << false << false;
        QTest::newRow("65, reset") << 65 << "reset" << false << false << false;
        QTest::newRow("400, reset") << 400 << "reset" << false << false << false;
        QTest::newRow("400, reset, a frame due") << 400 << "reset" << true << false << false;
        QTest::newRow("400, hang-up and reset")
            << 400 << "hang-up and reset" << false << false << false;
        QTest::newRow("400, hang-up and reset, a frame due")
            << 400 << "hang-up and reset" << true << false << false;
        QTest::newRow("400, close with a frame unread")
            << 400 << "close unread" << false << false << false;
        QTest::newRow("400, hang-up, a frame due") << 400 << "hang-up" << true << false << false;
        QTest::newRow("400, reset, the receiver full") << 400 << "reset" << false << true << false;
        QTest::newRow("400, hang-up and reset, a frame due, the receiver full")
            << 400 << "hang-up and reset" << true << true << false;
        QTest::newRow("65 and half a command, reset") << 65 << "reset" << false << false << true;
    }
    void aClientThatGoesHasEveryCommandHandedOn() {
        QFETCH(int, count);
        QFETCH(QString, going);
        QFETCH(bool, frameDue);
        QFETCH(bool, receiverFull);
        QFETCH(bool, unfinished);
        ConsoleCapture console;
        ServerUnderTest host;
        QVERIFY(host.listen());
        int fd = host.connect();
        QVERIFY(fd >= 0);
        const auto closeClient = qScopeGuard([&fd] {
            if (fd >= 0)
                ::close(fd);
        });
        const quint64 id = host.accepted.back();
        const int serverEnd = LoopbackCrowd::serverEndOf(fd);
        QVERIFY(serverEnd >= 0);
        if (going == "close unread") {
            host.server->send(id, lanFrame(R"({"kind":"full"})"));
            QVERIFY(QTest::qWaitFor(
                [fd] {
                    char byte = 0;
                    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
                },
                kDeadlineMs));
        }
        QByteArray bytes;
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            expected << QStringLiteral("c%1").arg(i);
            bytes += postFrame(expected.last());
        }
        if (unfinished)
            bytes += postFrame(QStringLiteral("never whole")).left(20);
        // The server runs on this thread: until the event loop runs it reads nothing, and every
        // byte waits in its socket.
        QCOMPARE(sendSome(fd, bytes, 0), bytes.size());
        QVERIFY(LoopbackCrowd::waitDelivered(fd));
        if (receiverFull) {
            host.room = 1;
            QTRY_COMPARE_WITH_TIMEOUT(host.commands.size(), std::size_t(1), kDeadlineMs);
        }
        if (going != "reset" && going != "close unread") {
            QCOMPARE(::shutdown(fd, SHUT_WR), 0);
            QVERIFY(LoopbackCrowd::waitDelivered(fd));
        }
        if (going == "hang-up" || going == "close unread") {
            QCOMPARE(::close(fd), 0);
        } else {
            LoopbackCrowd::closeWithReset(fd);
        }
        fd = -1;
        // The server's system has seen the client's end (a reset alone is always reported).
        pollfd gone{serverEnd, short(going == "hang-up" ? POLLRDHUP : 0), 0};
        QCOMPARE(::poll(&gone, 1, kDeadlineMs), 1);
        if (frameDue)
            host.server->send(id, lanFrame(R"({"kind":"delta"})"));
        if (receiverFull) {
            // The server sees it go while it holds the client back; it is read again when the
            // receiver has room.
            for (int turn = 0; turn < kQuietTurns; ++turn)
                QCoreApplication::processEvents();
            QCOMPARE(host.commands.size(), std::size_t(1));
            QVERIFY(host.closed.empty());
            host.room = -1;
            host.server->resume(id);
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.closed.size(), std::size_t(1), kDeadlineMs);
        QStringList handed;
        for (const auto& [client, text] : host.commands) {
            QCOMPARE(client, id);
            handed << text;
        }
        QCOMPARE(handed, expected);
        QCOMPARE(host.closed.front(), id);
        QCOMPARE(host.commandsWhenClosed.front(), std::size_t(count));
        QCOMPARE(host.server->connectionCount(), 0);
        QCOMPARE(host.server->unsentBytes(), qint64(0));
        QCOMPARE(console.count(QStringLiteral("❌ LAN share send failed")), 0);
        // Nothing more reaches or comes from it.
        host.server->send(id, lanFrame("{}"));
        host.server->resume(id);
        QCOMPARE(host.closed.size(), std::size_t(1));
    }

    // The frames a client is sent in one turn reach the system together, in one call for
    // that client however many they are, and arrive whole and in order.
    void framesOfOneTurnGoOutInOneCallPerClient_data() {
        QTest::addColumn<int>("frames");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("forty") << 40;
    }
    void framesOfOneTurnGoOutInOneCallPerClient() {
        QFETCH(int, frames);
        constexpr int kClients = 3;
        FakeClock clock;
        std::vector<quint64> accepted;
        LANShareServer::Reports reports;
        reports.accepted = [&](quint64, quint64 id) { accepted.push_back(id); };
        LANShareServer server(QHostAddress::LocalHost, {}, clock, reports);
        QVERIFY(!server.listen(1, 0));
        std::vector<std::unique_ptr<Reader>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.push_back(std::make_unique<Reader>(*server.port()));
        QTRY_COMPARE_WITH_TIMEOUT(int(accepted.size()), kClients, kDeadlineMs);
        const qint64 before = server.writeCalls();
        QList<QByteArray> sent;
        for (int i = 0; i < frames; ++i)
            sent << QByteArray::number(i);
        for (const quint64 id : accepted) {
            for (const QByteArray& body : sent)
                server.send(id, lanFrame(body));
        }
        for (const auto& client : clients)
            QTRY_COMPARE_WITH_TIMEOUT(client->bodies, sent, kDeadlineMs);
        QCOMPARE(server.writeCalls() - before, qint64(kClients));
        QCOMPARE(server.unsentBytes(), qint64(0));
    }

    // A client that ends its sending side, at once or after its full, reads exactly what the
    // protocol names: its full first, then a delta for every publish, each body one JSON
    // object, nothing between them.
    void clientEndingItsSideReadsOnlyTheFramesTheProtocolNames_data() {
        QTest::addColumn<bool>("endsAtOnce");
        QTest::newRow("ending its side at once") << true;
        QTest::newRow("ending its side after its full") << false;
    }
    void clientEndingItsSideReadsOnlyTheFramesTheProtocolNames() {
        QFETCH(bool, endsAtOnce);
        constexpr int kDeltas = 3;
        SharingHost host;
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("A");
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("Open");
        group.channelIds = {channel.id};
        group.lanShareEnabled = true;
        host.channels = {channel};
        host.groups = {group};
        host.publish();
        ProtocolReader client;
        client.fd = LoopbackCrowd::connectPlain(host.port);
        QVERIFY(client.fd >= 0);
        const auto closeClient = qScopeGuard([&client] { ::close(client.fd); });
        if (endsAtOnce)
            QCOMPARE(::shutdown(client.fd, SHUT_WR), 0);
        QVERIFY(client.waitForFrames(1));
        if (!endsAtOnce)
            QCOMPARE(::shutdown(client.fd, SHUT_WR), 0);
        for (int delta = 1; delta <= kDeltas; ++delta) {
            host.publish();
            QVERIFY(client.waitForFrames(1 + delta));
        }
        QVERIFY2(client.errors.isEmpty(), qPrintable(client.errors.join(QLatin1Char('\n'))));
        QCOMPARE(client.frames.size(), 1 + kDeltas);
        QCOMPARE(client.frames.first().value(QStringLiteral("kind")).toString(),
                 QStringLiteral("full"));
        for (int i = 1; i <= kDeltas; ++i)
            QCOMPARE(client.frames.at(i).value(QStringLiteral("kind")).toString(),
                     QStringLiteral("delta"));
        QCOMPARE(client.pending, QByteArray());
        QCOMPARE(host.service->clientCount(), 1);
    }

    // After the end of a client's stream the system probes it, while nothing else passes:
    // a client that closed after reading everything (its system keeping its closed end
    // 1 s here, as TCP_LINGER2 sets it) is released within that time plus one probe
    // interval (5 s; the first probe after 1 s here), without a frame sent to it, whether it
    // ended its sending side first or closed outright; one that only ended its sending side
    // answers the probes and keeps receiving.
    void endedClientsAreProbed_data() {
        QTest::addColumn<bool>("endsItsSideFirst");
        QTest::addColumn<bool>("closes");
        QTest::newRow("closed after reading everything") << false << true;
        QTest::newRow("ended its side, read everything, closed") << true << true;
        QTest::newRow("ended its side, reading on") << true << false;
    }
    void endedClientsAreProbed() {
        QFETCH(bool, endsItsSideFirst);
        QFETCH(bool, closes);
        LANShareServer::Limits limits;
        limits.keepAliveIdle = 1s;
        ServerUnderTest host(limits);
        QVERIFY(host.listen());
        const int fd = host.connect();
        QVERIFY(fd >= 0);
        auto closeClient = qScopeGuard([fd] { ::close(fd); });
        const quint64 id = host.accepted.back();
        const QByteArray frame = lanFrame(R"({"kind":"full"})");
        if (endsItsSideFirst) {
            const int serverEnd = LoopbackCrowd::serverEndOf(fd);
            QCOMPARE(::shutdown(fd, SHUT_WR), 0);
            QTRY_VERIFY_WITH_TIMEOUT(isProbed(serverEnd), kDeadlineMs);
        }
        host.server->send(id, frame);
        QByteArray received;
        QVERIFY(receive(fd, received, frame.size()));
        QCOMPARE(received, frame);
        if (closes) {
            const int holdClosedEnd = 1;
            QCOMPARE(
                ::setsockopt(fd, IPPROTO_TCP, TCP_LINGER2, &holdClosedEnd, sizeof holdClosedEnd),
                0);
            closeClient.dismiss();
            QCOMPARE(::close(fd), 0);
            QTRY_COMPARE_WITH_TIMEOUT(host.closed, std::vector<quint64>{id}, 60000);
            QCOMPARE(host.server->connectionCount(), 0);
            return;
        }
        // Probes reach it and it answers them: two segments, with nothing sent.
        const quint32 before = segmentsIn(fd);
        QTRY_VERIFY_WITH_TIMEOUT(segmentsIn(fd) >= before + 2, 60000);
        host.server->send(id, frame);
        received.clear();
        QVERIFY(receive(fd, received, frame.size()));
        QCOMPARE(received, frame);
        QVERIFY(host.closed.empty());
        QCOMPARE(host.server->connectionCount(), 1);
    }

    // The probes of a client that has ended its stream are the ones the server states: the
    // first after Limits::keepAliveIdle (held within the 1 s to 32767 s the system takes),
    // then three 5 s apart, so that a client whose host is gone without a word frees its slot
    // keepAliveIdle plus 15 s later, not after the system's own count and interval.
    void endedClientIsProbedAsStated_data() {
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<int>("firstProbeSeconds");
        QTest::newRow("the default") << int(LANShareServer::Limits{}.keepAliveIdle.count()) << 10;
        QTest::newRow("one second") << 1 << 1;
        QTest::newRow("none: one second") << 0 << 1;
        QTest::newRow("past the system's bound") << 40000 << 32767;
    }
    void endedClientIsProbedAsStated() {
        QFETCH(int, idleSeconds);
        QFETCH(int, firstProbeSeconds);
        LANShareServer::Limits limits;
        limits.keepAliveIdle = std::chrono::seconds(idleSeconds);
        ServerUnderTest host(limits);
        QVERIFY(host.listen());
        const int fd = host.connect();
        QVERIFY(fd >= 0);
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        const int serverEnd = LoopbackCrowd::serverEndOf(fd);
        QVERIFY(serverEnd >= 0);
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QTRY_VERIFY_WITH_TIMEOUT(isProbed(serverEnd), kDeadlineMs);
        const auto option = [serverEnd](int name) {
            int value = -1;
            socklen_t length = sizeof value;
            return ::getsockopt(serverEnd, IPPROTO_TCP, name, &value, &length) == 0 ? value : -1;
        };
        QCOMPARE(option(TCP_KEEPIDLE), firstProbeSeconds);
        QCOMPARE(option(TCP_KEEPINTVL), 5);
        QCOMPARE(option(TCP_KEEPCNT), 3);
    }

    // A client that has ended its stream is not watched for input any more, whether or not
    // frames wait for it: the server's thread is not woken for it until something changes,
    // and it still gets every frame once it reads.
    void endedClientWakesNobody_data() {
        QTest::addColumn<bool>("framesWait");
        QTest::newRow("nothing waiting") << false;
        QTest::newRow("frames waiting") << true;
    }
    void endedClientWakesNobody() {
        QFETCH(bool, framesWait);
        ServerUnderTest host;
        QVERIFY(host.listen());
        const int fd = host.connect(framesWait ? 4096 : 0);
        QVERIFY(fd >= 0);
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        const quint64 id = host.accepted.back();
        const QByteArray frame = lanFrame(QByteArray(framesWait ? 4 * 1024 * 1024 : 100, 'x'));
        const qint64 calls = host.server->writeCalls();
        host.server->send(id, frame);
        QByteArray received;
        if (framesWait) {
            QTRY_VERIFY_WITH_TIMEOUT(host.server->writeCalls() > calls, kDeadlineMs);
            QVERIFY(host.server->unsentBytes() > 0);
        } else {
            QVERIFY(receive(fd, received, frame.size()));
        }
        const int serverEnd = LoopbackCrowd::serverEndOf(fd);
        QVERIFY(serverEnd >= 0);
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QTRY_VERIFY_WITH_TIMEOUT(isProbed(serverEnd), kDeadlineMs);
        QCOMPARE(wakeUpsInQuietTurns(), 0);
        QVERIFY(receive(fd, received, frame.size()));
        QCOMPARE(received, frame);
        QTRY_COMPARE_WITH_TIMEOUT(host.server->unsentBytes(), qint64(0), kDeadlineMs);
        QVERIFY(host.closed.empty());
    }

    // A client over its bound of unsent bytes that ends its stream stays until a way of
    // dropping it comes: the next frame for it, the stall deadline, or its closing. It is
    // dropped once, reported closed once, and what waited for it is given up.
    void clientOverItsUnsentBoundThatEndsItsStream_data() {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("line");
        QTest::newRow("a frame comes")
            << "frame"
            << "❌ LAN share client dropped: more than 1048576 bytes not yet taken";
        QTest::newRow("it takes nothing for the stall deadline")
            << "stall"
            << "❌ LAN share client from 127.0.0.1 dropped: it took nothing for 30 s";
        QTest::newRow("it closes") << "close"
                                   << "";
    }
    void clientOverItsUnsentBoundThatEndsItsStream() {
        QFETCH(QString, then);
        QFETCH(QString, line);
        ConsoleCapture console;
        LANShareServer::Limits limits;
        limits.maxUnsentBytes = 1024 * 1024;
        ServerUnderTest host(limits);
        QVERIFY(host.listen());
        int fd = host.connect(4096);
        QVERIFY(fd >= 0);
        const auto closeClient = qScopeGuard([&fd] {
            if (fd >= 0)
                ::close(fd);
        });
        const quint64 id = host.accepted.back();
        const qint64 calls = host.server->writeCalls();
        host.server->send(id, lanFrame(QByteArray(16 * 1024 * 1024, 'x')));
        QTRY_VERIFY_WITH_TIMEOUT(host.server->writeCalls() > calls, kDeadlineMs);
        QVERIFY(host.server->unsentBytes() > limits.maxUnsentBytes);
        const int serverEnd = LoopbackCrowd::serverEndOf(fd);
        QVERIFY(serverEnd >= 0);
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QTRY_VERIFY_WITH_TIMEOUT(isProbed(serverEnd), kDeadlineMs);
        QCOMPARE(host.server->connectionCount(), 1);
        if (then == "frame") {
            host.server->send(id, lanFrame("{}"));
        } else if (then == "stall") {
            host.clock.advance(limits.stallDeadline);
        } else {
            QCOMPARE(::close(fd), 0);
            fd = -1;
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.closed, std::vector<quint64>{id}, kDeadlineMs);
        QCOMPARE(host.server->connectionCount(), 0);
        QCOMPARE(host.server->unsentBytes(), qint64(0));
        if (!line.isEmpty())
            QCOMPARE(console.count(line), 1);
        if (fd >= 0) {
            // The client sees the connection end at once, with what had not reached it lost.
            QByteArray received;
            int error = -1;
            QVERIFY(
                QTest::qWaitFor([&] { return !readAvailable(fd, received, &error); }, kDeadlineMs));
            QCOMPARE(error, ECONNRESET);
        }
        host.server->send(id, lanFrame("{}"));
        QCOMPARE(host.closed.size(), std::size_t(1));
    }

    // Out of descriptors, the listener pauses and is not watched meanwhile: the waiting
    // client does not wake the thread, during the shortage or after it, until the pause is
    // over; then it is taken on.
    void runningOutOfDescriptorsPausesTheListener() {
        if (!DescriptorShortage::inItsOwnRun())
            QSKIP(
                "takes every descriptor of its process: run alone as "
                "<program>_descriptor_shortage");
        ConsoleCapture console;
        const QString paused = QStringLiteral(
            "⚠️ LAN share listener paused for 500 ms, out of descriptors or memory: ");
        ServerUnderTest host;
        QVERIFY(host.listen());
        const int fd = DescriptorShortage::openSocket();
        QVERIFY(fd >= 0);
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        {
            DescriptorShortage shortage;
            QString why;
            QVERIFY2(shortage.begin(why), qPrintable(why));
            QVERIFY(DescriptorShortage::connectTo(fd, *host.server->port()));
            QVERIFY(QTest::qWaitFor([&] { return console.contains(paused); }, kDeadlineMs));
            QCOMPARE(wakeUpsInQuietTurns(), 0);
        }
        QCOMPARE(wakeUpsInQuietTurns(), 0);
        QVERIFY(host.accepted.empty());
        host.clock.advance(ListeningSocket::kPause);
        QTRY_COMPARE_WITH_TIMEOUT(host.accepted.size(), std::size_t(1), kDeadlineMs);
        QCOMPARE(console.count(paused), 1);
    }
};

QTEST_GUILESS_MAIN(TestLanShareServer)
#include "tst_lan_share_server.moc"
