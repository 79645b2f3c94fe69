#include "network/lan_share_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
// Room for a burst of connects, so that a crowd does not make good clients' connects wait
// for a retry while the queue catches up.
constexpr int kListenBacklog = 1024;

QString peerText(const QHostAddress& address) {
    return ConnectionSlots::peerKey(address).toString();
}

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
    // Frames not yet taken by the system, from `sentOfFirst` on.
    QByteArray unsent;
    qsizetype sentOfFirst = 0;
    // Since when the command now coming has been coming; none between commands.
    std::optional<Clock::Duration> commandSince;
    std::unique_ptr<Timer> deadline;

    qsizetype unsentBytes() const { return unsent.size() - sentOfFirst; }
};

LANShareServer::LANShareServer(QHostAddress address, Limits limits, Clock& clock, Reports reports)
    : m_address(std::move(address)),
      m_limits(limits),
      m_clock(clock),
      m_reports(std::move(reports)),
      m_slots({limits.maxConnections, limits.maxConnectionsPerAddress}) {}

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
    QObject::connect(listener.get(), &QTcpServer::acceptError, this,
                     [this](QAbstractSocket::SocketError) {
                         Console::peerLine(QStringLiteral("❌ LAN share listener failed: ") +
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
    const ConnectionSlots::Decision decision = m_slots.decide(peer);
    if (decision.refusal != ConnectionSlots::Refusal::none) {
        Console::peerLine(
            decision.refusal == ConnectionSlots::Refusal::addressFull
                ? QStringLiteral("❌ LAN share client from %1 refused: that address already "
                                 "holds %2 clients that have sent commands")
                      .arg(peerText(peer))
                      .arg(m_limits.maxConnectionsPerAddress)
                : QStringLiteral("❌ LAN share client from %1 refused: all %2 client slots are "
                                 "held by clients that have sent commands")
                      .arg(peerText(peer))
                      .arg(m_limits.maxConnections));
        abortSocket(fd);
        return;
    }
    if (decision.evict) {
        const auto victim = m_connections.find(*decision.evict);
        if (victim != m_connections.end())
            Console::peerLine(QStringLiteral("⚠️ LAN share client from %1 closed to make room: "
                                             "it had sent no command")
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
    m_slots.add(id, peer);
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
    char chunk[kReadChunk];
    bool commands = false;
    for (;;) {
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
            connection.readable->setEnabled(false);
            break;
        }
        const LANFrameReader::State state =
            connection.reader->feed(QByteArrayView(chunk, n), [&](QByteArray body) {
                commands = true;
                // A body that is not a readable command is dropped; the stream stays in step
                // because its announced length was consumed whole.
                std::optional<LANClientCommand> command = LANClientCommand::decode(body);
                if (command && m_reports.command)
                    m_reports.command(m_epoch, std::move(*command));
            });
        if (state == LANFrameReader::State::tooLong) {
            Console::peerLine(
                QStringLiteral(
                    "❌ LAN share client closed: a command of %1 bytes exceeds the limit of %2")
                    .arg(connection.reader->refusedLength())
                    .arg(m_limits.maxCommandLength));
            drop(id, true);
            return;
        }
        if (commands) {
            m_slots.markSpoken(id);
            connection.commandSince.reset();
        }
    }
    keepDeadline(id, connection);
}

void LANShareServer::keepDeadline(quint64 id, Connection& connection) {
    if (!connection.reader->midFrame()) {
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
    if (connection.unsentBytes() > m_limits.maxUnsentBytes) {
        Console::peerLine(
            QStringLiteral("❌ LAN share client dropped: more than %1 bytes not yet taken")
                .arg(m_limits.maxUnsentBytes));
        drop(id, true);
        return;
    }
    if (connection.sentOfFirst > 0) {
        connection.unsent.remove(0, connection.sentOfFirst);
        connection.sentOfFirst = 0;
    }
    connection.unsent.append(frame);
    writeTo(id);
}

void LANShareServer::writeTo(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = *it->second;
    while (connection.unsentBytes() > 0) {
        const ssize_t n =
            ::send(connection.fd, connection.unsent.constData() + connection.sentOfFirst,
                   size_t(connection.unsentBytes()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            Console::peerLine(QStringLiteral("❌ LAN share send failed: ") +
                              QString::fromLocal8Bit(std::strerror(errno)));
            drop(id, true);
            return;
        }
        connection.sentOfFirst += n;
    }
    if (connection.unsentBytes() == 0) {
        connection.unsent.clear();
        connection.sentOfFirst = 0;
    }
    connection.writable->setEnabled(connection.unsentBytes() > 0);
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
    abortSocket(connection->fd);
    if (report && m_reports.closed)
        m_reports.closed(m_epoch, id);
}
