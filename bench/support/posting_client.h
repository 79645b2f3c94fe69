#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <memory>

class LANFrameReader;
class QTcpSocket;
class SerialQueue;

// A LAN client on the clients' queue: sends posts, reads every frame and notes when a frame
// carries the text it waits for. The socket lives and works on `queue` alone; the calls below
// may come from any thread. Arrival times are std::chrono::steady_clock nanoseconds.
class PostingClient {
public:
    PostingClient(SerialQueue& queue, quint16 port);
    ~PostingClient();
    PostingClient(const PostingClient&) = delete;
    PostingClient& operator=(const PostingClient&) = delete;

    // Any thread: sends one post, from "Floor" unless another sender is named.
    void post(const QString& groupId, const QString& text,
              const QString& senderName = QStringLiteral("Floor"));
    // Any thread: sends the posts as one write.
    void post(const QString& groupId, const QStringList& texts);
    // Any thread: from now on, the arrival of a frame holding `marker` is noted.
    void await(const QByteArray& marker);
    qint64 arrivedNs() const { return m_arrivedNs.load(std::memory_order_acquire); }
    int frames() const { return m_frames.load(std::memory_order_acquire); }

private:
    static QByteArray postFrame(const QString& groupId, const QString& text,
                                const QString& senderName = QStringLiteral("Floor"));
    void read();

    SerialQueue& m_queue;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<LANFrameReader> m_reader;
    QByteArray m_marker;
    std::atomic<qint64> m_arrivedNs{0};
    std::atomic<int> m_frames{0};
};
