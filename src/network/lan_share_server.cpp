#include "network/lan_share_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "network/frame_queue.h"
#include "platform/console.h"

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
// Chunks read from one client per turn: a client that sends large commands without pause
// waits for the others between rounds. LANShareServer::kCommandsPerTurn bounds the turn of
// one that sends small ones.
constexpr int kChunksPerTurn = 4;
// Room for a burst of connects, so that a crowd does not make good clients' connects wait
// for a retry while the queue catches up.
constexpr int kListenBacklog = 1024;

QString peerText(const QHostAddress& address) {
    return ConnectionSlots::peerText(address);
}

constexpr qint64 kMiB = 1024 * 1024;

// Probes of a client that has ended its stream: the first once Limits::keepAliveIdle has
// passed without a sign of it, then one every interval, answered or not; unanswered, the
// client counts as gone after this many.
constexpr int kKeepAliveProbes = 3;
constexpr int kKeepAliveIntervalSeconds = 5;

// Asks the system to probe the peer while nothing else passes: a probe carries no data, so
// the client reads nothing of it. A peer whose end is gone answers with a reset, one that
// does not answer at all times out; either wakes the epoll set with an error.
void keepProbing(int fd, std::chrono::seconds idle) {
    const int on = 1;
    // The system takes 1 s to 32767 s.
    const int idleSeconds = int(std::clamp<qint64>(idle.count(), 1, 32767));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                 sizeof kKeepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

// Closes at once, without waiting to deliver what the system still holds for the peer.
void abortSocket(int fd) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

}  // namespace

struct LANShareServer::Connection {
    int fd = -1;
    QHostAddress peer;
    std::unique_ptr<LANFrameReader> reader;
    // The events registered for the socket.
    quint32 watched = 0;
    // Held back because the receiver of commands has no room; what was read and not yet fed
    // to the reader waits in `unread`.
    bool paused = false;
    // Bytes read and not yet handed on, first in line: the client is held back, or its turn
    // ended with them in hand.
    QByteArray unread;
    // A turn is queued for bytes in `unread` that no event of the socket announces; until
    // it runs the socket is not watched for input, as that turn reads it too.
    bool turnQueued = false;
    // The client has ended its sending side: nothing more is read from the socket, which is
    // still watched for the connection's end.
    bool ended = false;
    // The connection is broken or hung up, or a send to it failed: nothing more is written to
    // it, and its socket, whose end would stay ready for good, has left the epoll set. What
    // the client sent before is still read, in queued turns, and handed on; the client is
    // dropped at the end of its stream.
    bool gone = false;
    // Frames not yet taken by the system. Each shares its bytes with the frame the service
    // made.
    FrameQueue unsent;
    qint64 unsentBytes = 0;
    // What was offered to the system and not taken at the last write: the client's backlog.
    qint64 refusedBytes = 0;
    // In m_due: frames came this turn.
    bool due = false;
    // Since when the command now coming has been coming; none between commands.
    std::optional<Clock::Duration> commandSince;
    // Since when frames have waited with nothing taken; none while nothing waits.
    std::optional<Clock::Duration> stalledSince;
};

namespace {

quint64 deadlineKey(quint64 id, bool stall) {
    return id * 2 + (stall ? 1 : 0);
}

}  // namespace

LANShareServer::LANShareServer(QHostAddress address, Limits limits, Clock& clock, Reports reports)
    : m_address(std::move(address)),
      m_limits(limits),
      m_clock(clock),
      m_reports(std::move(reports)),
      m_events(this, [this](quint64 id, quint32 events) { onEvents(id, events); }),
      m_deadlines(clock, this, [this](quint64 key) { deadlinePassed(key); }),
      m_listener(QStringLiteral("LAN share"), QStringLiteral("lanShareListenerPaused"), clock, this,
                 {[this](int fd, const QHostAddress& peer) { accept(fd, peer); },
                  [](const QString& error) {
                      Console::peerLine(QStringLiteral("lanShareListenerFailed"),
                                        QStringLiteral("❌ LAN share listener failed: ") + error);
                  }}),
      m_slots(limits.maxConnections) {}

LANShareServer::~LANShareServer() {
    closeAll();
}

std::optional<QString> LANShareServer::listen(quint64 epoch, quint16 port) {
    closeAll();
    m_epoch = epoch;
    if (!m_events.isValid())
        return qt_error_string(EMFILE);
    return m_listener.listen(m_address, port, kListenBacklog);
}

void LANShareServer::closeAll() {
    m_listener.close();
    while (!m_connections.empty())
        drop(m_connections.begin()->first, false);
}

std::optional<quint16> LANShareServer::port() const {
    if (!m_listener.isListening())
        return std::nullopt;
    return m_listener.port();
}

void LANShareServer::accept(int fd, const QHostAddress& peer) {
    const ConnectionSlots::Decision decision = m_slots.decide();
    if (decision.refused) {
        Console::peerLine(QStringLiteral("lanShareRefused"),
                          QStringLiteral("❌ LAN share client from %1 refused: all %2 client "
                                         "slots are held, each address holding one")
                              .arg(peerText(peer))
                              .arg(m_slots.total()));
        abortSocket(fd);
        return;
    }
    if (decision.evict) {
        const auto victim = m_connections.find(*decision.evict);
        if (victim != m_connections.end())
            Console::peerLine(QStringLiteral("lanShareEvicted"),
                              QStringLiteral("⚠️ LAN share client from %1 closed to make room: "
                                             "its address held the most slots and it had been "
                                             "idle longest")
                                  .arg(peerText(victim->second->peer)));
        drop(*decision.evict, true);
    }
    const quint64 id = m_nextConnectionId++;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    connection->reader = std::make_unique<LANFrameReader>(m_limits.maxCommandLength);
    connection->watched = EPOLLIN;
    if (!m_events.add(fd, id, connection->watched)) {
        abortSocket(fd);
        return;
    }
    m_connections.emplace(id, std::move(connection));
    m_slots.add(id, peer, m_clock.uptime());
    if (m_reports.accepted)
        m_reports.accepted(m_epoch, id);
    // Bytes that came before the connection was taken on.
    readFrom(id);
}

void LANShareServer::onEvents(quint64 id, quint32 events) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    // Out of the set already: its turns are queued.
    if (connection.gone)
        return;
    // Broken or hung up: nothing more can arrive and nothing can be delivered, but what
    // arrived before is still there to read (the system hands it out before the error).
    if (events & (EPOLLERR | EPOLLHUP)) {
        goes(id, connection);
        return;
    }
    if ((events & EPOLLOUT) && !writeTo(id, connection))
        return;
    if (events & EPOLLIN)
        readFrom(id);
}

void LANShareServer::goes(quint64 id, Connection& connection) {
    if (connection.gone)
        return;
    connection.gone = true;
    m_unsentTotal -= connection.unsentBytes;
    connection.unsent = {};
    connection.unsentBytes = 0;
    connection.refusedBytes = 0;
    connection.stalledSince.reset();
    m_deadlines.cancel(deadlineKey(id, true));
    // Once it has ended its stream everything it sent has been read.
    if (connection.ended || !m_events.remove(connection.fd)) {
        drop(id, true);
        return;
    }
    connection.watched = 0;
    // Held back, it is read on when resume() names it.
    if (!connection.paused)
        queueTurn(id, connection);
}

void LANShareServer::queueTurn(quint64 id, Connection& connection) {
    if (connection.turnQueued)
        return;
    connection.turnQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            const auto queued = m_connections.find(id);
            if (queued == m_connections.end())
                return;
            queued->second->turnQueued = false;
            readFrom(id);
        },
        Qt::QueuedConnection);
}

void LANShareServer::readFrom(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    if (connection.paused)
        return;
    bool commands = false;
    int handed = 0;
    if (!connection.unread.isEmpty()) {
        QByteArray unread = std::exchange(connection.unread, {});
        const std::optional<qsizetype> taken = feed(id, connection, unread, commands, handed);
        if (!taken)
            return;
        if (*taken < unread.size()) {
            // Dropping the front of a buffer held once moves no bytes.
            unread.remove(0, *taken);
            connection.unread = std::move(unread);
        }
    }
    char chunk[kReadChunk];
    // Nothing more is read while bytes of the socket wait in hand (they go first) or once the
    // turn is used up (the socket, still ready, wakes the epoll set again).
    for (int chunks = 0; connection.unread.isEmpty() && !connection.paused && !connection.ended &&
                         handed < kCommandsPerTurn && chunks < kChunksPerTurn;
         ++chunks) {
        const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && !connection.gone)
                break;
            // A broken connection, or one that is gone and has nothing more: the system hands
            // out what arrived before an error, so everything the client sent has been read;
            // an unfinished command is not handed on.
            drop(id, true);
            return;
        }
        if (n == 0 && connection.gone) {
            drop(id, true);
            return;
        }
        if (n == 0) {
            // The client has ended its sending side. It keeps receiving while it reads; the
            // socket stays watched for the connection's end only. A client that closed
            // outright looks the same until something reaches it: the next frame does, and
            // in a quiet show the system's probes do (see keepProbing()).
            connection.ended = true;
            keepProbing(connection.fd, m_limits.keepAliveIdle);
            break;
        }
        m_slots.touch(id, m_clock.uptime());
        const std::optional<qsizetype> taken =
            feed(id, connection, QByteArrayView(chunk, n), commands, handed);
        if (!taken)
            return;
        if (*taken < n)
            connection.unread = QByteArray(chunk + *taken, n - *taken);
        // The socket is empty; the epoll set tells when more arrives. One that is gone is read
        // to its end instead.
        if (n < kReadChunk && !connection.gone)
            break;
    }
    // The turn ended with bytes in hand, or with a client that is gone and not yet read to its
    // end, which no event of the socket will announce: a queued task reads on. Queued tasks
    // and the epoll set's wake-up take turns in the event loop, so the other clients that are
    // ready are read in between.
    if (!connection.paused && (connection.gone || !connection.unread.isEmpty()))
        queueTurn(id, connection);
    if (!watch(id, connection))
        return;
    keepDeadline(id, connection);
}

std::optional<qsizetype> LANShareServer::feed(quint64 id, Connection& connection,
                                              QByteArrayView bytes, bool& commands, int& handed) {
    const qsizetype taken = connection.reader->feedUntil(bytes, [&](QByteArray body) {
        commands = true;
        // A body that is not a readable command is dropped; the stream stays in step because
        // its announced length was consumed whole. It was decoded all the same, so it counts
        // against the turn.
        ++handed;
        std::optional<LANClientCommand> command = LANClientCommand::decode(body);
        if (command && m_reports.command && !m_reports.command(m_epoch, id, std::move(*command))) {
            connection.paused = true;
            return false;
        }
        return handed < kCommandsPerTurn;
    });
    if (connection.reader->state() == LANFrameReader::State::tooLong) {
        Console::peerLine(
            QStringLiteral("lanShareCommandTooLong"),
            QStringLiteral(
                "❌ LAN share client closed: a command of %1 bytes exceeds the limit of %2")
                .arg(connection.reader->refusedLength())
                .arg(m_limits.maxCommandLength));
        drop(id, true);
        return std::nullopt;
    }
    // A new command starts its own deadline.
    if (commands)
        connection.commandSince.reset();
    return taken;
}

void LANShareServer::resume(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end() || !it->second->paused)
        return;
    it->second->paused = false;
    readFrom(id);
}

bool LANShareServer::watch(quint64 id, Connection& connection) {
    if (connection.gone)
        return true;
    // EPOLLHUP and EPOLLERR are reported whatever is asked: a client that ended its sending
    // side, or is held back, is still seen to go.
    const quint32 wanted =
        (connection.paused || connection.ended || connection.turnQueued ? 0u : quint32(EPOLLIN)) |
        (connection.refusedBytes > 0 ? quint32(EPOLLOUT) : 0u);
    if (wanted == connection.watched)
        return true;
    if (!m_events.modify(connection.fd, id, wanted)) {
        drop(id, true);
        return false;
    }
    connection.watched = wanted;
    return true;
}

void LANShareServer::keepDeadline(quint64 id, Connection& connection) {
    // A client held back is not late: its deadline starts again when it is read again.
    if (!connection.reader->midFrame() || connection.paused) {
        connection.commandSince.reset();
        m_deadlines.cancel(deadlineKey(id, false));
        return;
    }
    // A command that began since the last one finished (feed() forgot the time of that one)
    // starts its own deadline.
    if (connection.commandSince)
        return;
    connection.commandSince = m_clock.uptime();
    m_deadlines.set(deadlineKey(id, false), *connection.commandSince + m_limits.commandDeadline);
}

void LANShareServer::deadlinePassed(quint64 key) {
    const quint64 id = key / 2;
    const bool stall = key % 2 == 1;
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    if (stall) {
        Console::peerLine(
            QStringLiteral("lanShareStalled"),
            QStringLiteral("❌ LAN share client from %1 dropped: it took nothing for %2 s")
                .arg(peerText(connection.peer))
                .arg(m_limits.stallDeadline.count()));
    } else {
        Console::peerLine(QStringLiteral("lanShareCommandDeadline"),
                          QStringLiteral("❌ LAN share client from %1 closed: a command stayed "
                                         "unfinished for %2 s")
                              .arg(peerText(connection.peer))
                              .arg(m_limits.commandDeadline.count()));
    }
    drop(id, true);
}

void LANShareServer::send(quint64 id, const QByteArray& frame) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    // Nothing more reaches a client that is gone.
    if (connection.gone)
        return;
    // What the client has been offered and not taken; frames of this turn are not counted,
    // as they have not been offered yet.
    if (connection.refusedBytes > m_limits.maxUnsentBytes) {
        Console::peerLine(
            QStringLiteral("lanShareUnsent"),
            QStringLiteral("❌ LAN share client dropped: more than %1 bytes not yet taken")
                .arg(m_limits.maxUnsentBytes));
        drop(id, true);
        return;
    }
    if (frame.isEmpty())
        return;
    connection.unsent.frames.push_back(frame);
    connection.unsentBytes += frame.size();
    m_unsentTotal += frame.size();
    if (!connection.due) {
        connection.due = true;
        m_due.push_back(id);
    }
    if (!m_writePosted) {
        m_writePosted = true;
        // After whatever else this turn hands over: a client sent several frames gets them
        // in one call.
        QMetaObject::invokeMethod(
            this, [this] { writeDue(); }, Qt::QueuedConnection);
    }
}

void LANShareServer::writeDue() {
    m_writePosted = false;
    const std::vector<quint64> due = std::exchange(m_due, {});
    for (const quint64 id : due) {
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            continue;
        Connection& connection = *it->second;
        connection.due = false;
        if (connection.gone)
            continue;
        // A client that has not taken what it was offered is written when it has room.
        if (connection.refusedBytes > 0) {
            connection.refusedBytes = connection.unsentBytes;
            continue;
        }
        writeTo(id, connection);
    }
    keepUnsentTotal();
}

bool LANShareServer::writeTo(quint64 id, Connection& connection) {
    bool taken = false;
    while (!connection.unsent.frames.empty()) {
        ++m_writeCalls;
        const FrameQueue::Sent sent = connection.unsent.sendSome(connection.fd);
        if (sent.taken < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // A client that has closed its end (reset, or hung up and then answered a frame
            // with a reset) is gone, which is no failure of the host: what it sent is still
            // handed on, and the frames it could not take were for nobody.
            if (errno != EPIPE && errno != ECONNRESET)
                Console::peerLine(QStringLiteral("lanShareSendFailed"),
                                  QStringLiteral("❌ LAN share send failed: ") +
                                      QString::fromLocal8Bit(std::strerror(errno)));
            goes(id, connection);
            return false;
        }
        taken = taken || sent.taken > 0;
        connection.unsentBytes -= sent.taken;
        m_unsentTotal -= sent.taken;
        // Taken in part: the system has no more room now.
        if (!sent.all)
            break;
    }
    connection.refusedBytes = connection.unsentBytes;
    if (connection.unsentBytes == 0) {
        if (connection.stalledSince) {
            connection.stalledSince.reset();
            m_deadlines.cancel(deadlineKey(id, true));
        }
    } else if (taken || !connection.stalledSince) {
        // The deadline runs from the last bytes the client took.
        connection.stalledSince = m_clock.uptime();
        m_deadlines.set(deadlineKey(id, true), *connection.stalledSince + m_limits.stallDeadline);
    }
    return watch(id, connection);
}

void LANShareServer::keepUnsentTotal() {
    while (m_unsentTotal > m_limits.maxUnsentBytesTotal && !m_connections.empty()) {
        // The client holding the most; among equals, the one that has taken nothing longest.
        auto holder = m_connections.begin();
        for (auto it = std::next(holder); it != m_connections.end(); ++it) {
            const Connection& c = *it->second;
            const Connection& h = *holder->second;
            if (c.unsentBytes > h.unsentBytes ||
                (c.unsentBytes == h.unsentBytes && c.stalledSince && h.stalledSince &&
                 *c.stalledSince < *h.stalledSince))
                holder = it;
        }
        Console::peerLine(QStringLiteral("lanShareUnsentTotal"),
                          QStringLiteral("❌ LAN share client from %1 dropped: frames waiting "
                                         "for all clients would pass %2 MiB, and it held the "
                                         "most (%3 bytes)")
                              .arg(peerText(holder->second->peer))
                              .arg(m_limits.maxUnsentBytesTotal / kMiB)
                              .arg(holder->second->unsentBytes));
        drop(holder->first, true);
    }
}

void LANShareServer::drop(quint64 id, bool report) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> connection = std::move(it->second);
    m_connections.erase(it);
    m_slots.release(id);
    m_deadlines.cancel(deadlineKey(id, false));
    m_deadlines.cancel(deadlineKey(id, true));
    m_unsentTotal -= connection->unsentBytes;
    // Leaves the epoll set with its last descriptor.
    abortSocket(connection->fd);
    if (report && m_reports.closed)
        m_reports.closed(m_epoch, id);
}
