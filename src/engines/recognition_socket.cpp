#include "engines/recognition_socket.h"

#include <QStringDecoder>
#include <QWebSocket>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "engines/sherpa_io_queue.h"
#include "platform/serial_queue.h"

// Written by the socket's handlers on the io thread, read by the waiting caller.
struct RecognitionSocket::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;        // guarded by mutex
    bool pongReceived = false;     // guarded by mutex
    bool closed = false;           // guarded by mutex: disconnected or failed
    QString errorText;             // guarded by mutex
    std::deque<QString> messages;  // guarded by mutex
    qint64 written = 0;            // guarded by mutex: bytes written to the connection

    void update(const std::function<void(Shared&)>& change) {
        std::unique_lock lock(mutex);
        change(*this);
        changed.notify_all();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// A transcript is a few kilobytes; anything near this size is a misbehaving server.
constexpr qint64 kMaxMessageBytes = 1024 * 1024;
// One reply is expected per request. A server that sends more than this many messages
// nobody reads is cut off rather than allowed to fill memory.
constexpr std::size_t kMaxUnreadMessages = 8;

// Drops the connection once the current handler has returned: the socket is still
// inside its frame processing while a message handler runs.
void abortLater(QWebSocket* webSocket) {
    QMetaObject::invokeMethod(webSocket, &QWebSocket::abort, Qt::QueuedConnection);
}

// Queues one received message, or marks the connection failed when the bound is passed
// (the caller then aborts it). Returns false in that case.
bool queueMessage(RecognitionSocket::Shared& shared, QString&& text) {
    std::unique_lock lock(shared.mutex);
    bool kept = true;
    if (shared.closed) {
        kept = false;  // already failed: nothing more is kept
    } else if (shared.messages.size() >= kMaxUnreadMessages) {
        // The messages already queued stay readable: the reply is usually the first.
        shared.errorText = QStringLiteral("WebSocket 未读消息过多，连接已断开");
        shared.closed = true;
        kept = false;
    } else {
        shared.messages.push_back(std::move(text));
    }
    shared.changed.notify_all();
    return kept;
}

// Waits until `done` holds (under the lock). False on time-out, cancel or a closed
// connection, with `error` set.
bool waitUntil(RecognitionSocket::Shared& shared, const std::function<bool()>& done,
               std::chrono::milliseconds timeout, const std::atomic<bool>* cancel,
               const QString& timeoutText, QString* error) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        if (done())
            return true;
        QString failure;
        if (shared.closed)
            failure = shared.errorText.isEmpty() ? QStringLiteral("WebSocket 连接已关闭")
                                                 : shared.errorText;
        else if (cancel && cancel->load())
            failure = QStringLiteral("已取消");
        else if (Clock::now() >= deadline)
            failure = timeoutText;
        if (!failure.isEmpty()) {
            if (error)
                *error = failure;
            return false;
        }
        shared.changed.wait_for(lock, std::min<Clock::duration>(deadline - Clock::now(),
                                                                std::chrono::milliseconds(50)));
    }
}

}  // namespace

std::unique_ptr<RecognitionSocket> RecognitionSocket::open(const QUrl& url, Milliseconds timeout,
                                                           const std::atomic<bool>* cancel,
                                                           QString* error) {
    std::unique_ptr<RecognitionSocket> socket(new RecognitionSocket());
    auto shared = std::make_shared<Shared>();
    socket->m_shared = shared;
    sherpaIOQueue().sync([&socket, shared, url] {
        auto* webSocket = new QWebSocket();
        webSocket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
        webSocket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
        socket->m_socket = webSocket;
        QObject::connect(webSocket, &QWebSocket::connected, webSocket, [webSocket, shared] {
            shared->update([](Shared& s) { s.connected = true; });
            webSocket->ping();
        });
        QObject::connect(webSocket, &QWebSocket::pong, webSocket,
                         [shared](quint64, const QByteArray&) {
                             shared->update([](Shared& s) { s.pongReceived = true; });
                         });
        QObject::connect(webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         webSocket, [webSocket, shared](QAbstractSocket::SocketError) {
                             const QString text = webSocket->errorString();
                             shared->update([&text](Shared& s) {
                                 if (s.errorText.isEmpty())
                                     s.errorText = text;
                                 s.closed = true;
                             });
                         });
        QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, [webSocket, shared] {
            const bool tooLarge =
                webSocket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
            shared->update([tooLarge](Shared& s) {
                if (tooLarge && s.errorText.isEmpty())
                    s.errorText = QStringLiteral("WebSocket 消息超过 1 MiB 上限，连接已断开");
                s.closed = true;
            });
        });
        QObject::connect(webSocket, &QWebSocket::bytesWritten, webSocket, [shared](qint64 bytes) {
            shared->update([bytes](Shared& s) { s.written += bytes; });
        });
        QObject::connect(webSocket, &QWebSocket::textMessageReceived, webSocket,
                         [webSocket, shared](const QString& text) {
                             if (!queueMessage(*shared, QString(text)))
                                 abortLater(webSocket);
                         });
        QObject::connect(webSocket, &QWebSocket::binaryMessageReceived, webSocket,
                         [webSocket, shared](const QByteArray& data) {
                             QStringDecoder decoder(QStringDecoder::Utf8);
                             QString text = decoder.decode(data);
                             if (decoder.hasError())
                                 text.clear();
                             if (!queueMessage(*shared, std::move(text)))
                                 abortLater(webSocket);
                         });
        webSocket->open(url);
    });
    if (!waitUntil(
            *shared, [&shared] { return shared->pongReceived; }, timeout, cancel,
            QStringLiteral("WebSocket 握手或 ping 超时"), error)) {
        return nullptr;  // the destructor takes the half-open socket down
    }
    return socket;
}

RecognitionSocket::~RecognitionSocket() {
    if (!m_socket)
        return;
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    sherpaIOQueue().sync([socket] {
        socket->disconnect();
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->flush();
        }
        // Reset rather than wait for the closing handshake: a server stopped right after
        // must not keep its port in FIN-WAIT, or its successor could not bind it.
        socket->abort();
        delete socket;
    });
}

bool RecognitionSocket::sendBinary(const QByteArray& payload, qsizetype chunkSize,
                                   Milliseconds timeout, const std::atomic<bool>* cancel,
                                   QString* error) {
    qint64 target = 0;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->messages.clear();
        target = m_shared->written + payload.size();
    }
    QWebSocket* socket = m_socket;
    sherpaIOQueue().async([socket, payload, chunkSize, shared = m_shared] {
        {
            std::unique_lock lock(shared->mutex);
            if (shared->closed)
                return;  // the socket may already be gone with its owner
        }
        if (payload.isEmpty()) {
            socket->sendBinaryMessage(QByteArray());
            return;
        }
        for (qsizetype offset = 0; offset < payload.size(); offset += chunkSize)
            socket->sendBinaryMessage(payload.mid(offset, chunkSize));
    });
    return waitUntil(
        *m_shared, [this, target] { return m_shared->written >= target; }, timeout, cancel,
        QStringLiteral("WebSocket 发送超时"), error);
}

std::optional<QString> RecognitionSocket::receive(Milliseconds timeout,
                                                  const std::atomic<bool>* cancel, QString* error) {
    std::optional<QString> message;
    const bool ok = waitUntil(
        *m_shared,
        [this, &message] {
            if (m_shared->messages.empty())
                return false;
            message = m_shared->messages.front();
            m_shared->messages.pop_front();
            return true;
        },
        timeout, cancel, QStringLiteral("等待识别结果超时"), error);
    if (!ok)
        return std::nullopt;
    return message;
}

bool RecognitionSocket::isConnected() const {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->pongReceived && !m_shared->closed;
}
