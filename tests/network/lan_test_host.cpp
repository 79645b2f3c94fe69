/*
 * Listens on loopback and takes connections as the event loop reports them, keeping each socket in
 * order of arrival. Sending, closing and the closed check all act on the last one.
 */
#include "lan_test_host.h"

#include <QTest>

#include "network/lan_frame_reader.h"

LANTestHost::LANTestHost() {
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_accepted;
            m_sockets.append(socket);
            if (!m_greeting.isEmpty())
                socket->write(m_greeting);
        }
    });
}

bool LANTestHost::waitForConnections(int count) {
    return QTest::qWaitFor([&] { return m_accepted >= count; }, 20000);
}

void LANTestHost::sendRaw(const QByteArray& bytes) {
    // The QPointer turns null once its socket is deleted.
    if (m_sockets.isEmpty() || !m_sockets.last())
        return;
    m_sockets.last()->write(bytes);
    m_sockets.last()->flush();
}

void LANTestHost::send(const LANSharedSnapshot& snapshot) {
    sendRaw(lanFrame(snapshot.encode().value_or(QByteArray())));
}

void LANTestHost::closeNewest() {
    if (!m_sockets.isEmpty() && m_sockets.last())
        m_sockets.last()->close();
}

bool LANTestHost::newestClosedByPeer() const {
    // Having no connection also counts as closed, so wait for one before relying on this.
    return m_sockets.isEmpty() || !m_sockets.last() ||
           m_sockets.last()->state() == QAbstractSocket::UnconnectedState;
}

LANSharedSnapshot LANTestHost::snapshot(const QString& hostName, const QStringList& groupNames) {
    LANSharedSnapshot snapshot;
    snapshot.kind = LANSharedSnapshot::kFull;
    snapshot.hostName = hostName;
    snapshot.sentAt = QDateTime::currentDateTimeUtc();
    for (const QString& name : groupNames) {
        LANSharedGroup group;
        // The name "A" gives the group "id-A" with one channel, "ch-A", called "A channel".
        group.id = QStringLiteral("id-") + name;
        group.name = name;
        group.channels.append({QStringLiteral("ch-") + name, name + QStringLiteral(" channel"),
                               LANSharedColor{0.5, 0.5, 0.5}});
        snapshot.groups.append(group);
    }
    return snapshot;
}
