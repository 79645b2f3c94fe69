/*
 * Plays the client end of a framed TCP protocol for tests. The send helpers all end in sendRaw(),
 * which also parses what it sent to keep count of pings. Incoming data reaches readAvailable()
 * through readyRead, so frames grow only while a wait runs the event loop or the socket is
 * otherwise served. roundTrip() ties both directions together by comparing pings sent with pongs
 * seen.
 */
#include "wendrel_test_plugin.h"

#include <sys/socket.h>

#include <QJsonDocument>
#include <QTest>
#include <algorithm>

QJsonObject WendrelTestPlugin::Frame::json() const {
    // Invalid JSON, or JSON whose top level is not an object, gives an empty object.
    return QJsonDocument::fromJson(payload).object();
}

bool WendrelTestPlugin::connectTo(quint16 port, const QHostAddress& source) {
    // The flag records that the signal is hooked up, not that the socket is: connecting again must
    // not add a second readAvailable() call per signal.
    if (!m_connected) {
        m_connected = true;
        connect(&m_socket, &QTcpSocket::readyRead, this, &WendrelTestPlugin::readAvailable);
    }
    if (!source.isNull() && !m_socket.bind(source))
        return false;
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(kTimeoutMs);
}

void WendrelTestPlugin::sendRaw(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
    // The pings among the bytes, cut as the link cuts them: each is owed a pong.
    m_sent.append(bytes);
    for (;;) {
        const auto result = m_sent.next();
        if (result.status != WendrelFrameReader::Status::frame)
            break;
        if (result.frame.typeByte == std::uint8_t(WendrelFrameType::ping))
            ++m_pingsSent;
    }
}

void WendrelTestPlugin::sendFrame(WendrelFrameType type, const QByteArray& payload) {
    sendRaw(writeWendrelFrame(type, payload));
}

// The type sits at index 4, after four bytes of length. The ping is only a mould: sendRaw() counts
// by the byte finally sent.
void WendrelTestPlugin::sendFrameByte(int typeByte, const QByteArray& payload) {
    QByteArray frame = writeWendrelFrame(WendrelFrameType::ping, payload);
    frame[4] = char(typeByte);
    sendRaw(frame);
}

void WendrelTestPlugin::sendHello(int protocolVersion) {
    sendFrame(WendrelFrameType::hello, WendrelHello{protocolVersion, QStringLiteral("Test plug-in"),
                                                    QStringLiteral("sender")}
                                           .toJson());
}

void WendrelTestPlugin::sendSelect(const QByteArray& json) {
    sendFrame(WendrelFrameType::selectChannel, json);
}

void WendrelTestPlugin::sendOpus(const WendrelOpusHeader& header, const QByteArray& opusData) {
    sendFrame(WendrelFrameType::opus, header.toBytes(opusData));
}

void WendrelTestPlugin::halfClose() {
    m_socket.flush();
    // Bytes still in Qt's buffer could not be sent after the shutdown below.
    m_socket.waitForBytesWritten(kTimeoutMs);
    ::shutdown(int(m_socket.socketDescriptor()), SHUT_WR);
}

void WendrelTestPlugin::close() {
    m_socket.abort();
}

bool WendrelTestPlugin::waitForFrames(qsizetype count, int timeoutMs) {
    return QTest::qWaitFor([&] { return frames.size() >= count; }, timeoutMs);
}

bool WendrelTestPlugin::roundTrip() {
    const auto pongs = [this] {
        return std::count_if(frames.cbegin(), frames.cend(), [](const Frame& frame) {
            return frame.type == int(WendrelFrameType::pong);
        });
    };
    // The link answers the pings of one connection in order, and an earlier ping's pong may
    // still be on its way: ours has arrived once every ping sent has its pong.
    sendFrame(WendrelFrameType::ping);
    // Earlier round trips removed their pongs from frames, so they are added back: on a second
    // call with no other pings, 0 + 1 is short of 2 until the new pong makes it 1 + 1. A test that
    // removes a pong from frames itself would make this time out.
    const auto answered = [&] { return pongs() + m_pongsTakenOut >= m_pingsSent; };
    if (!QTest::qWaitFor([&] { return answered() || !isConnected(); }, kTimeoutMs) || !answered())
        return false;
    ++m_pongsTakenOut;
    // Ours is the last pong: take it out again.
    for (qsizetype i = frames.size() - 1; i >= 0; --i) {
        if (frames[i].type == int(WendrelFrameType::pong)) {
            frames.removeAt(i);
            break;
        }
    }
    received.remove(received.lastIndexOf(QByteArray::fromHex("0000000121")), 5);
    return true;
}

bool WendrelTestPlugin::waitForDisconnected(int timeoutMs) {
    return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                           timeoutMs);
}

void WendrelTestPlugin::readAvailable() {
    const QByteArray bytes = m_socket.readAll();
    received += bytes;
    m_reader.append(bytes);
    for (;;) {
        const auto result = m_reader.next();
        // A read may end inside a frame; m_reader outlives the call, so the next read continues
        // it.
        if (result.status != WendrelFrameReader::Status::frame)
            return;
        frames.append({result.frame.typeByte, result.frame.payload.toByteArray()});
    }
}
