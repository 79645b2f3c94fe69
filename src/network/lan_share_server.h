#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "network/lan_client_command.h"
#include "network/lan_frame_reader.h"

class QTcpServer;
class QTcpSocket;

// The network side of LAN group sharing: the listener, the client sockets, the reading of
// client commands and the writing of frames the service has built.
//
// Bounds: at most Limits::maxConnections clients (more are closed at once); a client command
// longer than Limits::maxCommandLength closes that client; a client that still has more than
// Limits::maxUnsentBytes unsent when a frame is due is dropped instead of being buffered for
// without end. Each case writes one console line. Other clients are never held up.
//
// Thread rules: lives on the sharing queue's thread; made, used and destroyed there. Reports
// go out on that thread and carry the epoch of the listen() they belong to, so the receiver
// can drop reports of a listener it has since replaced.
class LANShareServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 64;
        qint64 maxCommandLength = 1024 * 1024;
        qint64 maxUnsentBytes = 16 * 1024 * 1024;
    };

    struct Reports {
        // A client was taken on; its socket is already connected.
        std::function<void(quint64 epoch, quint64 connection)> accepted;
        // A client is gone (it closed, failed or was dropped); no report of it follows.
        std::function<void(quint64 epoch, quint64 connection)> closed;
        // A readable command; whether it is accepted is the receiver's decision.
        std::function<void(quint64 epoch, LANClientCommand command)> command;
    };

    LANShareServer(QHostAddress address, Limits limits, Reports reports);
    ~LANShareServer() override;

    // Closes any listener and every client, then listens on `port` (local address reuse
    // allowed). Returns the error text when the listener cannot be made.
    std::optional<QString> listen(quint64 epoch, quint16 port);
    // Closes the listener and every client; no reports follow for them.
    void closeAll();
    // Queues one whole frame for `connection`; unknown connections are ignored.
    void send(quint64 connection, const QByteArray& frame);
    void setMaxUnsentBytes(qint64 bytes) { m_limits.maxUnsentBytes = bytes; }

    std::optional<quint16> port() const;
    int connectionCount() const { return int(m_connections.size()); }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        std::unique_ptr<LANFrameReader> reader;
    };

    void acceptPending();
    void readFrom(quint64 id);
    void handleDisconnected(quint64 id);
    // Removes the client and closes its socket; reports it closed when `report` is true.
    void drop(quint64 id, bool report);

    const QHostAddress m_address;
    Limits m_limits;
    const Reports m_reports;
    std::unique_ptr<QTcpServer> m_listener;
    quint64 m_epoch = 0;
    quint64 m_nextConnectionId = 1;
    std::map<quint64, Connection> m_connections;
};
