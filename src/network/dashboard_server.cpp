#include "network/dashboard_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/dashboard_content.h"
#include "platform/console.h"

namespace {

// Room for a burst of clients (a load test, many open pages, a crowd that reopens what is
// evicted) waiting to be accepted, as at the other doors: a connect that finds the queue full
// is dropped by the system and retried only a second later.
constexpr int kListenBacklog = 1024;
// Bytes taken from a socket per read.
constexpr size_t kReadChunk = 16 * 1024;
// A refused Host value is shown at most this long in the console line.
constexpr qsizetype kMaxShownHost = 80;

// A client-supplied value made safe for one console line: printable ASCII only, bounded.
QString printableHost(QByteArrayView value) {
    QString text;
    for (const char c : value.first(std::min(value.size(), kMaxShownHost))) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7f ? QChar(byte) : QChar(u'?');
    }
    if (value.size() > kMaxShownHost)
        text += QStringLiteral("…");
    return text;
}

// The names and addresses a request may name, for the operator: the refusal itself says
// nothing of them.
void announceAcceptedHosts(const DashboardHostPolicy& policy) {
    Console::line(QStringLiteral("ℹ️ Web dashboard answers to: ") +
                  policy.accepted().join(QStringLiteral(", ")));
}

}  // namespace

DashboardServer::DashboardServer(Clock& clock, QHostAddress address, Reports reports,
                                 HostPolicySource hostPolicy, Limits limits)
    : m_clock(clock),
      m_address(std::move(address)),
      m_limits(limits),
      m_slots(limits.maxConnections),
      m_reports(std::move(reports)),
      m_hostPolicySource(std::move(hostPolicy)),
      m_forbiddenResponse(dashboardForbiddenResponse()),
      m_events(this, [this](quint64 fd, quint32 events) { onEvents(int(fd), events); }),
      m_deadlines(clock, this, [this](quint64 fd) { drop(int(fd)); }),
      m_listener(QStringLiteral("Web dashboard"), QStringLiteral("dashboardListenerPaused"), clock,
                 this,
                 {[this](int fd, const QHostAddress& peer) { takeConnection(fd, peer); },
                  [this](const QString& error) { listenerFailed(error); }}),
      m_snapshot(std::make_shared<const DashboardSnapshot>()) {}

DashboardServer::~DashboardServer() {
    m_listener.close();
    for (const auto& [fd, connection] : m_connections)
        ::close(fd);
}

void DashboardServer::listen(quint64 generation, quint16 port) {
    closeListener();
    refreshHostPolicy();
    const std::optional<QString> error = !m_events.isValid()
                                             ? std::optional(qt_error_string(EMFILE))
                                             : m_listener.listen(m_address, port, kListenBacklog);
    if (error) {
        Console::line(QStringLiteral("❌ Failed to start web dashboard: ") + *error);
        m_reports.failed(generation, *error);
        return;
    }
    m_listenerGeneration = generation;
    const quint16 bound = m_listener.port();
    Console::line(QStringLiteral("🌐 Web dashboard running on http://0.0.0.0:%1/").arg(bound));
    announceAcceptedHosts(m_hostPolicy);
    m_reports.ready(generation, bound);
}

void DashboardServer::closeListener() {
    m_listener.close();
}

void DashboardServer::setSnapshot(std::shared_ptr<const DashboardSnapshot> snapshot) {
    m_snapshot = std::move(snapshot);
    for (std::optional<QByteArray>& response : m_responses)
        response.reset();
}

void DashboardServer::setSnapshotSource(SnapshotSource source) {
    m_snapshotSource = std::move(source);
}

void DashboardServer::refreshHostPolicy() {
    m_hostPolicy = m_hostPolicySource ? m_hostPolicySource() : DashboardHostPolicy();
    // A change while the listener runs is told at once; listen() tells the first.
    if (m_listener.isListening())
        announceAcceptedHosts(m_hostPolicy);
}

QByteArray DashboardServer::responseFor(const QString& path) {
    if (m_snapshotSource) {
        std::shared_ptr<const DashboardSnapshot> latest = m_snapshotSource();
        if (latest && latest != m_snapshot)
            setSnapshot(std::move(latest));
    }
    const DashboardAnswer answer = dashboardAnswerFor(path);
    std::optional<QByteArray>& response = m_responses[static_cast<int>(answer)];
    if (!response)
        response = dashboardResponse(answer, *m_snapshot, m_apiWriter);
    return *response;
}

DashboardServer::Stats DashboardServer::stats() const {
    return {static_cast<int>(m_connections.size()), m_bytesRead, m_accepted};
}

void DashboardServer::onEvents(int fd, quint32 events) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        if (!readFrom(connection))
            return;
    }
    if ((events & EPOLLOUT) && connection.answered && !connection.sendingEnded)
        sendFrom(connection);
}

void DashboardServer::takeConnection(int fd, const QHostAddress& peer) {
    ++m_accepted;
    if (!admit(fd, peer))
        return;
    Connection& connection = m_connections[fd];
    connection.fd = fd;
    // Most clients have sent their request by now: answered here, it costs no wake-up.
    readFrom(connection);
}

void DashboardServer::listenerFailed(const QString& error) {
    Console::line(QStringLiteral("❌ Web dashboard listener failed: ") + error);
    m_reports.failed(m_listenerGeneration, error);
}

bool DashboardServer::readFrom(Connection& connection) {
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t count = ::read(connection.fd, buffer, sizeof buffer);
        if (count == 0) {
            // The client ended its side: after an answer that is the end; before one,
            // there is no request to answer.
            drop(connection.fd);
            return false;
        }
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                drop(connection.fd);
                return false;
            }
            return connection.answered || waitForRequest(connection);
        }
        m_bytesRead += count;
        m_slots.touch(static_cast<quint64>(connection.fd), m_clock.uptime());
        // After the answer, whatever else the client sends is read and dropped, so that
        // closing never resets the connection under an answer the client is still reading.
        if (!connection.answered &&
            connection.request.append(QByteArrayView(buffer, static_cast<qsizetype>(count))))
            return answer(connection);  // the epoll set reports whatever else comes
        // A short read has emptied the socket: the epoll set tells when more arrives.
        if (static_cast<size_t>(count) < sizeof buffer) {
            return connection.answered || waitForRequest(connection);
        }
    }
}

bool DashboardServer::answer(Connection& connection) {
    connection.answered = true;
    bool allowed = !connection.request.hasUnreadableHost();
    QByteArrayView refused;
    for (const QByteArray& host : connection.request.hostValues()) {
        if (!allowed)
            break;
        if (!m_hostPolicy.allows(host)) {
            allowed = false;
            refused = host;
        }
    }
    if (allowed) {
        const QString path =
            dashboardRequestPath(dashboardRequestLine(connection.request.keptBytes()));
        connection.response = responseFor(path);
    } else {
        // Folded whatever the Host values: a page may try a new name with every request.
        Console::peerLine(
            QStringLiteral("dashboardUnknownHost"),
            QStringLiteral("⚠️ Web dashboard refused a request for an unknown host: ") +
                printableHost(refused));
        connection.response = m_forbiddenResponse;
    }
    return sendFrom(connection);
}

bool DashboardServer::sendFrom(Connection& connection) {
    const int fd = connection.fd;
    while (connection.written < connection.response.size()) {
        const ssize_t count = ::send(
            fd, connection.response.constData() + connection.written,
            static_cast<size_t>(connection.response.size() - connection.written), MSG_NOSIGNAL);
        if (count >= 0) {
            connection.written += count;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            drop(fd);
            return false;
        }
        setAnswerDeadline(connection);
        return waitFor(connection, EPOLLOUT);
    }
    connection.response = QByteArray();
    if (!connection.request.mayHaveMore()) {
        // Nothing of the client's is left unread, so closing sends the end of the answer,
        // never a reset.
        drop(fd);
        return false;
    }
    // The client may still be sending (a body, another request): end our side only, and
    // read and drop what comes until the client closes its side (or the deadline).
    connection.sendingEnded = true;
    ::shutdown(fd, SHUT_WR);
    setAnswerDeadline(connection);
    return waitFor(connection, EPOLLIN);
}

bool DashboardServer::waitForRequest(Connection& connection) {
    // Counted from the connection's start, however the request trickles in.
    if (!connection.hasDeadline)
        setDeadline(connection, m_limits.requestTimeout);
    return waitFor(connection, EPOLLIN);
}

bool DashboardServer::waitFor(Connection& connection, quint32 events) {
    if (connection.registered && connection.events == events)
        return true;
    const quint64 key = static_cast<quint64>(connection.fd);
    if (!(connection.registered ? m_events.modify(connection.fd, key, events)
                                : m_events.add(connection.fd, key, events))) {
        drop(connection.fd);
        return false;
    }
    connection.registered = true;
    connection.events = events;
    return true;
}

void DashboardServer::setAnswerDeadline(Connection& connection) {
    // Counted from the answer on, however the sending goes.
    if (connection.answerDeadline)
        return;
    connection.answerDeadline = true;
    setDeadline(connection, m_limits.responseTimeout);
}

bool DashboardServer::admit(int fd, const QHostAddress& peer) {
    const ConnectionSlots::Decision decision = m_slots.decide();
    if (decision.refused) {
        Console::peerLine(QStringLiteral("dashboardRefused"),
                          QStringLiteral("⚠️ Web dashboard connection from %1 refused: all %2 "
                                         "slots are held, each address holding one")
                              .arg(ConnectionSlots::peerText(peer))
                              .arg(m_slots.total()));
        ::close(fd);
        return false;
    }
    if (decision.evict) {
        const int victim = static_cast<int>(*decision.evict);
        const auto found = m_connections.find(victim);
        if (found != m_connections.end())
            Console::peerLine(
                QStringLiteral("dashboardEvicted"),
                QStringLiteral("⚠️ Web dashboard connection from %1 closed to make "
                               "room: its address held the most slots and it had "
                               "been idle longest")
                    .arg(ConnectionSlots::peerText(found->second.peer)));
        drop(victim);
    }
    m_slots.add(static_cast<quint64>(fd), peer, m_clock.uptime());
    m_connections[fd].peer = peer;
    return true;
}

void DashboardServer::drop(int fd) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    if (found->second.hasDeadline)
        m_deadlines.cancel(static_cast<quint64>(fd));
    m_connections.erase(found);
    m_slots.release(static_cast<quint64>(fd));
    ::close(fd);
}

void DashboardServer::setDeadline(Connection& connection, Clock::Duration timeout) {
    connection.hasDeadline = true;
    m_deadlines.set(static_cast<quint64>(connection.fd), m_clock.uptime() + timeout);
}
