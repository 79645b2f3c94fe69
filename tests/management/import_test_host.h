#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "network/lan_frame_reader.h"
#include "network/lan_shared_snapshot.h"

// A LAN sharing host that listens on 127.0.0.2 only (an address whose manual key the
// import sheet does not hide as loopback) and greets every connection with one full
// snapshot. Main thread.
class ImportTestHost {
public:
    explicit ImportTestHost(LANSharedSnapshot snapshot) : m_snapshot(std::move(snapshot)) {
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->write(lanFrame(m_snapshot.encode().value_or(QByteArray())));
                m_sockets.append(socket);
            }
        });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    // A channel of another host's default source, as such hosts name it.
    static LANSharedChannel defaultSource(const QString& name,
                                          std::optional<LANSharedColor> color = std::nullopt) {
        return LANSharedChannel{QStringLiteral("device-1|channel|source-default"), name, color};
    }

    static LANSharedSnapshot snapshot(const QString& hostName, QList<LANSharedGroup> groups) {
        LANSharedSnapshot snapshot;
        snapshot.kind = LANSharedSnapshot::kFull;
        snapshot.hostName = hostName;
        snapshot.sentAt = QDateTime::currentDateTimeUtc();
        snapshot.groups = std::move(groups);
        return snapshot;
    }

private:
    LANSharedSnapshot m_snapshot;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
};
