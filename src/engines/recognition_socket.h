#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

// A websocket client connection to a recognition server with blocking, bounded
// operations for a worker thread: every wait ends at its time limit, when the
// connection fails, or when the caller's cancel flag is raised.
//
// What the server sends is bounded: a message over 1 MiB, or more than a few messages
// left unread, ends the connection with an error instead of growing memory.
//
// Thread rules: the operations block the calling thread (never the io thread itself);
// one caller at a time. The socket lives on sherpaIOQueue(), whose event loop carries
// the traffic.
class RecognitionSocket {
public:
    using Milliseconds = std::chrono::milliseconds;

    // Connects and checks the server with a ping; returns once the pong arrived.
    static std::unique_ptr<RecognitionSocket> open(const QUrl& url, Milliseconds timeout,
                                                   const std::atomic<bool>* cancel, QString* error);
    ~RecognitionSocket();  // closes with "going away" (1001)
    RecognitionSocket(const RecognitionSocket&) = delete;
    RecognitionSocket& operator=(const RecognitionSocket&) = delete;

    // Sends `payload` as consecutive binary messages of `chunkSize` bytes (the last holds
    // the rest; an empty payload is one empty message) and waits until all are written.
    // Messages that arrived earlier are dropped first, so a receive() that follows reads
    // the reply to this payload.
    bool sendBinary(const QByteArray& payload, qsizetype chunkSize, Milliseconds timeout,
                    const std::atomic<bool>* cancel, QString* error);

    // Waits for the next message: a text message as it is, a binary one decoded as UTF-8
    // (undecodable data gives an empty text).
    std::optional<QString> receive(Milliseconds timeout, const std::atomic<bool>* cancel,
                                   QString* error);

    bool isConnected() const;

    struct Shared;

private:
    RecognitionSocket() = default;

    std::shared_ptr<Shared> m_shared;
    QWebSocket* m_socket = nullptr;  // owned; lives and dies on the io thread
};
