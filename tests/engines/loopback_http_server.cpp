#include "loopback_http_server.h"

#include <QTcpSocket>
#include <algorithm>
#include <memory>

LoopbackHTTPServer::LoopbackHTTPServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::ok(const QByteArray& body,
                                                              bool sendLength) {
    Response r;
    r.body = body;
    r.sendLength = sendLength;
    return r;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::withStatus(int status,
                                                                      const QByteArray& body) {
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::redirect(const QByteArray& location) {
    Response r;
    r.status = 302;
    r.location = location;
    return r;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::stalled(const QByteArray& body,
                                                                   qsizetype after) {
    Response r = ok(body);
    r.stallAfter = after;
    return r;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::truncated(const QByteArray& body,
                                                                     qsizetype to) {
    Response r = ok(body);
    r.truncateTo = to;
    return r;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::streamed(qint64 bytes) {
    Response r;
    r.sendLength = false;
    r.streamBytes = bytes;
    return r;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::streamedWithLength(qint64 bytes) {
    Response r = streamed(bytes);
    r.sendLength = true;
    return r;
}

QByteArray LoopbackHTTPServer::url(const QByteArray& path) const {
    return "http://127.0.0.1:" + QByteArray::number(port()) + path;
}

void LoopbackHTTPServer::serve(QTcpSocket* socket) {
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    socket->setProperty("request", QByteArray());
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = line.value(1);
    m_requests << QString::fromLatin1(path);
    emit requested(QString::fromLatin1(path));
    const Response response = m_routes.value(path, Response::withStatus(404, "missing"));

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    if (!response.location.isEmpty())
        head += "Location: " + response.location + "\r\n";
    if (response.sendLength)
        head += "Content-Length: " +
                QByteArray::number(response.streamBytes >= 0 ? response.streamBytes
                                                             : qint64(response.body.size())) +
                "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (!response.sendLength || response.truncateTo >= 0)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (response.streamBytes >= 0) {
        // Refilled as the client drains it, so only a little is ever buffered here.
        auto left = std::make_shared<qint64>(response.streamBytes);
        const auto refill = [socket, left] {
            static const QByteArray chunk(64 * 1024, 'z');
            while (*left > 0 && socket->bytesToWrite() < 4 * chunk.size()) {
                const qint64 n = std::min<qint64>(*left, chunk.size());
                socket->write(chunk.constData(), n);
                *left -= n;
            }
            if (*left == 0) {
                *left = -1;
                socket->disconnectFromHost();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        refill();
        return;
    }
    if (response.stallAfter >= 0) {
        socket->write(response.body.left(response.stallAfter));
        return;  // keeps the connection open without another byte
    }
    if (response.truncateTo >= 0) {
        socket->write(response.body.left(response.truncateTo));
        socket->disconnectFromHost();
        return;
    }
    socket->write(response.body);
    if (!response.sendLength)
        socket->disconnectFromHost();
}
