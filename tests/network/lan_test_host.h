#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "network/lan_shared_snapshot.h"

// A scripted LAN sharing host on 127.0.0.1 for browser tests: counts the connections it
// takes and sends whatever bytes a test gives it to its newest connection. Lives on the
// test's (main) thread.
class LANTestHost {
public:
    LANTestHost();

    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return m_accepted; }
    // Waits until `count` connections have been taken in all.
    bool waitForConnections(int count);

    // Bytes written to every new connection as soon as it is taken.
    void setGreeting(const QByteArray& bytes) { m_greeting = bytes; }
    void sendRaw(const QByteArray& bytes);
    void send(const LANSharedSnapshot& snapshot);
    // Closes the newest connection from this side.
    void closeNewest();
    // Whether the newest connection has been closed by the peer.
    bool newestClosedByPeer() const;

    static LANSharedSnapshot snapshot(const QString& hostName, const QStringList& groupNames);

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_accepted = 0;
    QByteArray m_greeting;
};
