#include "network/lan_share_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/console.h"

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
// Room for a burst of connects, so that a crowd does not make good clients' connects wait
// for a retry while the queue catches up.
constexpr int kListenBacklog = 1024;

QString peerText(const QHostAddress& address) {
    return ConnectionSlots::peerText(address);
}

constexpr qint64 kMiB = 1024 * 1024;

QHostAddress peerOf(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
}

// Closes at once, without waiting to deliver what the system still holds for the peer.
void abortSocket(int fd) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

}  // namespace

// Hands each accepted socket's descriptor to the server instead of wrapping it.
class LANShareServer::Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(int)> onSocket) : m_onSocket(std::move(onSocket)) {}

protected:
    void incomingConnection(qintptr fd) override { m_onSocket(int(fd)); }

private:
    std::function<void(int)> m_onSocket;
};

struct LANShareServer::Connection {
    int fd = -1;
    QHostAddress peer;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    std::unique_ptr<LANFrameReader> reader;
    // Held back because the receiver of commands has no room; what was read and not yet fed
    // to the reader waits in `unread`.
    bool paused = false;
    QByteArray unread;
    // The client has ended its sending side: nothing more is read from the socket.
    bool ended = false;
    // Frames not yet taken by the system, oldest first, the first from `sentOfFirst` on.
    // Each shares its bytes with the frame the service made.
    std::deque<QByteArray> unsent;
    qsizetype sentOfFirst = 0;
    qint64 unsentBytes = 0;
    // Since when the command now coming has been coming; none between commands.
    std::optional<Clock::Duration> commandSince;
    std::unique_ptr<Timer> deadline;
    // Since when frames have waited with nothing taken; none while nothing waits.
    std::optional<Clock::Duration> stalledSince;
    std::unique_ptr<Timer> stallTimer;
};

LANShareServer::LANShareServer(QHostAddress address, Limits limits, Clock& clock, Reports reports)
    : m_address(std::move(address)),
      m_limits(limits),
      m_clock(clock),
      m_reports(std::move(reports)),
      m_slots(limits.maxConnections) {}

LANShareServer::~LANShareServer() {
    closeAll();
}

std::optional<QString> LANShareServer::listen(quint64 epoch, quint16 port) {
    closeAll();
    m_epoch = epoch;
    auto listener = std::make_unique<Listener>([this](int fd) { accept(fd); });
    listener->setListenBacklogSize(kListenBacklog);
    if (!listener->listen(m_address, port))
        return listener->errorString();
    QObject::connect(
        listener.get(), &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            Console::peerLine(QStringLiteral("lanShareListenerFailed"),
                              QStringLiteral("❌ LAN share listener failed: ") +
                                  (m_listener ? m_listener->errorString() : QString()));
        });
    m_listener = std::move(listener);
    return std::nullopt;
}

void LANShareServer::closeAll() {
    m_listener.reset();
    while (!m_connections.empty())
        drop(m_connections.begin()->first, false);
}

std::optional<quint16> LANShareServer::port() const {
    if (!m_listener)
        return std::nullopt;
    return m_listener->serverPort();
}

void LANShareServer::accept(int fd) {
    const QHostAddress peer = peerOf(fd);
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
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const quint64 id = m_nextConnectionId++;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    connection->reader = std::make_unique<LANFrameReader>(m_limits.maxCommandLength);
    connection->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connection->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connection->writable->setEnabled(false);
    QObject::connect(connection->readable.get(), &QSocketNotifier::activated, this,
                     [this, id] { readFrom(id); });
    QObject::connect(connection->writable.get(), &QSocketNotifier::activated, this,
                     [this, id] { writeTo(id); });
    m_connections.emplace(id, std::move(connection));
    m_slots.add(id, peer, m_clock.uptime());
    if (m_reports.accepted)
        m_reports.accepted(m_epoch, id);
    // Bytes that came before the connection was taken on.
    readFrom(id);
}

void LANShareServer::readFrom(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    if (connection.paused)
        return;
    bool commands = false;
    if (!connection.unread.isEmpty()) {
        const QByteArray unread = std::exchange(connection.unread, {});
        const std::optional<qsizetype> taken = feed(id, connection, unread, commands);
        if (!taken)
            return;
        if (connection.paused)
            connection.unread = unread.mid(*taken);
    }
    char chunk[kReadChunk];
    while (!connection.paused && !connection.ended) {
        const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // A broken connection: what is owed to it can no longer arrive.
            drop(id, true);
            return;
        }
        if (n == 0) {
            // The client has ended its sending side. It keeps receiving until a send fails;
            // the end of the stream stays readable, so it is not watched any more.
            connection.ended = true;
            break;
        }
        m_slots.touch(id, m_clock.uptime());
        const std::optional<qsizetype> taken =
            feed(id, connection, QByteArrayView(chunk, n), commands);
        if (!taken)
            return;
        if (connection.paused)
            connection.unread = QByteArray(chunk + *taken, n - *taken);
    }
    connection.readable->setEnabled(!connection.paused && !connection.ended);
    keepDeadline(id, connection);
}

std::optional<qsizetype> LANShareServer::feed(quint64 id, Connection& connection,
                                              QByteArrayView bytes, bool& commands) {
    const qsizetype taken = connection.reader->feedUntil(bytes, [&](QByteArray body) {
        commands = true;
        // A body that is not a readable command is dropped; the stream stays in step because
        // its announced length was consumed whole.
        std::optional<LANClientCommand> command = LANClientCommand::decode(body);
        if (command && m_reports.command && !m_reports.command(m_epoch, id, std::move(*command))) {
            connection.paused = true;
            return false;
        }
        return true;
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

void LANShareServer::keepDeadline(quint64 id, Connection& connection) {
    // A client held back is not late: its deadline starts again when it is read again.
    if (!connection.reader->midFrame() || connection.paused) {
        connection.commandSince.reset();
        connection.deadline.reset();
        return;
    }
    if (!connection.commandSince)
        connection.commandSince = m_clock.uptime();
    if (connection.deadline)
        return;
    const Clock::Duration left =
        *connection.commandSince + m_limits.commandDeadline - m_clock.uptime();
    connection.deadline = m_clock.singleShot(std::max(left, Clock::Duration::zero()), this,
                                             [this, id] { handleDeadline(id); });
}

void LANShareServer::handleDeadline(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    // The timer has run; a new one is made while the command is still within its time.
    const std::unique_ptr<Timer> spent = std::move(connection.deadline);
    if (!connection.commandSince || !connection.reader->midFrame())
        return;
    if (m_clock.uptime() - *connection.commandSince < m_limits.commandDeadline) {
        keepDeadline(id, connection);
        return;
    }
    Console::peerLine(
        QStringLiteral("lanShareCommandDeadline"),
        QStringLiteral("❌ LAN share client from %1 closed: a command stayed unfinished for %2 s")
            .arg(peerText(connection.peer))
            .arg(m_limits.commandDeadline.count()));
    drop(id, true);
}

void LANShareServer::send(quint64 id, const QByteArray& frame) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    if (connection.unsentBytes > m_limits.maxUnsentBytes) {
        Console::peerLine(
            QStringLiteral("lanShareUnsent"),
            QStringLiteral("❌ LAN share client dropped: more than %1 bytes not yet taken")
                .arg(m_limits.maxUnsentBytes));
        drop(id, true);
        return;
    }
    if (frame.isEmpty())
        return;
    connection.unsent.push_back(frame);
    connection.unsentBytes += frame.size();
    m_unsentTotal += frame.size();
    writeTo(id);
    keepUnsentTotal();
}

void LANShareServer::writeTo(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    bool taken = false;
    while (!connection.unsent.empty()) {
        const QByteArray& first = connection.unsent.front();
        const ssize_t n =
            ::send(connection.fd, first.constData() + connection.sentOfFirst,
                   size_t(first.size() - connection.sentOfFirst), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            Console::peerLine(QStringLiteral("lanShareSendFailed"),
                              QStringLiteral("❌ LAN share send failed: ") +
                                  QString::fromLocal8Bit(std::strerror(errno)));
            drop(id, true);
            return;
        }
        taken = taken || n > 0;
        connection.sentOfFirst += n;
        connection.unsentBytes -= n;
        m_unsentTotal -= n;
        if (connection.sentOfFirst == first.size()) {
            connection.unsent.pop_front();
            connection.sentOfFirst = 0;
        }
    }
    connection.writable->setEnabled(connection.unsentBytes > 0);
    if (connection.unsentBytes == 0) {
        connection.stalledSince.reset();
        connection.stallTimer.reset();
        return;
    }
    if (taken || !connection.stalledSince)
        connection.stalledSince = m_clock.uptime();
    keepStallDeadline(id, connection);
}

void LANShareServer::keepStallDeadline(quint64 id, Connection& connection) {
    if (connection.stallTimer || !connection.stalledSince)
        return;
    const Clock::Duration left =
        *connection.stalledSince + m_limits.stallDeadline - m_clock.uptime();
    connection.stallTimer = m_clock.singleShot(std::max(left, Clock::Duration::zero()), this,
                                               [this, id] { handleStallDeadline(id); });
}

void LANShareServer::handleStallDeadline(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    // The timer has run; a new one is made while the client is still within its time.
    const std::unique_ptr<Timer> spent = std::move(connection.stallTimer);
    if (!connection.stalledSince || connection.unsentBytes == 0)
        return;
    if (m_clock.uptime() - *connection.stalledSince < m_limits.stallDeadline) {
        keepStallDeadline(id, connection);
        return;
    }
    Console::peerLine(QStringLiteral("lanShareStalled"),
                      QStringLiteral("❌ LAN share client from %1 dropped: it took nothing for %2 s")
                          .arg(peerText(connection.peer))
                          .arg(m_limits.stallDeadline.count()));
    drop(id, true);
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
    // drop() may run inside one of the notifiers' own signals: they go once it has returned.
    for (QSocketNotifier* notifier :
         {connection->readable.release(), connection->writable.release()}) {
        notifier->setEnabled(false);
        QObject::disconnect(notifier, nullptr, this, nullptr);
        notifier->deleteLater();
    }
    connection->deadline.reset();
    connection->stallTimer.reset();
    m_unsentTotal -= connection->unsentBytes;
    abortSocket(connection->fd);
    if (report && m_reports.closed)
        m_reports.closed(m_epoch, id);
}
