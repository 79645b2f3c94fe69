/*
 * Answers HTTP requests on the local machine from a table that maps paths to prepared responses.
 * The constructor opens the port and passes each new connection's incoming data to serve(), which
 * gathers a request, records its path, looks up the response and writes it. The fields of that
 * response decide how the body ends: complete, streamed, stalled or cut short. The TLS helper
 * stands apart and yields a configuration to hand to the constructor. Everything runs on signals,
 * so the owning thread must keep its event loop turning.
 */
#include "loopback_http_server.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <algorithm>
#include <memory>

LoopbackHTTPServer::LoopbackHTTPServer(const std::optional<QSslConfiguration>& tls)
    : m_scheme(tls ? "https" : "http") {
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // Port 0 lets the system choose a free port, so servers do not collide; url() and port()
    // report the one chosen.
    m_server->listen(QHostAddress::LocalHost, 0);
    // A TLS connection becomes pending only once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Takes every waiting connection, as several may be pending when the signal is handled.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

std::optional<QSslConfiguration> LoopbackHTTPServer::selfSignedTLS(const QString& folder,
                                                                   QString& why) {
    const QString keyPath = folder + QStringLiteral("/tls-key.pem");
    const QString certificatePath = folder + QStringLiteral("/tls-certificate.pem");
    QProcess openssl;
    // Merging the channels brings openssl's error output into the readAll() that fills `why`.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   keyPath, QStringLiteral("-out"), certificatePath});
    // The wait also fails if the program cannot be started or runs past 60 seconds. The exit
    // status and code mean something only after it has finished, so they are tested later in the
    // chain.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        why = QStringLiteral("openssl req failed: ") + openssl.errorString() + QLatin1Char(' ') +
              QString::fromLocal8Bit(openssl.readAll());
        return std::nullopt;
    }
    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read what openssl wrote");
        return std::nullopt;
    }
    // The key type must agree with the "ec" in the command above; a mismatch gives a null key,
    // caught below.
    const QSslKey key(keyFile.readAll(), QSsl::Ec);
    const QSslCertificate certificate(certificateFile.readAll());
    if (key.isNull() || certificate.isNull()) {
        why = QStringLiteral("openssl wrote no usable key or certificate");
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // On the server side this means that clients are not asked for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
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

// Content-Length still announces the whole body: with 10 bytes and `after` 4, the client is
// promised 10, gets 4 and is left waiting.
LoopbackHTTPServer::Response LoopbackHTTPServer::Response::stalled(const QByteArray& body,
                                                                   qsizetype after) {
    Response r = ok(body);
    r.stallAfter = after;
    return r;
}

// The full length is announced here too, so the client can tell that the body was cut when the
// connection closes early.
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
    return m_scheme + "://127.0.0.1:" + QByteArray::number(port()) + path;
}

void LoopbackHTTPServer::serve(QTcpSocket* socket) {
    // A request may arrive in pieces. What came so far is kept on the socket itself, so
    // connections do not mix, and nothing is answered until the blank line that ends the headers.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    socket->setProperty("request", QByteArray());
    // "GET /a HTTP/1.1" splits into three parts, of which the second is the path. A line without a
    // space gives an empty path.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = line.value(1);
    m_requests << QString::fromLatin1(path);
    // Sent before the lookup, so a directly connected slot can still change the route for this
    // very request.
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
            // Stops once four chunks, 256 KiB, wait in the socket; the next bytesWritten signal
            // resumes it.
            while (*left > 0 && socket->bytesToWrite() < 4 * chunk.size()) {
                const qint64 n = std::min<qint64>(*left, chunk.size());
                socket->write(chunk.constData(), n);
                *left -= n;
            }
            // The value -1 marks the stream as finished, so later bytesWritten signals neither
            // write nor close again. Bytes still queued are sent before the socket disconnects.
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
    // Without a length, closing is the only sign that the body is over. With one, the connection
    // stays open for another request.
    if (!response.sendLength)
        socket->disconnectFromHost();
}
