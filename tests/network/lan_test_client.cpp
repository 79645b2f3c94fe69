/*
 * Event-driven: readyRead feeds arriving bytes to m_reader, which hands each body to m_bodies,
 * while the waits run the event loop until the state or count they look for is there. Frames
 * therefore arrive only while that loop runs.
 */
#include "lan_test_client.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <QTest>

namespace {
constexpr int kDeadlineMs = 20000;
}

LANTestClient::LANTestClient(quint16 port, const QHostAddress& source)
    : m_socket(std::make_unique<QTcpSocket>()) {
    if (!source.isNull())
        m_socket->bind(source);
    // Connected before connectToHost() so no bytes are missed; the lambda keeps `this`, so the
    // client must stay at its address.
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] {
        m_reader.readFrom(*m_socket, [this](QByteArray body) { m_bodies.append(body); });
    });
    m_socket->connectToHost(QHostAddress::LocalHost, port);
}

bool LANTestClient::waitConnected() {
    return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; },
                           kDeadlineMs);
}

bool LANTestClient::waitForFrames(int count) {
    // Counts from the connection's start: after one frame, waiting for the next takes 2.
    return QTest::qWaitFor([&] { return m_bodies.size() >= count; }, kDeadlineMs);
}

bool LANTestClient::waitClosed() {
    return QTest::qWaitFor(
        [this] { return m_socket->state() == QAbstractSocket::UnconnectedState; }, kDeadlineMs);
}

QList<LANSharedSnapshot> LANTestClient::snapshots() const {
    QList<LANSharedSnapshot> result;
    for (const QByteArray& body : m_bodies) {
        // Bodies that do not decode are left out, so this list can be shorter than m_bodies.
        if (std::optional<LANSharedSnapshot> snapshot = LANSharedSnapshot::decode(body))
            result.append(*snapshot);
    }
    return result;
}

LANSharedSnapshot LANTestClient::last() const {
    const QList<LANSharedSnapshot> all = snapshots();
    return all.isEmpty() ? LANSharedSnapshot{} : all.last();
}

void LANTestClient::sendRaw(const QByteArray& bytes) {
    m_socket->write(bytes);
    m_socket->flush();
}

void LANTestClient::finishWriting() {
    // Hands Qt's buffered bytes to the system first, since nothing can be sent after SHUT_WR.
    m_socket->flush();
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}
