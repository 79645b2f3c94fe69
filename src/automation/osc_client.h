#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

class SerialQueue;

// Sends one OSC message without arguments (the address and an empty type-tag string) as
// one UDP datagram. Fire-and-forget: nothing is returned; every outcome is a console line.
//
// Thread rules: sendMessage() is called on the main thread and only prints and queues.
// Packet building, host-name resolution and the send run on the "com.murmelot.osc" queue,
// with a QUdpSocket that lives on that queue's thread for the one packet. Each packet is
// sent at most once. Work still queued when the client is destroyed does nothing.
class OSCClient {
public:
    OSCClient();
    ~OSCClient();
    OSCClient(const OSCClient&) = delete;
    OSCClient& operator=(const OSCClient&) = delete;

    void sendMessage(const QString& address, const QString& host, qint64 port);

    // The datagram for `address`: "/" put in front when missing, the UTF-8 bytes padded
    // with 1 to 4 NULs to a multiple of 4, then 2C 00 00 00.
    static QByteArray encodeOSCMessage(const QString& address);
    // "localhost" and "127.0.0.1" in any letter case become "127.0.0.1"; any other host is
    // kept as given (blanks included).
    static QString normalizeHost(const QString& host);

private:
    struct Lifetime {
        std::atomic<bool> alive{true};
    };

    std::shared_ptr<Lifetime> m_lifetime;
    std::unique_ptr<SerialQueue> m_queue;
};
