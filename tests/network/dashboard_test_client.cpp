/*
 * Blocking socket calls that need no running event loop, each wait bounded by kLimitMs. exchange()
 * shows the order the calls need: connect, send every part, then read until the peer closes, which
 * marks the end of an answer. Bytes read gather in m_received.
 */
#include "dashboard_test_client.h"

#include <sys/socket.h>

#include <QDeadlineTimer>
#include <QHostAddress>

namespace {
constexpr int kLimitMs = 10000;
}

bool DashboardTestClient::connectTo(quint16 port, const QHostAddress& source) {
    if (!source.isNull())
        m_socket->bind(source);
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return m_socket->waitForConnected(kLimitMs);
}

void DashboardTestClient::send(const QByteArray& bytes) {
    m_socket->write(bytes);
    // A wait that fails or times out also ends the loop, so bytes may remain unsent without a
    // report.
    while (m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(kLimitMs)) {
    }
}

bool DashboardTestClient::readToClose() {
    QDeadlineTimer deadline(kLimitMs);
    while (m_socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket->waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        m_received += m_socket->readAll();
    }
    // Bytes that arrived together with the close may still sit in the socket's buffer.
    m_received += m_socket->readAll();
    return m_socket->state() != QAbstractSocket::ConnectedState;
}

bool DashboardTestClient::hasAnswerOrClose() {
    // A look at the kernel's buffer: on loopback, whatever the dashboard has sent is there.
    char byte = 0;
    // MSG_PEEK leaves the byte for a later read; 0 means the peer closed, -1 that nothing has
    // come.
    const ssize_t peeked =
        ::recv(static_cast<int>(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked >= 0 || m_socket->bytesAvailable() > 0;
}

bool DashboardTestClient::waitForClose() {
    return readToClose();
}

QByteArray DashboardTestClient::exchange(quint16 port, const QList<QByteArray>& parts) {
    DashboardTestClient client;
    if (!client.connectTo(port))
        return {};
    for (const QByteArray& part : parts)
        client.send(part);
    if (!client.readToClose())
        return QByteArrayLiteral("(connection still open)");
    return client.received();
}
