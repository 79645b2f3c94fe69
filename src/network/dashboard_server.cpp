#include "network/dashboard_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "network/dashboard_content.h"
#include "platform/console.h"

namespace {

// Room for a burst of clients (a load test, many open pages) waiting to be accepted.
constexpr int kListenBacklog = 256;
// Bytes taken from a socket per read.
constexpr size_t kReadChunk = 16 * 1024;
// Events taken from the epoll set per wake-up; more wake it again at once.
constexpr int kEventsPerWake = 64;
// Connections taken from the listener per wake-up.
constexpr int kAcceptsPerWake = 64;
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

// A listening socket on `address`:`port`, or the system's description of why not. The
// any-address listens on IPv6 and IPv4 together where the system has IPv6.
int openListener(const QHostAddress& address, quint16 port, QString& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    const bool any = address == QHostAddress(QHostAddress::Any);
    auto useIPv4 = [&](quint32 ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(ipv4);
        length = sizeof(sockaddr_in);
        family = AF_INET;
    };
    if (any || address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (!any) {
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
            in6->sin6_scope_id = address.scopeId().toUInt();
        }
        length = sizeof(sockaddr_in6);
        family = AF_INET6;
    } else {
        useIPv4(address.toIPv4Address());
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && any && errno == EAFNOSUPPORT) {
        storage = {};
        useIPv4(INADDR_ANY);
        fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        error = qt_error_string(errno);
        return -1;
    }
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6 && any)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        error = qt_error_string(errno);
        ::close(fd);
        return -1;
    }
    return fd;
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
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_snapshot(std::make_shared<const DashboardSnapshot>()) {
    if (m_epoll >= 0) {
        m_epollNotifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
        connect(m_epollNotifier.get(), &QSocketNotifier::activated, this,
                &DashboardServer::onEvents);
    }
}

DashboardServer::~DashboardServer() {
    m_deadlineTimer.reset();
    m_epollNotifier.reset();
    for (const auto& [fd, connection] : m_connections)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void DashboardServer::listen(quint64 generation, quint16 port) {
    closeListener();
    refreshHostPolicy();
    QString error;
    const int fd = m_epoll < 0 ? -1 : openListener(m_address, port, error);
    if (m_epoll < 0)
        error = qt_error_string(EMFILE);
    if (fd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            error = qt_error_string(errno);
            ::close(fd);
        } else {
            m_listener = fd;
        }
    }
    if (m_listener < 0) {
        Console::line(QStringLiteral("❌ Failed to start web dashboard: ") + error);
        m_reports.failed(generation, error);
        return;
    }
    m_listenerGeneration = generation;
    Console::line(QStringLiteral("🌐 Web dashboard running on http://0.0.0.0:%1/").arg(port));
    announceAcceptedHosts(m_hostPolicy);
    m_reports.ready(generation, port);
}

void DashboardServer::closeListener() {
    if (m_listener < 0)
        return;
    ::close(m_listener);  // leaves the epoll set with its last descriptor
    m_listener = -1;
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
    if (m_listener >= 0)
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

void DashboardServer::onEvents() {
    epoll_event events[kEventsPerWake];
    const int count = ::epoll_wait(m_epoll, events, kEventsPerWake, 0);
    bool listenerReady = false;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_listener) {
            listenerReady = true;
            continue;
        }
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            continue;
        Connection& connection = found->second;
        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
            if (!readFrom(connection))
                continue;
        }
        if ((events[i].events & EPOLLOUT) && connection.answered && !connection.sendingEnded)
            sendFrom(connection);
    }
    // New connections last: a descriptor closed above may be reused by one of them, and no
    // event of this round may reach the newcomer.
    if (listenerReady)
        acceptConnections();
}

void DashboardServer::acceptConnections() {
    // A steady stream of clients is taken in rounds: between them the queue's other work
    // (a new snapshot, a stop) gets its turn, as the listener stays readable.
    for (int taken = 0; m_listener >= 0 && taken < kAcceptsPerWake; ++taken) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            const QString error = qt_error_string(errno);
            Console::line(QStringLiteral("❌ Web dashboard listener failed: ") + error);
            m_reports.failed(m_listenerGeneration, error);
            closeListener();
            return;
        }
        ++m_accepted;
        if (!admit(fd, QHostAddress(reinterpret_cast<const sockaddr*>(&peer))))
            continue;
        Connection& connection = m_connections[fd];
        connection.fd = fd;
        // Most clients have sent their request by now: answered here, it costs no wake-up.
        readFrom(connection);
    }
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
    epoll_event event{};
    event.events = events;
    event.data.fd = connection.fd;
    const int operation = connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(m_epoll, operation, connection.fd, &event) != 0) {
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
        m_deadlines.erase({found->second.deadline, fd});
    m_connections.erase(found);
    m_slots.release(static_cast<quint64>(fd));
    ::close(fd);
}

void DashboardServer::setDeadline(Connection& connection, Clock::Duration timeout) {
    if (connection.hasDeadline)
        m_deadlines.erase({connection.deadline, connection.fd});
    connection.deadline = m_clock.uptime() + timeout;
    connection.hasDeadline = true;
    m_deadlines.insert({connection.deadline, connection.fd});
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
