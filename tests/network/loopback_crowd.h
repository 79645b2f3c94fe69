#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
    // kept until the crowd goes. A `receiveBuffer` above 0 makes the socket's receive buffer
    // that small, so that a server soon has to hold what it sends. Returns the descriptor,
    // or -1. A connection the server took and reset before connect() returned (a busy
    // machine lets the server refuse it first) is kept and returned, closed by the peer.
    int connectFrom(const char* source, quint16 port, int receiveBuffer = 0);
    // A blocking connection to 127.0.0.1:`port` that no Qt object watches and the crowd does
    // not keep: the caller closes it. `receiveBuffer` as for connectFrom(). -1 on failure.
    static int connectPlain(quint16 port, int receiveBuffer = 0);
    // "127.0.0.<10 + index % addresses>": the crowd's addresses, kept apart from 127.0.0.1
    // and from kGuest.
    static QByteArray address(int index, int addresses);
    // An address of no crowd, for the client that must be served.
    static constexpr const char* kGuest = "127.0.0.200";
    // Connects `count` times from `source`; the number that connected.
    int connectMany(int count, const char* source, quint16 port);
    int size() const { return int(m_fds.size()); }
    const std::vector<int>& fds() const { return m_fds; }
    // True when the peer has closed or reset `fd`; reads nothing, so what waits there stays.
    static bool isClosedUnread(int fd);
    // How many of the crowd's sockets the peer has closed (or ended its side of) by now;
    // reads nothing.
    int closedByPeer() const;
    // One "postText" into `groupId`, framed as a client sends it.
    static QByteArray postFrame(const QString& groupId, const QString& text);
    // Sends `bytes` on one of the crowd's sockets.
    static bool sendAll(int fd, const QByteArray& bytes);
    // Waits, without running the event loop (a server on this thread reads nothing
    // meanwhile), until every byte sent on `fd` has reached the peer's system. False when the
    // deadline passes first: the peer takes nothing more.
    static bool waitDelivered(int fd, int deadlineMs = 20000);
    // Closes `fd`, one the caller owns (not one of the crowd's), with a reset (SO_LINGER 0),
    // as a client that goes at once does: the peer reads what had reached it, then the error.
    static void closeWithReset(int fd);
    // Waits, running the event loop, until the peer has closed `fd`. False when the deadline
    // passes first or the peer sent anything before closing.
    static bool waitClosedUnanswered(int fd, int deadlineMs = 20000);
    // The server's end of the loopback connection `fd`, when the server is in this process
    // and has taken the connection from its listener; else -1.
    static int serverEndOf(int fd);
    // True when the server's end of `fd`'s connection, a descriptor of this process, has
    // been told that `fd` takes nothing more: the receive window `fd` advertises is closed.
    // From then on, while `fd` reads nothing, the system takes nothing more from the server
    // for it.
    static bool windowClosedForServer(int fd);

    // Connects `count` times to the listener on `port` from 127.0.1.x, `perAddress` times
    // from each address; the listener has `slotCount` slots and turns away or closes all the
    // others with console lines of `kinds` (each a part of its text). Checks that the lines
    // of a kind fold: its first line, then, once the console's clock moves on, at most one
    // line counting the repeats, the counts adding up to everyone turned away. Failures are
    // reported through QTest (see QTest::currentTestFailed()).
    // The rows of a table for checkConsoleLinesFold: column "perAddress", 1 and 2.
    static void addConsoleFoldRows();
    static void checkConsoleLinesFold(quint16 port, int count, int perAddress, int slotCount,
                                      const QStringList& kinds);

private:
    std::vector<int> m_fds;
};
