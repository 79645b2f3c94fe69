#include "loopback_http_server.h"

#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::ok(const QByteArray& body,
                                                              bool sendLength) {
    Response r;
    r.body = body;
    r.sendLength = sendLength;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::withStatus(int status,
                                                                      const QByteArray& body) {
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::redirect(const QByteArray& location) {
    Response r;
    r.status = 302;
    r.location = location;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::stalled(const QByteArray& body,
                                                                   qsizetype after) {
    Response r = ok(body);
    r.stallAfter = after;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::truncated(const QByteArray& body,
                                                                     qsizetype to) {
    Response r = ok(body);
    r.truncateTo = to;
    return r;
}

QByteArray LoopbackHttpServer::url(const QByteArray& path) const {
    return "http://127.0.0.1:" + QByteArray::number(port()) + path;
}

void LoopbackHttpServer::serve(QTcpSocket* socket) {
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    socket->setProperty("request", QByteArray());
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = line.value(1);
    m_requests << QString::fromLatin1(path);
    const Response response = m_routes.value(path, Response::withStatus(404, "missing"));

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    if (!response.location.isEmpty())
        head += "Location: " + response.location + "\r\n";
    if (response.sendLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (!response.sendLength || response.truncateTo >= 0)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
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
