/*
 * Uses up this process's file descriptors on purpose and gives them back, with socket helpers that
 * work meanwhile. begin() saves the open-files limit, lowers it and fills what is left with
 * duplicates of stderr; end() closes these and restores the limit. connectDuringShortage() ties
 * the steps together: socket first, then the shortage, the connection, and the event loop until
 * the awaited condition holds.
 */
#include "descriptor_shortage.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <cstdlib>

namespace {

// The highest descriptor open in this process, or -1.
int highestOpenDescriptor() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int highest = -1;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Entries such as "." and ".." hold no number: strtol stops at their first character and
        // they are passed over.
        if (end != entry->d_name && *end == '\0' && fd > highest)
            highest = int(fd);
    }
    ::closedir(dir);
    return highest;
}

}  // namespace

bool DescriptorShortage::inItsOwnRun() {
    return qEnvironmentVariableIsSet("MURMELOT_DESCRIPTOR_SHORTAGE_RUN");
}

int DescriptorShortage::openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count - 1;  // the directory's own
}

bool DescriptorShortage::begin(QString& why) {
    // Ends a shortage still running; otherwise m_saved would take the lowered limit as the one to
    // restore.
    end();
    if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) {
        why = QStringLiteral("getrlimit failed");
        return false;
    }
    const int highest = highestOpenDescriptor();
    if (highest < 0) {
        why = QStringLiteral("/proc/self/fd cannot be read");
        return false;
    }
    rlimit lowered = m_saved;
    // The limit is one above the highest number allowed: with 40 the highest open, it becomes 56
    // and descriptors up to 55 can exist.
    lowered.rlim_cur = rlim_t(highest) + 16;
    if (lowered.rlim_cur > m_saved.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        why = QStringLiteral("the open-files limit cannot be lowered");
        return false;
    }
    m_active = true;
    for (;;) {
        // Asking from 0 upward takes the lowest free number, so gaps below the highest descriptor
        // are filled too.
        const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            break;
        m_taken.push_back(fd);
    }
    // errno is still that of the failed fcntl; only EMFILE means the limit was reached.
    if (errno != EMFILE) {
        why = QStringLiteral("descriptors ran out with another error");
        end();
        return false;
    }
    return true;
}

void DescriptorShortage::end() {
    for (const int fd : m_taken)
        ::close(fd);
    m_taken.clear();
    // Without a successful begin() m_saved may hold no real limit, so it is applied only while
    // active.
    if (m_active)
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    m_active = false;
}

int DescriptorShortage::openSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool DescriptorShortage::connectTo(int fd, quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool DescriptorShortage::receive(int fd, QByteArray& into, qsizetype bytes, int deadlineMs) {
    bool closed = false;
    return QTest::qWaitFor(
               [&] {
                   char chunk[4096];
                   for (;;) {
                       // The socket itself is blocking; without MSG_DONTWAIT an empty one would
                       // stall the event loop.
                       const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                       if (n > 0) {
                           into.append(chunk, n);
                           continue;
                       }
                       // 0 is the peer's orderly close; the errors excluded here only mean trying
                       // again at the next poll.
                       closed =
                           n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                       break;
                   }
                   return closed || into.size() >= bytes;
               },
               deadlineMs) &&
           into.size() >= bytes;
}

int connectDuringShortage(quint16 port, const std::function<bool()>& awaited, QString& why,
                          int deadlineMs) {
    const int fd = DescriptorShortage::openSocket();
    if (fd < 0) {
        why = QStringLiteral("the client socket cannot be opened");
        return -1;
    }
    DescriptorShortage shortage;
    if (!shortage.begin(why)) {
        ::close(fd);
        return -1;
    }
    if (!DescriptorShortage::connectTo(fd, port)) {
        shortage.end();
        ::close(fd);
        why = QStringLiteral("the client cannot connect during the shortage");
        return -1;
    }
    if (!QTest::qWaitFor(awaited, deadlineMs)) {
        shortage.end();
        ::close(fd);
        why = QStringLiteral("what the shortage should bring did not come within %1 ms")
                  .arg(deadlineMs);
        return -1;
    }
    // The destructor ends the shortage on return; `fd` stays open because it is not among the
    // descriptors taken.
    return fd;
}
