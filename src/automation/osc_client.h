#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class SerialQueue;

// Sends one OSC message without arguments (the address and an empty type-tag string) as
// one UDP datagram. Fire-and-forget: nothing is returned; every outcome is a console line.
//
// Host names are looked up without blocking the queue: while one host's lookup is slow,
// cues to numeric addresses and to other hosts go out at once, and the cues for that host
// wait for its answer and then leave in the order they were given. An answer is kept for
// a few seconds, so a burst of cues to one host costs one lookup.
//
// Thread rules: sendMessage() is called on the main thread and only prints and queues.
// Packet building, the name cache and the send run on the "com.murmelot.osc" queue, with
// a QUdpSocket that lives on that queue's thread for the one packet. Each packet is sent
// at most once. Work still queued, or still waiting for a lookup, when the client is
// destroyed does nothing.
class OSCClient {
public:
    // Looks `host` up without blocking its caller, which is the OSC queue's thread, and
    // calls `done` once, from any thread, with the addresses found (none when the name
    // cannot be resolved). `done` may be called after the client is gone.
    using Resolver =
        std::function<void(const QString& host, std::function<void(QList<QHostAddress>)> done)>;

    OSCClient();
    // For tests: `resolver` replaces the system's name lookup.
    explicit OSCClient(Resolver resolver);
    ~OSCClient();
    OSCClient(const OSCClient&) = delete;
    OSCClient& operator=(const OSCClient&) = delete;

    void sendMessage(const QString& address, const QString& host, qint64 port);

    // The datagram for `address`: "/" put in front when missing, the UTF-8 bytes padded
    // with 1 to 4 NULs to a multiple of 4, then 2C 00 00 00. An address holding a NUL
    // cannot be encoded (its tail would be read as further OSC fields): the result is
    // then empty.
    static QByteArray encodeOSCMessage(const QString& address);
    // "localhost" and "127.0.0.1" in any letter case become "127.0.0.1"; any other host is
    // kept as given (blanks included).
    static QString normalizeHost(const QString& host);

private:
    struct State;

    std::shared_ptr<State> m_state;
    std::shared_ptr<SerialQueue> m_queue;
};
