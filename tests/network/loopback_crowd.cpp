#include "loopback_crowd.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "fake_clock.h"
#include "network/lan_client_command.h"
#include "network/lan_frame_reader.h"
#include "platform/console.h"

// A descriptor in m_fds must not be closed elsewhere: its number could belong to another open file
// by the time this loop closes it.
LoopbackCrowd::~LoopbackCrowd() {
    for (int fd : m_fds)
        ::close(fd);
}

// The limit is only ever raised, and it stays raised for the rest of the process. With a soft
// limit of 1024, a need of 264 returns at once, while a need of 2000 sets the soft limit to 2000
// if the hard limit allows it.
bool LoopbackCrowd::allowOpenFiles(quint64 needed, QString& why) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        why = QStringLiteral("getrlimit failed");
        return false;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        why = QStringLiteral("the hard limit of open files is %1, the test needs %2")
                  .arg(quint64(limit.rlim_max))
                  .arg(needed);
        return false;
    }
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        why = QStringLiteral("setrlimit failed");
        return false;
    }
    return true;
}

int LoopbackCrowd::connectFrom(const char* source, quint16 port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Set before connect(), because the handshake settles how large a window the socket can
    // advertise; a later change would not take full effect.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The source port stays 0, so bind() fixes the address and the system picks a free port.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != ECONNRESET)) {
        ::close(fd);
        return -1;
    }
    m_fds.push_back(fd);
    return fd;
}

// There is no bind() here, so the system chooses the source address. Unlike connectFrom(), a reset
// during connect() counts as a failure.
int LoopbackCrowd::connectPlain(quint16 port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray LoopbackCrowd::address(int index, int addresses) {
    return "127.0.0." + QByteArray::number(10 + index % std::max(1, addresses));
}

// The timeout of 0 makes this a snapshot. POLLRDHUP has to be asked for, while POLLHUP and POLLERR
// are reported unasked; POLLIN is left out, so waiting data alone does not count as closed.
bool LoopbackCrowd::isClosedUnread(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

int LoopbackCrowd::closedByPeer() const {
    return int(std::count_if(m_fds.cbegin(), m_fds.cend(), &LoopbackCrowd::isClosedUnread));
}

// A failed attempt does not stop the loop, so the result can be lower than `count` with the later
// connections still made.
int LoopbackCrowd::connectMany(int count, const char* source, quint16 port) {
    int connected = 0;
    for (int i = 0; i < count; ++i) {
        if (connectFrom(source, port) >= 0)
            ++connected;
    }
    return connected;
}

QByteArray LoopbackCrowd::postFrame(const QString& groupId, const QString& text) {
    LANClientCommand post;
    post.kind = LANClientCommand::kPostText;
    post.groupId = groupId;
    post.text = text;
    return lanFrame(post.encode());
}

// send() may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
// write to a closed connection into an error instead of a SIGPIPE that would end the test process.
// On a blocking socket this waits for room, so more than the buffers hold needs a peer that reads
// meanwhile.
bool LoopbackCrowd::sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// The queue is checked before the clock, so even a deadline of 0 succeeds when nothing is
// outstanding.
bool LoopbackCrowd::waitDelivered(int fd, int deadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        // Sent and not yet acknowledged by the peer's system.
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0)
            return false;
        if (unacknowledged == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Lingering for zero seconds makes close() drop unsent bytes and send a reset in place of the
// normal end. Bytes that must arrive need waitDelivered() first.
void LoopbackCrowd::closeWithReset(int fd) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

namespace {

// Ports and addresses are compared in network byte order, as the system filled them in. The family
// check rejects other kinds of socket, including an IPv6 one that shows a mapped IPv4 peer.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == AF_INET && b.sin_family == AF_INET && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

// Socket entries in /proc/self/fd are links to no real file, which QDir lists only with
// QDir::System. Descriptors that are not sockets drop out when getsockname() fails.
int LoopbackCrowd::serverEndOf(int fd) {
    sockaddr_in mine{};
    sockaddr_in theirs{};
    socklen_t length = sizeof mine;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0)
        return -1;
    length = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0)
        return -1;
    // The server's end is a descriptor of this process: its local address is the client's
    // peer, and its peer the client.
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : descriptors) {
        const int other = name.toInt();
        if (other == fd)
            continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        // The call overwrites `length` with the size it filled in, so it is set again before each
        // use.
        length = sizeof local;
        if (::getsockname(other, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            !sameAddress(local, theirs))
            continue;
        length = sizeof peer;
        if (::getpeername(other, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            !sameAddress(peer, mine))
            continue;
        return other;
    }
    return -1;
}

// False also covers a server end that was not found or could not be queried, so it does not prove
// that the window is open.
bool LoopbackCrowd::windowClosedForServer(int fd) {
    const int serverEnd = serverEndOf(fd);
    if (serverEnd < 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(serverEnd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    return info.tcpi_snd_wnd == 0;
}

// recv() hands over data before it reports the end, so an answer followed by a close still gives
// false. An end (0) or an error such as a reset counts as closed; "nothing yet" and an interrupted
// call keep the wait going.
bool LoopbackCrowd::waitClosedUnanswered(int fd, int deadlineMs) {
    bool answered = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            char byte = 0;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n > 0) {
                answered = true;
                return true;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        },
        deadlineMs);
    return ended && !answered;
}

void LoopbackCrowd::addConsoleFoldRows() {
    QTest::addColumn<int>("perAddress");
    QTest::newRow("200 addresses, one connection each") << 1;
    QTest::newRow("100 addresses, two connections each") << 2;
}

void LoopbackCrowd::checkConsoleLinesFold(quint16 port, int count, int perAddress, int slotCount,
                                          const QStringList& kinds) {
    QString why;
    // The 64 on top of `count` leaves room for descriptors other than the crowd's own.
    QVERIFY2(allowOpenFiles(quint64(count) + 64, why), qPrintable(why));
    // Repeats are timed on a clock that stands still: one burst until it moves.
    FakeClock consoleClock;
    Console::setClock(&consoleClock);
    // The guard also runs when a failed check returns early. It is declared after consoleClock, so
    // the console lets go of the clock before the clock is destroyed.
    const auto restoreClock = qScopeGuard([] { Console::setClock(nullptr); });
    ConsoleCapture console;
    LoopbackCrowd crowd;
    for (int i = 0; i < count; ++i) {
        const QByteArray source = QByteArray("127.0.1.") + QByteArray::number(1 + i / perAddress);
        QVERIFY2(crowd.connectFrom(source.constData(), port) >= 0,
                 qPrintable(source + ": " + QByteArray(std::strerror(errno))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(crowd.closedByPeer(), count - slotCount, 30000);
    // Each kind: its first line, then one with the count once the burst is over.
    Console::flush();
    for (const QString& kind : kinds)
        QVERIFY2(console.count(kind) <= 1, qPrintable(console.lines().join(u'\n')));
    consoleClock.advance(std::chrono::seconds(2));
    Console::flush();
    int counted = 0;
    // With two lines, the number in the second stands for the whole burst, first line included, so
    // the first is not added again. For 200 connections and 64 slots, one kind ending in " (×136)"
    // yields "136)", then 136, which equals 200 - 64. A kind with a single line counts as 1, one
    // with none as 0.
    for (const QString& kind : kinds) {
        const QStringList lines = console.lines().filter(kind);
        QVERIFY2(lines.size() <= 2, qPrintable(lines.join(u'\n')));
        if (lines.size() == 2)
            counted += lines.last().section(QStringLiteral(" (×"), -1).chopped(1).toInt();
        else
            counted += int(lines.size());
    }
    QCOMPARE(counted, count - slotCount);
}
