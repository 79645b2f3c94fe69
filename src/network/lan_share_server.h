#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "network/connection_slots.h"
#include "network/deadline_queue.h"
#include "network/lan_client_command.h"
#include "network/lan_frame_reader.h"
#include "network/listening_socket.h"
#include "network/socket_events.h"
#include "platform/clock.h"

// The network side of LAN group sharing: the listener, the client sockets, the reading of
// client commands and the writing of frames the service has built.
//
// The clients are plain non-blocking system sockets in one epoll set, which the queue's
// event loop watches as a single descriptor, and their deadlines are kept in one ordered
// structure served by one timer: taking a client on, closing it and moving its deadlines
// cost O(log n) in the clients held, whatever their number.
//
// A client's two directions are apart: a client that ends its sending side keeps receiving
// frames while it reads. Nothing goes to a client but the frames the service makes. Every
// whole command a client sent before it went is handed on, in order, within the bounds and
// turns of a live client: when the connection breaks, hangs up or a send to it fails, nothing
// more is written to it, and what the system still holds of it is read to the end of its
// stream before it is dropped; an unfinished command at that end is not handed on. A client
// that is gone is released, its descriptor and slot freed, without waiting for a send to
// fail:
// - one whose connection broke, or that closed with frames unread (its system resets the
//   connection): as soon as what it sent before is read;
// - one that closed cleanly after reading everything, which looks like one that only ended
//   its sending side until something reaches it: from the end of its stream the system
//   probes it (TCP keepalive: no data, nothing a reader sees), first after
//   Limits::keepAliveIdle without a segment from it, then every 5 s. Its system answers the
//   probes for as long as it keeps the closed end (on Linux tcp_fin_timeout, 60 s by
//   default) and then with a reset: such a client holds its descriptor at most that long
//   plus one probe interval, and at least keepAliveIdle (about 65 s with the defaults),
//   less when a frame of the show reaches it first, which the closed end answers with a
//   reset at once;
// - one whose host is gone without a word (switched off, unplugged): after keepAliveIdle
//   plus three unanswered probes 5 s apart (25 s with the defaults).
// A client that only listens, without ending its stream, is not probed.
//
// Clients are read in turns: a client that sends without pause has at most kCommandsPerTurn
// commands handed on (and 256 KiB read) before every other client that has sent something
// is read, however fast the receiver takes commands. The rest of what was read waits, in
// order, for its next turn.
//
// Frames are written at the end of the queue's turn: the frames that came for a client in
// one turn go out together in one system call, and a client that has not taken what it was
// given is only written to again when the system says it has room.
//
// Bounds, each writing one console line when it acts; other clients are never held up:
// - slots: Limits::maxConnections clients, handed out by ConnectionSlots (when all are held,
//   a newcomer takes the slot of the longest-idle client of the address holding the most;
//   whatever a client sends keeps it active);
// - a command must arrive whole within Limits::commandDeadline of its first byte, and one
//   longer than Limits::maxCommandLength closes its client; a client that only listens has
//   no deadline, however long it stays;
// - unsent frames: a client that still has more than Limits::maxUnsentBytes unsent when a
//   frame is due is dropped; when the frames waiting for all clients together pass
//   Limits::maxUnsentBytesTotal, the client holding the most is dropped, whichever client
//   the new frame is for; a client that takes nothing for Limits::stallDeadline while
//   frames wait for it is dropped. A client that keeps reading keeps receiving: the stall
//   deadline runs from the last bytes it took.
// Frames are held as the service made them, so a frame sent to many clients is kept once.
// - commands: when the receiver of commands says a client has no room, that client is not
//   read any more (what it sends waits in the system's buffers, which holds it back) until
//   resume() names it; the bytes already read wait with it and are handed on first. No
//   command deadline runs while a client is held back.
// - running out of descriptors pauses the listener (see ListeningSocket).
// A dropped client's socket is reset, so it sees the connection end at once.
//
// Thread rules: lives on the sharing queue's thread; made, used and destroyed there. Reports
// go out on that thread and carry the epoch of the listen() they belong to, so the receiver
// can drop reports of a listener it has since replaced.
class LANShareServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = ConnectionSlots::forThisMachine();
        std::chrono::seconds commandDeadline{10};
        qint64 maxCommandLength = 1024 * 1024;
        qint64 maxUnsentBytes = 16 * 1024 * 1024;
        qint64 maxUnsentBytesTotal = 128 * 1024 * 1024;
        std::chrono::seconds stallDeadline{30};
        // Quiet time after which a client that has ended its stream is probed (at least 1 s).
        std::chrono::seconds keepAliveIdle{10};
        // Commands read and not yet taken by the receiver, which holds them to these: per
        // client at most this many, holding at most maxWaitingBytes; all clients' together
        // at most maxWaitingBytesTotal.
        int maxWaitingCommands = 256;
        qint64 maxWaitingBytes = 1024 * 1024;
        qint64 maxWaitingBytesTotal = 64 * 1024 * 1024;
    };

    // Commands of one client handed on in one turn at most; 256 KiB are read in one turn at
    // most. Then the client waits until the other clients that are ready have had theirs.
    static constexpr int kCommandsPerTurn = 64;

    struct Reports {
        // A client was taken on; its socket is already connected.
        std::function<void(quint64 epoch, quint64 connection)> accepted;
        // A client is gone (it failed or was dropped); no report of it follows.
        std::function<void(quint64 epoch, quint64 connection)> closed;
        // A readable command; whether it is accepted is the receiver's decision. Returns
        // false when the connection may not be read any more until resume() names it.
        std::function<bool(quint64 epoch, quint64 connection, LANClientCommand command)> command;
    };

    // `clock` times the command deadline and must outlive the server.
    LANShareServer(QHostAddress address, Limits limits, Clock& clock, Reports reports);
    ~LANShareServer() override;

    // Closes any listener and every client, then listens on `port` (local address reuse
    // allowed). Returns the error text when the listener cannot be made.
    std::optional<QString> listen(quint64 epoch, quint16 port);
    // Closes the listener and every client; no reports follow for them.
    void closeAll();
    // Queues one whole frame for `connection`, written at the end of this turn; unknown
    // connections are ignored.
    void send(quint64 connection, const QByteArray& frame);
    void setMaxUnsentBytes(qint64 bytes) { m_limits.maxUnsentBytes = bytes; }
    // Reads `connection` again after its commands report said it had no room; unknown or
    // connections not held back are ignored.
    void resume(quint64 connection);

    std::optional<quint16> port() const;
    int connectionCount() const { return int(m_connections.size()); }
    // The frames waiting for all clients together.
    qint64 unsentBytes() const { return m_unsentTotal; }
    // How many times frames were handed to the system, all clients together.
    qint64 writeCalls() const { return m_writeCalls; }

private:
    struct Connection;
    enum class Deadline { command, stall };

    void accept(int fd, const QHostAddress& peer);
    void onEvents(quint64 id, quint32 events);
    void readFrom(quint64 id);
    // Hands the commands in `bytes` on until one report says there is no room or `handed`,
    // the commands of this turn, reaches kCommandsPerTurn. Returns how many bytes were
    // taken, or none when the client was dropped.
    std::optional<qsizetype> feed(quint64 id, Connection& connection, QByteArrayView bytes,
                                  bool& commands, int& handed);
    // Writes what waits for the client; false when it was dropped or is found gone.
    bool writeTo(quint64 id, Connection& connection);
    // The client's connection is broken or hung up, or a send to it failed: its frames are
    // let go and what it sent before is read on in queued turns (see Connection::gone).
    void goes(quint64 id, Connection& connection);
    // Reads the client again in a later turn of the event loop, once.
    void queueTurn(quint64 id, Connection& connection);
    // Writes every client that was sent frames this turn, then holds the total.
    void writeDue();
    // Registers the events the client's state asks for; false when it was dropped.
    bool watch(quint64 id, Connection& connection);
    // Keeps the command deadline in step with what the client has sent.
    void keepDeadline(quint64 id, Connection& connection);
    void deadlinePassed(quint64 key);
    // Drops the clients holding the most until the frames waiting for all fit the total.
    void keepUnsentTotal();
    // Removes the client and resets its socket; reports it closed when `report` is true.
    void drop(quint64 id, bool report);

    const QHostAddress m_address;
    Limits m_limits;
    Clock& m_clock;
    const Reports m_reports;
    quint64 m_epoch = 0;
    quint64 m_nextConnectionId = 1;
    std::map<quint64, std::unique_ptr<Connection>> m_connections;
    SocketEvents m_events;
    DeadlineQueue m_deadlines;
    ListeningSocket m_listener;
    ConnectionSlots m_slots;
    // Clients sent frames this turn, to be written when it ends.
    std::vector<quint64> m_due;
    bool m_writePosted = false;
    qint64 m_unsentTotal = 0;  // the sum of every client's unsent bytes
    qint64 m_writeCalls = 0;
};
