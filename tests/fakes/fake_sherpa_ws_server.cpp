// Stand-in for sherpa-onnx-offline-websocket-server (release 1.13.2): listens on
// 127.0.0.1 at the "--port=" argument and answers each request (rate, byte count, 32-bit
// float samples, in binary messages of any size) with one message holding
// {"text": …}. Pings are answered by the websocket layer.
//
// Steered by the environment:
//   FAKE_WS_MODE           "normal" (default), "exit" (write FAKE_WS_STDERR, exit with
//                          FAKE_WS_EXIT_CODE, default 1), "tcp-only" (accepts TCP, never
//                          upgrades), "no-reply" (reads requests, never answers)
//   FAKE_WS_START_DELAY_MS wait before listening (or before exiting in "exit" mode)
//   FAKE_WS_STDERR         written to standard error at start
//   FAKE_WS_CLOSE_AFTER    after this many replies the next request closes the connection
//   FAKE_WS_TEXT           the recognised text (default "收到 <n> 样本 <rate> Hz"), sent
//                          behind model tags inside the JSON object
//   FAKE_WS_PLAIN          reply with the text alone instead of JSON
//   FAKE_WS_BINARY         send the reply as a binary message
//   FAKE_WS_REPLY_BYTES    reply with a text of this many "a" characters instead
//   FAKE_WS_EXTRA_MESSAGES after each reply, send this many further short text messages
//   FAKE_WS_LISTEN_GATE    a file whose appearance the server waits for before listening
//   FAKE_WS_RECORD         a file to which one JSON line per event is appended:
//                          {"event":"start","pid":…,"args":[…]},
//                          {"event":"request","sizes":[…],"head":"<hex of 8 bytes>",
//                           "rate":…,"bytes":…} and {"event":"disconnected"} when a
//                          client's connection ends
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>
#include <cstdio>

#include "fake_tool_support.h"

namespace {

void record(const QJsonObject& line) {
    const QByteArray path = fakeEnvironment("FAKE_WS_RECORD");
    if (path.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// One client connection's request in progress.
struct Request {
    QByteArray bytes;
    QJsonArray sizes;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    int port = 0;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("--port=")))
            port = argument.mid(7).toInt();
    }
    record(QJsonObject{{QStringLiteral("event"), QStringLiteral("start")},
                       {QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
                       {QStringLiteral("args"), QJsonArray::fromStringList(arguments)}});

    const QByteArray standardError = fakeEnvironment("FAKE_WS_STDERR");
    if (!standardError.isEmpty()) {
        std::fwrite(standardError.constData(), 1, std::size_t(standardError.size()), stderr);
        std::fflush(stderr);
    }
    const int startDelay = fakeEnvironmentInt("FAKE_WS_START_DELAY_MS", 0);
    if (startDelay > 0)
        QThread::msleep(static_cast<unsigned long>(startDelay));

    const QByteArray gate = fakeEnvironment("FAKE_WS_LISTEN_GATE");
    if (!gate.isEmpty()) {
        // Test tool only: the test decides when the port is bound.
        for (int waited = 0; !QFile::exists(QString::fromLocal8Bit(gate)) && waited < 120000;
             waited += 20) {
            QThread::msleep(20);
        }
    }

    const QByteArray mode = fakeEnvironment("FAKE_WS_MODE", "normal");
    if (mode == "exit")
        return fakeEnvironmentInt("FAKE_WS_EXIT_CODE", 1);
    if (port <= 0) {
        std::fprintf(stderr, "missing --port\n");
        return 2;
    }

    if (mode == "tcp-only") {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
            std::fprintf(stderr, "cannot listen on %d\n", port);
            return 3;
        }
        // Connections are accepted by the kernel and left waiting forever.
        return app.exec();
    }

    QWebSocketServer server(QStringLiteral("fake-sherpa"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
        std::fprintf(stderr, "cannot listen on %d\n", port);
        return 3;
    }
    const int closeAfter = fakeEnvironmentInt("FAKE_WS_CLOSE_AFTER", -1);
    int replies = 0;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        while (QWebSocket* socket = server.nextPendingConnection()) {
            auto request = std::make_shared<Request>();
            QObject::connect(socket, &QWebSocket::disconnected, socket, [socket] {
                record(QJsonObject{{QStringLiteral("event"), QStringLiteral("disconnected")}});
                socket->deleteLater();
            });
            QObject::connect(
                socket, &QWebSocket::binaryMessageReceived, socket,
                [&, socket, request](const QByteArray& message) {
                    request->bytes += message;
                    request->sizes.append(qint64(message.size()));
                    if (request->bytes.size() < 8)
                        return;
                    const qint32 rate = qFromLittleEndian<qint32>(request->bytes.constData());
                    const qint32 count = qFromLittleEndian<qint32>(request->bytes.constData() + 4);
                    if (request->bytes.size() < 8 + qint64(count))
                        return;
                    record(QJsonObject{{QStringLiteral("event"), QStringLiteral("request")},
                                       {QStringLiteral("sizes"), request->sizes},
                                       {QStringLiteral("head"),
                                        QString::fromLatin1(request->bytes.left(8).toHex())},
                                       {QStringLiteral("rate"), rate},
                                       {QStringLiteral("bytes"), count}});
                    *request = Request();
                    if (mode == "no-reply")
                        return;
                    if (closeAfter >= 0 && replies >= closeAfter) {
                        socket->abort();
                        return;
                    }
                    ++replies;
                    QString text = QString::fromUtf8(fakeEnvironment("FAKE_WS_TEXT"));
                    if (text.isEmpty())
                        text = QStringLiteral("收到 %1 样本 %2 Hz").arg(count / 4).arg(rate);
                    QString reply = text;
                    const int replyBytes = fakeEnvironmentInt("FAKE_WS_REPLY_BYTES", 0);
                    if (replyBytes > 0) {
                        reply = QString(replyBytes, QLatin1Char('a'));
                    } else if (!qEnvironmentVariableIsSet("FAKE_WS_PLAIN")) {
                        reply = QString::fromUtf8(
                            QJsonDocument(QJsonObject{{QStringLiteral("text"),
                                                       QStringLiteral("<|zh|><|NEUTRAL|>") + text}})
                                .toJson(QJsonDocument::Compact));
                    }
                    if (qEnvironmentVariableIsSet("FAKE_WS_BINARY"))
                        socket->sendBinaryMessage(reply.toUtf8());
                    else
                        socket->sendTextMessage(reply);
                    const int extra = fakeEnvironmentInt("FAKE_WS_EXTRA_MESSAGES", 0);
                    for (int i = 0; i < extra; ++i)
                        socket->sendTextMessage(QStringLiteral("extra %1").arg(i));
                });
        }
    });
    return app.exec();
}
