/*
 * Posts texts to the LAN service and timestamps the first frame that carries an awaited marker.
 * Callers encode frames on their own thread and hand the bytes to the queue; the reader, the
 * socket and the marker are touched only there. Results come back through two atomics, with a
 * wake-up for a main thread waiting in waitForEvents().
 */
#include "posting_client.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <chrono>

#include "event_wait.h"
#include "network/lan_client_command.h"
#include "network/lan_frame_reader.h"
#include "network/lan_shared_snapshot.h"
#include "platform/serial_queue.h"

PostingClient::PostingClient(SerialQueue& queue, quint16 port) : m_queue(queue) {
    // Running this on the queue gives the socket that thread's affinity, so readyRead is handled
    // there too. The constructor returns without waiting for the connection.
    m_queue.sync([&] {
        m_reader = std::make_unique<LANFrameReader>(LANSharedSnapshot::kMaxBodyLength);
        m_socket = new QTcpSocket();
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { read(); });
        m_socket->connectToHost(QHostAddress::LocalHost, port);
    });
}

PostingClient::~PostingClient() {
    m_queue.sync([&] { delete m_socket; });
}

QByteArray PostingClient::postFrame(const QString& groupId, const QString& text,
                                    const QString& senderName) {
    LANClientCommand command;
    command.kind = LANClientCommand::kPostText;
    command.groupId = groupId;
    command.text = text;
    command.senderName = senderName;
    return lanFrame(command.encode());
}

void PostingClient::post(const QString& groupId, const QString& text, const QString& senderName) {
    const QByteArray bytes = postFrame(groupId, text, senderName);
    m_queue.async([this, bytes] { m_socket->write(bytes); });
}

void PostingClient::post(const QString& groupId, const QStringList& texts) {
    QByteArray bytes;
    for (const QString& text : texts)
        bytes += postFrame(groupId, text);
    m_queue.async([this, bytes] { m_socket->write(bytes); });
}

// Call this before the post whose echo is timed, or the frame may pass unnoticed. Setting the
// marker and clearing the old time on the queue keeps read() from running between the two.
void PostingClient::await(const QByteArray& marker) {
    m_queue.sync([&] {
        m_marker = marker;
        m_arrivedNs.store(0);
    });
}

void PostingClient::read() {
    m_reader->readFrom(*m_socket, [this](QByteArray body) {
        // The emptiness test matters because every body contains an empty marker. Clearing the
        // marker after a hit keeps the first arrival time when later frames carry the same text.
        if (!m_marker.isEmpty() && body.contains(m_marker)) {
            m_marker.clear();
            m_arrivedNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count(),
                              std::memory_order_release);
        }
        // The count rises and the main thread is woken only after the arrival time is stored, so a
        // condition checked on that wake-up sees it.
        m_frames.fetch_add(1, std::memory_order_release);
        wakeMainThread();
    });
}
