#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QTcpServer>
#include <memory>
#include <optional>

class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 for download tests, plain or over TLS. Lives on
// the thread that made it (the test's main thread); downloads run elsewhere while the test
// pumps events.
class LoopbackHTTPServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        bool sendLength = true;     // Content-Length, else the body ends when the connection closes
        QByteArray location;        // a redirect's target
        qsizetype stallAfter = -1;  // send this many body bytes, then nothing, keeping it open
        qsizetype truncateTo = -1;  // send this many body bytes, then close
        qint64 streamBytes = -1;    // without a length: this many bytes, sent as they drain

        static Response ok(const QByteArray& body, bool sendLength = true);
        static Response withStatus(int status, const QByteArray& body = {});
        static Response redirect(const QByteArray& location);
        static Response stalled(const QByteArray& body, qsizetype after);
        static Response truncated(const QByteArray& body, qsizetype to);
        // A body without Content-Length of `bytes` bytes, far more than a test reads.
        static Response streamed(qint64 bytes);
        // The same body, announced with its length.
        static Response streamedWithLength(qint64 bytes);
    };

    // Plain HTTP; with `tls` (a local certificate and its private key), HTTPS.
    explicit LoopbackHTTPServer(const std::optional<QSslConfiguration>& tls = std::nullopt);
    // A server configuration with a fresh self-signed certificate for 127.0.0.1, made by the
    // openssl tool in `folder`; nullopt, with the reason in `why`, when that fails. A client
    // trusts it by adding its local certificate to its CA certificates.
    static std::optional<QSslConfiguration> selfSignedTLS(const QString& folder, QString& why);

    quint16 port() const { return m_server->serverPort(); }
    QByteArray url(const QByteArray& path) const;
    void route(const QByteArray& path, const Response& response) {
        m_routes.insert(path, response);
    }
    // Paths requested so far, in order.
    QStringList requests() const { return m_requests; }

signals:
    void requested(const QString& path);

private:
    void serve(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> m_server;
    QByteArray m_scheme;
    QHash<QByteArray, Response> m_routes;
    QStringList m_requests;
};
