#include "network/lan_share_server.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "platform/console.h"

LANShareServer::LANShareServer(QHostAddress address, Limits limits, Reports reports)
    : m_address(std::move(address)), m_limits(limits), m_reports(std::move(reports)) {}

LANShareServer::~LANShareServer() {
    closeAll();
}

std::optional<QString> LANShareServer::listen(quint64 epoch, quint16 port) {
    closeAll();
    m_epoch = epoch;
    auto listener = std::make_unique<QTcpServer>();
    // Connections are taken off the queue at once; the cap is applied after acceptance so a
    // refused client is closed instead of waiting in the backlog.
    listener->setMaxPendingConnections(1024);
    if (!listener->listen(m_address, port))
        return listener->errorString();
    QObject::connect(listener.get(), &QTcpServer::newConnection, this,
                     &LANShareServer::acceptPending);
    QObject::connect(listener.get(), &QTcpServer::acceptError, this,
                     [this](QAbstractSocket::SocketError) {
                         Console::peerLine(QStringLiteral("❌ LAN share listener failed: ") +
                                           (m_listener ? m_listener->errorString() : QString()));
                     });
    m_listener = std::move(listener);
    return std::nullopt;
}

void LANShareServer::closeAll() {
    m_listener.reset();
    while (!m_connections.empty())
        drop(m_connections.begin()->first, false);
}

std::optional<quint16> LANShareServer::port() const {
    if (!m_listener)
        return std::nullopt;
    return m_listener->serverPort();
}

void LANShareServer::acceptPending() {
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!socket)
            break;
        if (int(m_connections.size()) >= m_limits.maxConnections) {
            Console::peerLine(
                QStringLiteral("❌ LAN share client refused: already %1 clients connected")
                    .arg(m_limits.maxConnections));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(nullptr);
        const quint64 id = m_nextConnectionId++;
        Connection connection;
        connection.socket = socket;
        connection.reader = std::make_unique<LANFrameReader>(m_limits.maxCommandLength);
        m_connections.emplace(id, std::move(connection));
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        QObject::connect(socket, &QTcpSocket::disconnected, this,
                         [this, id] { handleDisconnected(id); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                         [this, id](QAbstractSocket::SocketError error) {
                             auto it = m_connections.find(id);
                             if (it == m_connections.end())
                                 return;
                             // The end of a client's stream is an ordinary close; commands that
                             // came with it are read first.
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 handleDisconnected(id);
                                 return;
                             }
                             // A broken connection drops the client; it is a failed send
                             // when frames were still on their way to it.
                             if (it->second.socket->bytesToWrite() > 0)
                                 Console::peerLine(QStringLiteral("❌ LAN share send failed: ") +
                                                   it->second.socket->errorString());
                             drop(id, true);
                         });
        if (m_reports.accepted)
            m_reports.accepted(m_epoch, id);
        // Bytes that came before the connection was taken on.
        if (socket->bytesAvailable() > 0)
            readFrom(id);
    }
}

void LANShareServer::readFrom(quint64 id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    Connection& connection = it->second;
    const LANFrameReader::State state =
        connection.reader->readFrom(*connection.socket, [this](QByteArray body) {
            // A body that is not a readable command is dropped; the stream stays in step
            // because its announced length was consumed whole.
            std::optional<LANClientCommand> command = LANClientCommand::decode(body);
            if (command && m_reports.command)
                m_reports.command(m_epoch, std::move(*command));
        });
    if (state == LANFrameReader::State::tooLong) {
        Console::peerLine(
            QStringLiteral(
                "❌ LAN share client closed: a command of %1 bytes exceeds the limit of %2")
                .arg(connection.reader->refusedLength())
                .arg(m_limits.maxCommandLength));
        drop(id, true);
    }
}

void LANShareServer::handleDisconnected(quint64 id) {
    if (m_connections.find(id) == m_connections.end())
        return;
    readFrom(id);
    drop(id, true);
}

void LANShareServer::send(quint64 id, const QByteArray& frame) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    QTcpSocket* socket = it->second.socket;
    if (socket->bytesToWrite() > m_limits.maxUnsentBytes) {
        Console::peerLine(
            QStringLiteral("❌ LAN share client dropped: more than %1 bytes not yet taken")
                .arg(m_limits.maxUnsentBytes));
        drop(id, true);
        return;
    }
    if (socket->write(frame) != frame.size()) {
        Console::peerLine(QStringLiteral("❌ LAN share send failed: ") + socket->errorString());
        drop(id, true);
    }
}

void LANShareServer::drop(quint64 id, bool report) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    QTcpSocket* socket = it->second.socket;
    m_connections.erase(it);
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Deferred: drop() may run inside one of the socket's own signals.
    socket->deleteLater();
    if (report && m_reports.closed)
        m_reports.closed(m_epoch, id);
}
