#include "network/dashboard_server.h"

#include <sys/socket.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "network/dashboard_content.h"
#include "network/dashboard_host_policy.h"
#include "platform/console.h"

namespace {

// Room for a burst of clients (a load test, many open pages) waiting to be accepted.
constexpr int kListenBacklog = 256;
// Bytes taken from a socket per read; the socket's own buffer is bounded likewise.
constexpr qint64 kReadChunk = 16 * 1024;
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

}  // namespace

DashboardServer::DashboardServer(Clock& clock, QHostAddress address, Reports reports,
                                 OwnNames ownNames)
    : m_clock(clock),
      m_address(std::move(address)),
      m_reports(std::move(reports)),
      m_ownNames(std::move(ownNames)),
      m_snapshot(std::make_shared<const DashboardSnapshot>()) {}

DashboardServer::~DashboardServer() {
    m_deadlineTimer.reset();
    for (auto& [id, connection] : m_connections) {
        connection.socket->disconnect(this);
        connection.socket->abort();
    }
}

void DashboardServer::listen(quint64 generation, quint16 port) {
    closeListener();
    auto listener = std::make_unique<QTcpServer>();
    listener->setListenBacklogSize(kListenBacklog);
    // Clients beyond the limit wait in the system's queue, not as sockets accepted here.
    listener->setMaxPendingConnections(1);
    if (!listener->listen(m_address, port)) {
        const QString error = listener->errorString();
        Console::line(QStringLiteral("❌ Failed to start web dashboard: ") + error);
        m_reports.failed(generation, error);
        return;
    }
    QTcpServer* raw = listener.get();
    connect(raw, &QTcpServer::newConnection, this, &DashboardServer::acceptConnections);
    connect(raw, &QTcpServer::acceptError, this, [this, raw, generation] {
        if (m_listener.get() != raw)
            return;
        const QString error = raw->errorString();
        Console::line(QStringLiteral("❌ Web dashboard listener failed: ") + error);
        m_reports.failed(generation, error);
        closeListener();
    });
    m_listener = std::move(listener);
    m_listenerGeneration = generation;
    m_acceptingPaused = false;
    Console::line(QStringLiteral("🌐 Web dashboard running on http://0.0.0.0:%1/").arg(port));
    m_reports.ready(generation, port);
}

void DashboardServer::closeListener() {
    // Possibly called from the listener's own signal: it goes once that has returned.
    if (QTcpServer* listener = m_listener.release()) {
        listener->disconnect(this);
        listener->close();
        listener->deleteLater();
    }
}

void DashboardServer::setSnapshot(std::shared_ptr<const DashboardSnapshot> snapshot) {
    m_snapshot = std::move(snapshot);
    for (std::optional<QByteArray>& response : m_responses)
        response.reset();
}

QByteArray DashboardServer::responseFor(const QString& path) {
    const DashboardAnswer answer = dashboardAnswerFor(path);
    std::optional<QByteArray>& response = m_responses[static_cast<int>(answer)];
    if (!response)
        response = dashboardResponse(answer, *m_snapshot);
    return *response;
}

DashboardServer::Stats DashboardServer::stats() const {
    return {static_cast<int>(m_connections.size()), m_bytesRead};
}

void DashboardServer::acceptConnections() {
    if (!m_listener)
        return;
    for (;;) {
        if (m_connections.size() >= static_cast<size_t>(kMaxConnections)) {
            if (!m_acceptingPaused) {
                m_acceptingPaused = true;
                m_listener->pauseAccepting();
            }
            return;
        }
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!socket)
            return;
        // Owned here, not by the listener, so a restart does not cut answers in flight.
        socket->setParent(this);
        socket->setReadBufferSize(kReadChunk);
        const quint64 id = m_nextConnectionId++;
        Connection& connection = m_connections[id];
        connection.socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
            const auto found = m_connections.find(id);
            if (found != m_connections.end())
                finishIfWritten(found->second);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { drop(id); });
        setDeadline(id, connection, kRequestTimeout);
        if (socket->bytesAvailable() > 0)
            readFrom(id);
    }
}

void DashboardServer::readFrom(quint64 id) {
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    char buffer[kReadChunk];
    for (;;) {
        const qint64 count = connection.socket->read(buffer, sizeof buffer);
        if (count <= 0)
            break;
        m_bytesRead += count;
        // After the answer, whatever else the client sends is read and dropped, so that
        // closing never resets the connection under an answer the client is still reading.
        if (!connection.answered && connection.request.append(QByteArrayView(buffer, count))) {
            answer(id, connection);
            // Sending may have found the client gone and dropped the connection.
            if (!m_connections.contains(id))
                return;
        }
    }
}

void DashboardServer::answer(quint64 id, Connection& connection) {
    connection.answered = true;
    bool allowed = !connection.request.hasUnreadableHost();
    QByteArrayView refused;
    if (allowed && !connection.request.hostValues().isEmpty()) {
        const QStringList names = m_ownNames ? m_ownNames() : QStringList();
        for (const QByteArray& host : connection.request.hostValues()) {
            if (!DashboardHostPolicy::allows(host, names)) {
                allowed = false;
                refused = host;
                break;
            }
        }
    }
    QByteArray response;
    if (allowed) {
        const QString path =
            dashboardRequestPath(dashboardRequestLine(connection.request.keptBytes()));
        response = responseFor(path);
    } else {
        Console::line(
            QStringLiteral("⚠️ Web dashboard refused a request for an unknown host: ") +
            printableHost(refused));
        response = dashboardForbiddenResponse();
    }
    setDeadline(id, connection, kResponseTimeout);
    QTcpSocket* socket = connection.socket;
    socket->write(response);
    socket->flush();  // may report an error, which drops the connection
    const auto found = m_connections.find(id);
    if (found != m_connections.end())
        finishIfWritten(found->second);
}

void DashboardServer::finishIfWritten(Connection& connection) {
    if (!connection.answered || connection.sendingEnded || connection.socket->bytesToWrite() > 0)
        return;
    // End our side only: the client sees the end of the answer, and the connection goes
    // when the client closes its side (or at the deadline).
    connection.sendingEnded = true;
    ::shutdown(static_cast<int>(connection.socket->socketDescriptor()), SHUT_WR);
}

void DashboardServer::drop(quint64 id) {
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    m_deadlines.erase({connection.deadline, id});
    connection.socket->disconnect(this);
    connection.socket->abort();
    connection.socket->deleteLater();
    m_connections.erase(found);
    if (m_acceptingPaused && m_listener) {
        m_acceptingPaused = false;
        m_listener->resumeAccepting();
        acceptConnections();  // one may already wait, taken before the pause
    }
}

void DashboardServer::setDeadline(quint64 id, Connection& connection, Clock::Duration timeout) {
    m_deadlines.erase({connection.deadline, id});
    connection.deadline = m_clock.uptime() + timeout;
    m_deadlines.insert({connection.deadline, id});
    armDeadlineTimer();
}

void DashboardServer::armDeadlineTimer() {
    if (m_deadlines.empty())
        return;
    const Clock::Duration due = m_deadlines.begin()->first;
    // An armed timer that falls due no later re-arms for what is left when it fires.
    if (m_deadlineTimer && m_deadlineTimerDue <= due)
        return;
    m_deadlineTimerDue = due;
    const Clock::Duration wait = std::max(Clock::Duration::zero(), due - m_clock.uptime());
    m_deadlineTimer = m_clock.singleShot(wait, this, [this] { expireDeadlines(); });
}

void DashboardServer::expireDeadlines() {
    m_deadlineTimer.reset();
    const Clock::Duration now = m_clock.uptime();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now)
        drop(m_deadlines.begin()->second);
    armDeadlineTimer();
}
