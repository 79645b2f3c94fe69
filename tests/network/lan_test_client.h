#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <memory>

#include "network/lan_client_command.h"
#include "network/lan_frame_reader.h"
#include "network/lan_shared_snapshot.h"

// A raw LAN sharing client on loopback for tests: connects, collects every frame the host
// sends (decoded when readable) and writes whatever a test gives it, well-formed or not.
// Lives on the test's (main) thread; waits use the event loop with generous deadlines.
class LANTestClient {
public:
    // Connects from `source` when given (another loopback address, for instance).
    explicit LANTestClient(quint16 port, const QHostAddress& source = {});

    // True once connected within the deadline.
    bool waitConnected();
    // Waits until at least `count` frames have arrived in all.
    bool waitForFrames(int count);
    // Waits until the host has closed the connection.
    bool waitClosed();

    const QList<QByteArray>& bodies() const { return m_bodies; }
    QList<LANSharedSnapshot> snapshots() const;
    LANSharedSnapshot last() const;
    bool isConnected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

    void sendRaw(const QByteArray& bytes);
    void sendBody(const QByteArray& body) { sendRaw(lanFrame(body)); }
    void send(const LANClientCommand& command) { sendBody(command.encode()); }
    // Half-closes: the host sees the end of this client's stream after what was written.
    void finishWriting();
    QTcpSocket& socket() { return *m_socket; }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    LANFrameReader m_reader{LANSharedSnapshot::kMaxBodyLength};
    QList<QByteArray> m_bodies;
};
