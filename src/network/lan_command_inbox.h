#pragma once

#include <QtGlobal>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "network/lan_client_command.h"

// The commands LAN clients have sent, waiting for the main thread. The sharing queue adds
// them as it reads; the main thread takes a few at a time, one connection after another, so
// a client that floods never makes another client's command wait behind all of its own.
//
// Bounds: a connection has at most Limits::commands waiting, holding at most Limits::bytes;
// all connections together hold at most Limits::bytesTotal. The add that reaches a bound
// reports no room, and the reader stops reading that connection (the system's buffers then
// hold the client back) until a take names it again: once its own waiting commands are down
// to half of both of its bounds and the total is below half of its own. A bound can be passed
// by the one command that reaches it. Commands of one connection keep their order.
//
// Thread rules: every function may be called from any thread; one lock guards all state.
class LANCommandInbox {
public:
    struct Limits {
        int commands = 256;
        qint64 bytes = 1024 * 1024;
        qint64 bytesTotal = 64 * 1024 * 1024;
    };
    struct Waiting {
        quint64 epoch = 0;
        quint64 connection = 0;
        LANClientCommand command;
    };
    struct Added {
        // False: the connection is full and must not be read until a take names it.
        bool room = true;
        // True: nobody is about to take; the caller arranges for a take.
        bool wake = false;
    };
    struct Taken {
        std::vector<Waiting> commands;  // in the order to handle them
        std::vector<quint64> resume;    // connections that were full and now have room
    };

    explicit LANCommandInbox(Limits limits);

    Added add(quint64 epoch, quint64 connection, LANClientCommand command);
    // Takes up to `count` commands, one of each connection in turn. Until endTurn(), adds
    // ask for no take: the taker decides then.
    Taken take(int count);
    // After the taken commands were handled: true when more wait and the caller arranges the
    // next take; otherwise the next add asks for one.
    bool endTurn();
    // Forgets every waiting command (a full connection is not named again: it is closed).
    void clear();

    int waiting() const;
    qint64 waitingBytes() const;
    // What a waiting command counts against the byte bounds.
    static qint64 bytesOf(const LANClientCommand& command);

private:
    struct Queue {
        std::deque<Waiting> commands;
        qint64 bytes = 0;
    };

    bool hasRoomLocked(const Queue& queue) const;

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<quint64, Queue> m_queues;  // connections with waiting commands
    std::deque<quint64> m_turns;                  // the same connections, next to serve first
    std::unordered_set<quint64> m_full;           // connections not read until named
    int m_waiting = 0;
    qint64 m_bytes = 0;
    bool m_takeDue = false;  // a take is arranged or under way
};
