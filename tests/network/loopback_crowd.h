#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// Plain TCP connections on loopback that connect and then do nothing at all, as an idle or
// hostile crowd would: no Qt socket reads or answers for them. Each may come from its own
// loopback address (127.0.0.0/8 all belongs to this machine), so a server sees several peers.
class LoopbackCrowd {
public:
    LoopbackCrowd() = default;
    ~LoopbackCrowd();
    LoopbackCrowd(const LoopbackCrowd&) = delete;
    LoopbackCrowd& operator=(const LoopbackCrowd&) = delete;

    // Raises this process's soft limit of open files to at least `needed` (within the hard
    // limit). False, with the reason in `why`, when the hard limit is lower.
    static bool allowOpenFiles(quint64 needed, QString& why);

    // Connects from `source` (for instance "127.0.0.2") to 127.0.0.1:`port`; the socket is
    // kept until the crowd goes. Returns the descriptor, or -1.
    int connectFrom(const char* source, quint16 port);
    // Connects `count` times from `source`; the number that connected.
    int connectMany(int count, const char* source, quint16 port);
    int size() const { return int(m_fds.size()); }
    // Sends `bytes` on one of the crowd's sockets.
    static bool sendAll(int fd, const QByteArray& bytes);
    // Waits, running the event loop, until the peer has closed `fd`. False when the deadline
    // passes first or the peer sent anything before closing.
    static bool waitClosedUnanswered(int fd, int deadlineMs = 20000);

private:
    std::vector<int> m_fds;
};
