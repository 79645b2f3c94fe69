#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include "network/wendrel_frame_reader.h"
#include "network/wendrel_messages.h"

// A plug-in as the tests play it: one TCP connection to the link on 127.0.0.1 that sends
// raw bytes or frames and keeps every byte and frame it receives. Waits use generous
// deadlines on the event loop, never sleeps. Test thread only.
class WendrelTestPlugin : public QObject {
    Q_OBJECT
public:
    struct Frame {
        int type = 0;
        QByteArray payload;
        QJsonObject json() const;
    };

    static constexpr int kTimeoutMs = 20000;

    // Connects (from `source` when given, another loopback address for instance) and waits
    // until the connection is up.
    bool connectTo(quint16 port, const QHostAddress& source = {});
    void sendRaw(const QByteArray& bytes);
    void sendFrame(WendrelFrameType type, const QByteArray& payload = {});
    void sendFrameByte(int typeByte, const QByteArray& payload = {});
    void sendHello(int protocolVersion = 1);
    void sendSelect(const QByteArray& json);
    void sendOpus(const WendrelOpusHeader& header, const QByteArray& opusData);
    // Ends the sending side only; what the link sends still arrives.
    void halfClose();
    void close();

    // Waits until at least `count` frames have arrived in all.
    bool waitForFrames(qsizetype count, int timeoutMs = kTimeoutMs);
    // Sends a ping and waits for its pong: every frame sent before it has been handled and
    // every reply to those has arrived. The pong itself is not kept. Call it only while no
    // ping of the test's own waits for its answer.
    bool roundTrip();
    bool waitForDisconnected(int timeoutMs = kTimeoutMs);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Frames and raw bytes received so far (the pongs of roundTrip() left out).
    QList<Frame> frames;
    QByteArray received;
    QTcpSocket& socket() { return m_socket; }

private:
    void readAvailable();

    QTcpSocket m_socket;
    WendrelFrameReader m_reader;
    // What was sent, read back to count the pings that are owed a pong.
    WendrelFrameReader m_sent;
    qsizetype m_pingsSent = 0;
    qsizetype m_pongsTakenOut = 0;
    bool m_connected = false;
};
