#include "network/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace {

// Clients taken per wake-up: between rounds the thread's other work gets its turn, as the
// listener stays readable while more wait.
constexpr int kAcceptsPerWake = 64;

// A listening socket on `address`:`port`, or -1 with the system's description of why not.
int openListener(const QHostAddress& address, quint16 port, int backlog, QString& error) {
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
        ::listen(fd, backlog) != 0) {
        error = qt_error_string(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

// The process or the system is short of descriptors or memory: passes once some are freed.
bool isShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Errors of the listening socket itself; every other error concerns one client only.
bool isListenerError(int error) {
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP ||
           error == EFAULT;
}

}  // namespace

ListeningSocket::ListeningSocket(QString name, QString lineKind, Clock& clock, QObject* context,
                                 Events events)
    : m_name(std::move(name)),
      m_lineKind(std::move(lineKind)),
      m_clock(clock),
      m_context(context),
      m_events(std::move(events)) {}

ListeningSocket::~ListeningSocket() {
    close();
}

std::optional<QString> ListeningSocket::listen(const QHostAddress& address, quint16 port,
                                               int backlog) {
    close();
    QString error;
    const int fd = openListener(address, port, backlog, error);
    if (fd < 0)
        return error;
    m_fd = fd;
    m_port = boundPort(fd);
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_context,
                     [this] { acceptWaiting(); });
    return std::nullopt;
}

void ListeningSocket::close() {
    m_pause.reset();
    if (m_notifier) {
        // close() may run inside the notifier's own signal: it goes once that has returned.
        m_notifier->setEnabled(false);
        QObject::disconnect(m_notifier.get(), nullptr, m_context, nullptr);
        m_notifier.release()->deleteLater();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_port = 0;
}

void ListeningSocket::acceptWaiting() {
    const int listener = m_fd;
    // `accepted` may close this socket or listen anew: the round ends with the socket it began.
    for (int taken = 0; m_fd == listener && listener >= 0 && taken < kAcceptsPerWake; ++taken) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // The doors write small frames as they are made (a delta, a reply, a channel
            // list), often while the one before is still unacknowledged: held back by
            // Nagle's rule, such a frame would wait for the client's delayed acknowledgement
            // (40 ms and more) before it leaves. Frames that belong together are handed over
            // in one call instead (the LAN share server's of one turn, the plug-in link's
            // replies to one read).
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (m_events.accepted)
                m_events.accepted(fd, QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
            else
                ::close(fd);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (isShortage(error)) {
            pause(error);
            return;
        }
        if (isListenerError(error)) {
            const QString text = qt_error_string(error);
            close();
            if (m_events.failed)
                m_events.failed(text);
            return;
        }
        // EINTR, ECONNABORTED, EPROTO, EPERM, the network errors Linux passes on from the
        // client's connection: that client is lost, the others wait.
    }
}

void ListeningSocket::pause(int error) {
    // The clients stay in the system's queue; the listener stays readable, so it is not
    // watched until the pause is over. The pause is timed before it is announced: whoever
    // reads the line may already move the clock on.
    m_notifier->setEnabled(false);
    m_pause = m_clock.singleShot(kPause, m_context, [this] { resume(); });
    Console::peerLine(m_lineKind,
                      QStringLiteral("⚠️ %1 listener paused for %2 ms, out of descriptors or "
                                     "memory: %3")
                          .arg(m_name)
                          .arg(kPause.count())
                          .arg(qt_error_string(error)));
}

void ListeningSocket::resume() {
    // The timer has run; it goes with this call.
    const std::unique_ptr<Timer> spent = std::move(m_pause);
    if (m_fd < 0)
        return;
    m_notifier->setEnabled(true);
    acceptWaiting();
}
