#include "network/wendrel_share_service.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "network/advertised_service_profile.h"
#include "network/connection_slots.h"
#include "network/deadline_queue.h"
#include "network/frame_queue.h"
#include "network/listening_socket.h"
#include "network/permission_probe.h"
#include "network/socket_events.h"
#include "network/wendrel_frame_reader.h"
#include "platform/clock.h"
#include "platform/computer_name_source.h"
#include "platform/console.h"
#include "platform/free_memory.h"
#include "platform/hand_off_task.h"
#include "platform/local_host.h"
#include "platform/serial_queue.h"
#include "platform/service_advertiser.h"
#include "platform/service_browser.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"

namespace {

constexpr int kListenBacklog = 1024;

// How long a connection closed after an error frame may take to deliver it.
constexpr auto kClosingFlushTime = std::chrono::seconds(5);

// The replies to one read wait for its end, so that they leave together, while they stay
// below this much.
constexpr qint64 kHeldReplyBytes = 64 * 1024;

// A connection whose buffer held this much gives the freed memory back to the system when
// it goes; below it the allocator keeps it for reuse.
constexpr qsizetype kLargeBuffer = 1024 * 1024;

QString peerText(const QHostAddress& address) {
    return ConnectionSlots::peerText(address);
}

// A connection's key in the epoll set and among the deadlines, and the key it has while it
// is closing.
quint64 connectionKey(quint64 id) {
    return id * 2;
}
quint64 closingKey(quint64 id) {
    return id * 2 + 1;
}
bool isClosingKey(quint64 key) {
    return key % 2 == 1;
}

}  // namespace

class WendrelShareService::Link : public QObject {
public:
    // Made on the queue's thread, which it lives on; `owner` outlives it.
    Link(WendrelShareService& owner, QString broadcastLabel)
        : m_owner(owner),
          m_limits(owner.m_deps.limits),
          m_events(this, [this](quint64 key, quint32 events) { onEvents(key, events); }),
          m_deadlines(owner.m_clock, this, [this](quint64 key) { deadlinePassed(key); }),
          m_listener(QStringLiteral("Wendrel"), QStringLiteral("wendrelListenerPaused"),
                     owner.m_clock, this,
                     {[this](int fd, const QHostAddress& peer) { takeConnection(fd, peer); },
                      [this](const QString& error) {
                          toOwner([generation = m_generation, error](WendrelShareService& owner) {
                              owner.takeListenerFailure(generation, error);
                          });
                      }}),
          m_slots(m_limits.maxConnections),
          m_broadcastLabel(std::move(broadcastLabel)) {}
    ~Link() override { stop(); }

    std::function<void(const WendrelOpusPacket&)> onOpusPacket;

    // Listens on `address` and `port`; the bound port, or none with `error` set.
    std::optional<quint16> start(const QHostAddress& address, quint16 port, quint64 generation,
                                 const QString& broadcastLabel, QString& error);
    // Closes the listener and every connection; each close is told to the owner.
    void stop();
    void setChannels(QList<WendrelChannelDTO> channels);
    std::optional<QUuid> selectedChannel(WendrelConnectionId id) const;
    QList<WendrelConnectionId> connectionIds() const;
    qsizetype bufferedBytes() const { return m_bufferedBytes; }

private:
    // What waits to be written to a socket, oldest first, the first from `sentOfFirst` on.
    struct Outgoing : FrameQueue {
        qint64 bytes = 0;
    };
    struct Connection {
        WendrelConnectionId id = 0;
        int fd = -1;
        QHostAddress peer;
        WendrelFrameReader reader;
        std::optional<QUuid> selectedChannel;
        // Since when the frame at the front of the buffer has been coming: from acceptance
        // for the first frame, else from the read that began it; none between frames.
        std::optional<Clock::Duration> frameSince;
        // What the buffer counts against the budget.
        qsizetype charge = 0;
        // The replies the system has not taken yet; their bytes count into m_unsentTotal.
        Outgoing unsent;
        // EPOLLOUT is registered: replies wait for room.
        bool watchingRoom = false;
        bool completedFrame = false;
        // A send to it failed (the plug-in reset or closed its end): nothing more is written
        // to it, and what the plug-in sent before is still read and handled, to the end of its
        // stream, where the connection closes.
        bool gone = false;
    };
    // A connection closed after an error frame: it goes once the frame is delivered, or at
    // kClosingFlushTime.
    struct Closing {
        int fd = -1;
        Outgoing unsent;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    void takeConnection(int fd, const QHostAddress& peer);
    void onEvents(quint64 key, quint32 events);
    void handleReadable(const ConnectionPtr& connection);
    // Hands `outgoing` to the system as far as it takes it, up to FrameQueue::kFramesPerWrite
    // frames a call; false with errno set when the connection is broken.
    static bool writeOut(int fd, Outgoing& outgoing);
    // Writes what waits for the connection and watches for room when some is left; false
    // once the connection was closed on the way.
    bool writeTo(const ConnectionPtr& connection);
    // A send to the connection failed: its replies are let go and it is read on (see
    // Connection::gone); false once it was closed on the way.
    bool goes(const ConnectionPtr& connection);
    // Writes the connection's replies unless it waits for room, then holds the bounds of
    // unsent replies; false once the connection was closed on the way.
    bool sendReplies(const ConnectionPtr& connection);
    void writeClosing(quint64 key);
    // Runs the frame reader over what the connection has received and counts the frames
    // handled in `frames`; false once the connection was closed on the way.
    bool processReceiveBuffer(const ConnectionPtr& connection, int& frames);
    // Charges the connection's buffer against the budget as `bytes`; while all buffers are
    // past it, the connection holding the most is closed. False when that was this one.
    bool chargeBuffer(const ConnectionPtr& connection, qsizetype bytes);
    // Keeps the frame deadline in step with frameSince.
    void armDeadline(const ConnectionPtr& connection);
    void deadlinePassed(quint64 key);
    void dispatchFrame(const ConnectionPtr& connection, std::uint8_t typeByte,
                       QByteArrayView payload);
    void handleHello(const ConnectionPtr& connection, QByteArrayView payload);
    void handleSelectChannel(const ConnectionPtr& connection, QByteArrayView payload);
    void handleOpusFrame(const ConnectionPtr& connection, QByteArrayView payload);
    void sendFrame(const ConnectionPtr& connection, WendrelFrameType type, QByteArrayView payload);
    void sendError(const ConnectionPtr& connection, const WendrelErrorMessage& error);
    void sendChannelListToAll();
    // While the replies waiting for all connections are past their limit, the connection
    // holding the most is closed. False when that was this one.
    bool countUnsent(const ConnectionPtr& connection);
    // Removes the connection, cancels its socket and tells the owner. With `flushFirst` the
    // socket first delivers what was already written (a closing error frame).
    void closeConnection(WendrelConnectionId id, bool flushFirst = false);
    bool isOpen(const ConnectionPtr& connection) const;
    void publishConnectionCount();
    // Runs `task` on the owner's (main) thread. The owner deletes this link on the queue
    // before it goes, so it is alive when the task is posted; Qt drops the task if the owner
    // is gone when it would run.
    void toOwner(std::function<void(WendrelShareService&)> task);

    WendrelShareService& m_owner;
    quint64 m_generation = 0;
    std::map<WendrelConnectionId, ConnectionPtr> m_connections;
    const Limits m_limits;
    SocketEvents m_events;
    DeadlineQueue m_deadlines;
    ListeningSocket m_listener;
    ConnectionSlots m_slots;
    // Connections closed after an error frame, delivering it before they go: by key.
    std::map<quint64, Closing> m_closing;
    // The sum of every connection's charge.
    qsizetype m_bufferedBytes = 0;
    // The sum of every connection's unsent.
    qint64 m_unsentTotal = 0;
    WendrelConnectionId m_nextConnectionId = 1;
    // The connection whose read is being handled: its replies wait for the read's end.
    WendrelConnectionId m_readingFrom = 0;
    QString m_broadcastLabel;
    QList<WendrelChannelDTO> m_channels;
    // m_channels as the channel list's payload, encoded once per change: every hello is
    // answered with it, and a plug-in may send hellos without end.
    QByteArray m_channelListJson = WendrelChannelList{}.toJson();
};

std::optional<quint16> WendrelShareService::Link::start(const QHostAddress& address, quint16 port,
                                                        quint64 generation,
                                                        const QString& broadcastLabel,
                                                        QString& error) {
    stop();
    m_generation = generation;
    m_broadcastLabel = broadcastLabel;
    const std::optional<QString> failed = m_listener.listen(address, port, kListenBacklog);
    if (failed) {
        error = *failed;
        return std::nullopt;
    }
    return m_listener.port();
}

void WendrelShareService::Link::stop() {
    m_listener.close();
    // Each connection's close reaches the owner later, like a cancelled connection's report.
    const auto connections = std::exchange(m_connections, {});
    m_slots.clear();
    m_deadlines.clear();
    m_unsentTotal = 0;
    const bool hadLargeBuffers = m_bufferedBytes >= kLargeBuffer;
    m_bufferedBytes = 0;
    for (const auto& [id, connection] : connections) {
        ::close(std::exchange(connection->fd, -1));
        connection->unsent = {};
        toOwner([id = id](WendrelShareService& owner) { owner.takeConnectionClosed(id); });
    }
    for (const auto& [key, closing] : std::exchange(m_closing, {}))
        ::close(closing.fd);
    if (hadLargeBuffers) {
        // The buffers go with the last reference to each connection.
        for (const auto& [id, connection] : connections)
            connection->reader = WendrelFrameReader();
        returnFreeMemoryToSystem();
    }
}

void WendrelShareService::Link::setChannels(QList<WendrelChannelDTO> channels) {
    m_channels = std::move(channels);
    m_channelListJson = WendrelChannelList{m_channels}.toJson();
    for (const auto& [id, connection] : m_connections) {
        if (!connection->selectedChannel)
            continue;
        const QString selected = uuidString(*connection->selectedChannel);
        const bool stillOffered =
            std::any_of(m_channels.cbegin(), m_channels.cend(), [&](const WendrelChannelDTO& dto) {
                return dto.id.compare(selected, Qt::CaseInsensitive) == 0;
            });
        if (!stillOffered)
            connection->selectedChannel.reset();
    }
    sendChannelListToAll();
}

std::optional<QUuid> WendrelShareService::Link::selectedChannel(WendrelConnectionId id) const {
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return std::nullopt;
    return it->second->selectedChannel;
}

QList<WendrelConnectionId> WendrelShareService::Link::connectionIds() const {
    QList<WendrelConnectionId> ids;
    for (const auto& [id, connection] : m_connections)
        ids.append(id);
    return ids;
}

void WendrelShareService::Link::takeConnection(int fd, const QHostAddress& peer) {
    const ConnectionSlots::Decision decision = m_slots.decide();
    if (decision.refused) {
        Console::peerLine(QStringLiteral("wendrelRefused"),
                          QStringLiteral("⚠️ Wendrel connection from %1 refused: all %2 "
                                         "plug-in slots are held, each address holding one")
                              .arg(peerText(peer))
                              .arg(m_slots.total()));
        ::close(fd);
        return;
    }
    if (decision.evict) {
        const auto victim = m_connections.find(*decision.evict);
        if (victim != m_connections.end())
            Console::peerLine(QStringLiteral("wendrelEvicted"),
                              QStringLiteral("⚠️ Wendrel connection from %1 closed to make "
                                             "room: its address held the most slots and it "
                                             "had been idle longest")
                                  .arg(peerText(victim->second->peer)));
        closeConnection(*decision.evict);
    }
    auto connection = std::make_shared<Connection>();
    connection->id = m_nextConnectionId++;
    if (!m_events.add(fd, connectionKey(connection->id), EPOLLIN)) {
        ::close(fd);
        return;
    }
    connection->fd = fd;
    connection->peer = peer;
    connection->frameSince = m_owner.m_clock.uptime();
    const WendrelConnectionId id = connection->id;
    m_connections.emplace(id, connection);
    m_slots.add(id, peer, m_owner.m_clock.uptime());
    armDeadline(connection);
    publishConnectionCount();
}

void WendrelShareService::Link::onEvents(quint64 key, quint32 events) {
    if (isClosingKey(key)) {
        writeClosing(key);
        return;
    }
    const auto it = m_connections.find(key / 2);
    if (it == m_connections.end())
        return;
    const ConnectionPtr connection = it->second;
    if ((events & EPOLLOUT) && !writeTo(connection))
        return;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP))
        handleReadable(connection);
}

void WendrelShareService::Link::handleReadable(const ConnectionPtr& connection) {
    const WendrelConnectionId id = connection->id;
    // One chunk per wake-up: a plug-in that sends without pause waits for the others
    // between rounds, and what it piles up here stays within a chunk and a frame.
    char chunk[kReadChunkBytes];
    {
        ssize_t n = -1;
        do {
            n = ::recv(connection->fd, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        const bool empty = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (empty && !connection->gone)
            return;
        if (n <= 0) {
            // The end of the plug-in's stream, or a broken connection (the system hands out
            // what arrived before the error), or one whose send failed and that has nothing
            // more: the frames that came before have been handled.
            if (n < 0 && !empty && errno != ECONNRESET && errno != EPIPE && errno != ETIMEDOUT)
                Console::peerLine(
                    QStringLiteral("wendrelReceiveError"),
                    QStringLiteral("❌ Wendrel receive error: ") + qt_error_string(errno));
            closeConnection(id);
            return;
        }
        m_slots.touch(id, m_owner.m_clock.uptime());
        WendrelFrameReader& reader = connection->reader;
        reader.append(QByteArrayView(chunk, n));
        // A frame's whole length is charged as soon as its header is in, before its memory
        // is taken.
        if (!chargeBuffer(connection, reader.neededBytes()))
            return;
        reader.reserveFront();
        int frames = 0;
        m_readingFrom = id;
        const bool open = processReceiveBuffer(connection, frames);
        m_readingFrom = 0;
        if (!open || (connection->unsent.bytes > 0 && !sendReplies(connection)))
            return;
        if (frames > 0) {
            connection->completedFrame = true;
            connection->frameSince.reset();
        }
        if (reader.pendingBytes() > 0 && !connection->frameSince)
            connection->frameSince = m_owner.m_clock.uptime();
        armDeadline(connection);
        const qsizetype held = reader.heldBytes();
        reader.releaseSpent();
        chargeBuffer(connection, reader.heldBytes());
        if (held >= kLargeBuffer && reader.heldBytes() < held)
            returnFreeMemoryToSystem();
    }
}

bool WendrelShareService::Link::chargeBuffer(const ConnectionPtr& connection, qsizetype bytes) {
    m_bufferedBytes += bytes - connection->charge;
    connection->charge = bytes;
    while (m_bufferedBytes > m_limits.bufferBudget && !m_connections.empty()) {
        // The connection holding the most; among equals, the one whose frame has been
        // coming longest.
        ConnectionPtr holder;
        for (const auto& [id, candidate] : m_connections) {
            if (!holder || candidate->charge > holder->charge ||
                (candidate->charge == holder->charge && candidate->frameSince &&
                 (!holder->frameSince || *candidate->frameSince < *holder->frameSince)))
                holder = candidate;
        }
        Console::peerLine(QStringLiteral("wendrelBufferBudget"),
                          QStringLiteral("⚠️ Wendrel connection from %1 closed: unfinished "
                                         "frames would hold more than %2 MiB")
                              .arg(peerText(holder->peer))
                              .arg(m_limits.bufferBudget / (1024 * 1024)));
        closeConnection(holder->id);
    }
    return isOpen(connection);
}

void WendrelShareService::Link::armDeadline(const ConnectionPtr& connection) {
    if (!connection->frameSince) {
        m_deadlines.cancel(connectionKey(connection->id));
        return;
    }
    m_deadlines.set(connectionKey(connection->id),
                    *connection->frameSince + m_limits.frameDeadline);
}

void WendrelShareService::Link::deadlinePassed(quint64 key) {
    if (isClosingKey(key)) {
        // An error frame the plug-in would not take: it goes without it.
        const auto closing = m_closing.find(key);
        if (closing != m_closing.end()) {
            ::close(closing->second.fd);
            m_closing.erase(closing);
        }
        return;
    }
    const auto it = m_connections.find(key / 2);
    if (it == m_connections.end())
        return;
    const ConnectionPtr connection = it->second;
    Console::peerLine(
        QStringLiteral("wendrelFrameDeadline"),
        (connection->completedFrame
             ? QStringLiteral("⚠️ Wendrel connection from %1 closed: a frame stayed unfinished "
                              "for %2 s")
             : QStringLiteral("⚠️ Wendrel connection from %1 closed: no complete frame within "
                              "%2 s of connecting"))
            .arg(peerText(connection->peer))
            .arg(m_limits.frameDeadline.count()));
    closeConnection(connection->id);
}

bool WendrelShareService::Link::processReceiveBuffer(const ConnectionPtr& connection, int& frames) {
    for (;;) {
        const WendrelFrameReader::Result result = connection->reader.next();
        switch (result.status) {
            case WendrelFrameReader::Status::needMore:
                return true;
            case WendrelFrameReader::Status::badLength:
                sendError(connection, WendrelErrorMessage::badLength());
                closeConnection(connection->id, true);
                return false;
            case WendrelFrameReader::Status::frame:
                ++frames;
                dispatchFrame(connection, result.frame.typeByte, result.frame.payload);
                if (!isOpen(connection))
                    return false;
                break;
        }
    }
}

void WendrelShareService::Link::dispatchFrame(const ConnectionPtr& connection,
                                              std::uint8_t typeByte, QByteArrayView payload) {
    const auto type = wendrelFrameTypeFromByte(typeByte);
    if (!type) {
        sendError(connection, WendrelErrorMessage::unknownType(typeByte));
        return;
    }
    switch (*type) {
        case WendrelFrameType::hello:
            handleHello(connection, payload);
            return;
        case WendrelFrameType::selectChannel:
            handleSelectChannel(connection, payload);
            return;
        case WendrelFrameType::opus:
            handleOpusFrame(connection, payload);
            return;
        case WendrelFrameType::ping:
            sendFrame(connection, WendrelFrameType::pong, {});
            return;
        case WendrelFrameType::helloAck:
        case WendrelFrameType::channelList:
        case WendrelFrameType::selectAck:
        case WendrelFrameType::error:
        case WendrelFrameType::pong:
            return;
    }
}

void WendrelShareService::Link::handleHello(const ConnectionPtr& connection,
                                            QByteArrayView payload) {
    const auto hello = WendrelHello::fromJson(payload);
    if (!hello) {
        sendError(connection, WendrelErrorMessage::badHello());
        return;
    }
    if (hello->protocolVersion != kWendrelProtocolVersion) {
        sendError(connection, WendrelErrorMessage::versionMismatch());
        return;
    }
    sendFrame(connection, WendrelFrameType::helloAck,
              WendrelHelloAck{kWendrelProtocolVersion, m_broadcastLabel}.toJson());
    if (isOpen(connection))
        sendFrame(connection, WendrelFrameType::channelList, m_channelListJson);
}

void WendrelShareService::Link::handleSelectChannel(const ConnectionPtr& connection,
                                                    QByteArrayView payload) {
    const auto select = WendrelSelectChannel::fromJson(payload);
    if (!select) {
        sendError(connection, WendrelErrorMessage::badSelect());
        return;
    }
    if (!select->channelId || select->channelId->isEmpty()) {
        connection->selectedChannel.reset();
        sendFrame(connection, WendrelFrameType::selectAck, WendrelSelectAck{true, {}}.toJson());
        return;
    }
    const auto uuid = parseUuid(*select->channelId);
    const QString upper = uuid ? uuidString(*uuid) : QString();
    const bool offered =
        uuid &&
        std::any_of(m_channels.cbegin(), m_channels.cend(), [&](const WendrelChannelDTO& channel) {
            return channel.id.compare(upper, Qt::CaseInsensitive) == 0;
        });
    if (!offered) {
        sendFrame(connection, WendrelFrameType::selectAck,
                  WendrelSelectAck{false, select->channelId}.toJson());
        return;
    }
    connection->selectedChannel = *uuid;
    sendFrame(connection, WendrelFrameType::selectAck, WendrelSelectAck{true, upper}.toJson());
}

void WendrelShareService::Link::handleOpusFrame(const ConnectionPtr& connection,
                                                QByteArrayView payload) {
    const auto read = WendrelOpusHeader::read(payload);
    if (!read) {
        sendError(connection, WendrelErrorMessage::badOpus());
        return;
    }
    if (!onOpusPacket)
        return;
    WendrelOpusPacket packet;
    packet.sampleRate = read->header.sampleRate;
    packet.channels = read->header.channels;
    packet.frameSamples = read->header.frameSamples;
    packet.sequence = read->header.sequence;
    packet.opusData = read->opusData.toByteArray();
    packet.channelId = connection->selectedChannel;
    packet.connectionId = connection->id;
    // A copy: the receiver may remove or replace itself while it runs.
    const auto deliver = onOpusPacket;
    deliver(packet);
}

void WendrelShareService::Link::sendFrame(const ConnectionPtr& connection, WendrelFrameType type,
                                          QByteArrayView payload) {
    if (!isOpen(connection) || connection->gone)
        return;
    const QByteArray frame = writeWendrelFrame(type, payload);
    Outgoing& unsent = connection->unsent;
    unsent.frames.push_back(frame);
    unsent.bytes += frame.size();
    m_unsentTotal += frame.size();
    // Each write of a socket leaves at once as a packet of its own (the listener turns
    // Nagle's rule off): the replies to one read, a pong for each of many pings or a hello's
    // answer and channel list, go out together at its end.
    if (connection->id == m_readingFrom && unsent.bytes < kHeldReplyBytes)
        return;
    sendReplies(connection);
}

bool WendrelShareService::Link::sendReplies(const ConnectionPtr& connection) {
    // A connection waiting for room is written when the system says it has some.
    if (!connection->watchingRoom && !writeTo(connection))
        return false;
    if (connection->unsent.bytes > kMaxUnsentBytes) {
        Console::peerLine(
            QStringLiteral("wendrelUnread"),
            QStringLiteral("⚠️ Wendrel connection closed: the plug-in left more than "
                           "1 MiB unread"));
        closeConnection(connection->id);
        return false;
    }
    return countUnsent(connection);
}

bool WendrelShareService::Link::writeOut(int fd, Outgoing& outgoing) {
    while (!outgoing.frames.empty()) {
        const FrameQueue::Sent sent = outgoing.sendSome(fd);
        if (sent.taken < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        outgoing.bytes -= sent.taken;
        if (!sent.all)
            return true;  // the system has no more room now
    }
    return true;
}

bool WendrelShareService::Link::writeTo(const ConnectionPtr& connection) {
    if (connection->gone)
        return true;
    const qint64 before = connection->unsent.bytes;
    const bool alive = writeOut(connection->fd, connection->unsent);
    const int error = errno;
    m_unsentTotal -= before - connection->unsent.bytes;
    if (!alive) {
        if (error != ECONNRESET && error != EPIPE && error != ETIMEDOUT)
            Console::peerLine(QStringLiteral("wendrelSendError"),
                              QStringLiteral("❌ Wendrel send error: ") + qt_error_string(error));
        return goes(connection);
    }
    // Watched for room while replies wait, and only then.
    const bool waiting = connection->unsent.bytes > 0;
    if (waiting != connection->watchingRoom) {
        const quint32 events = EPOLLIN | (waiting ? quint32(EPOLLOUT) : 0u);
        if (!m_events.modify(connection->fd, connectionKey(connection->id), events)) {
            closeConnection(connection->id);
            return false;
        }
        connection->watchingRoom = waiting;
    }
    return true;
}

bool WendrelShareService::Link::goes(const ConnectionPtr& connection) {
    connection->gone = true;
    m_unsentTotal -= connection->unsent.bytes;
    connection->unsent = {};
    if (connection->watchingRoom) {
        if (!m_events.modify(connection->fd, connectionKey(connection->id), EPOLLIN)) {
            closeConnection(connection->id);
            return false;
        }
        connection->watchingRoom = false;
    }
    // A plug-in that reset or closed its end leaves its socket readable for good, and every
    // wake-up reads a chunk of the rest until its end. It is read once more now in any case,
    // so that one with nothing more to read closes without waiting for a wake-up.
    QMetaObject::invokeMethod(
        this,
        [this, connection] {
            if (isOpen(connection))
                handleReadable(connection);
        },
        Qt::QueuedConnection);
    return true;
}

void WendrelShareService::Link::writeClosing(quint64 key) {
    const auto it = m_closing.find(key);
    if (it == m_closing.end())
        return;
    Closing& closing = it->second;
    // Delivered (or undeliverable): the end of the stream follows what was written.
    if (!writeOut(closing.fd, closing.unsent) || closing.unsent.bytes == 0) {
        ::close(closing.fd);
        m_closing.erase(it);
        m_deadlines.cancel(key);
    }
}

bool WendrelShareService::Link::countUnsent(const ConnectionPtr& connection) {
    while (m_unsentTotal > m_limits.maxUnsentBytesTotal && !m_connections.empty()) {
        ConnectionPtr holder;
        for (const auto& [id, candidate] : m_connections) {
            if (!holder || candidate->unsent.bytes > holder->unsent.bytes)
                holder = candidate;
        }
        Console::peerLine(
            QStringLiteral("wendrelUnsentTotal"),
            QStringLiteral("⚠️ Wendrel connection from %1 closed: replies waiting "
                           "for all plug-ins would pass %2 MiB, and it held the "
                           "most (%3 bytes)")
                .arg(peerText(holder->peer))
                .arg(m_limits.maxUnsentBytesTotal / (1024 * 1024))
                .arg(holder->unsent.bytes));
        closeConnection(holder->id);
    }
    return isOpen(connection);
}

void WendrelShareService::Link::sendError(const ConnectionPtr& connection,
                                          const WendrelErrorMessage& error) {
    sendFrame(connection, WendrelFrameType::error, error.toJson());
}

void WendrelShareService::Link::sendChannelListToAll() {
    const QByteArray list = m_channelListJson;
    // Sending may close a connection that reads nothing; walk a copy.
    std::vector<ConnectionPtr> connections;
    for (const auto& [id, connection] : m_connections)
        connections.push_back(connection);
    for (const ConnectionPtr& connection : connections) {
        if (isOpen(connection))
            sendFrame(connection, WendrelFrameType::channelList, list);
    }
}

void WendrelShareService::Link::closeConnection(WendrelConnectionId id, bool flushFirst) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    const ConnectionPtr connection = it->second;
    m_connections.erase(it);
    m_slots.release(id);
    m_deadlines.cancel(connectionKey(id));
    m_bufferedBytes -= connection->charge;
    m_unsentTotal -= connection->unsent.bytes;
    const bool largeBuffer = connection->charge >= kLargeBuffer;
    connection->charge = 0;
    // Callers up the stack may still hold the connection; its memory goes now.
    connection->reader = WendrelFrameReader();
    if (largeBuffer)
        returnFreeMemoryToSystem();
    publishConnectionCount();
    const int fd = std::exchange(connection->fd, -1);
    Outgoing unsent = std::exchange(connection->unsent, {});
    if (flushFirst && unsent.bytes > 0) {
        // Deliver the error frame, then go; a plug-in that reads nothing cannot keep the
        // socket beyond the deadline. Nothing more is read from it.
        const quint64 key = closingKey(id);
        if (m_events.modify(fd, key, EPOLLOUT)) {
            m_closing.emplace(key, Closing{fd, std::move(unsent)});
            m_deadlines.set(key, m_owner.m_clock.uptime() + kClosingFlushTime);
        } else {
            ::close(fd);
        }
    } else {
        // Leaves the epoll set with its last descriptor; what the system holds for the
        // plug-in is still delivered.
        ::close(fd);
    }
    toOwner([id](WendrelShareService& owner) { owner.takeConnectionClosed(id); });
}

bool WendrelShareService::Link::isOpen(const ConnectionPtr& connection) const {
    const auto it = m_connections.find(connection->id);
    return it != m_connections.end() && it->second == connection;
}

void WendrelShareService::Link::publishConnectionCount() {
    toOwner([generation = m_generation, count = int(m_connections.size())](
                WendrelShareService& owner) { owner.takeConnectionCount(generation, count); });
}

void WendrelShareService::Link::toOwner(std::function<void(WendrelShareService&)> task) {
    WendrelShareService* owner = &m_owner;
    QMetaObject::invokeMethod(owner, HandOffTask([owner, task = std::move(task)] { task(*owner); }),
                              Qt::QueuedConnection);
}

WendrelShareService::WendrelShareService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_deps(std::move(dependencies)),
      m_clock(m_deps.clock ? *m_deps.clock : Clock::system()),
      m_queue(std::make_unique<SerialQueue>(AdvertisedServiceProfile::wendrel().queueLabel)) {
    if (!m_deps.settings || !m_deps.advertiser || !m_deps.browser)
        qFatal("WendrelShareService needs a settings store, an advertiser and a browser");
    if (!m_deps.computerNames)
        m_deps.computerNames = &ComputerNameSource::system();
    m_broadcastLabel = localComputerName(*m_deps.computerNames);
    m_queue->sync([this] { m_link = new Link(*this, m_broadcastLabel); });
    m_permissionProbe = std::make_unique<PermissionProbe>(
        AdvertisedServiceProfile::wendrel(), *m_deps.browser, m_clock, m_queue->context());
}

WendrelShareService::~WendrelShareService() {
    // No callback may reach the owner while it takes this object down.
    onConnectionClosed = nullptr;
    stop();
    m_queue->sync([link = m_link] { delete link; });
    m_link = nullptr;
    m_permissionProbe.reset();
}

void WendrelShareService::setOnOpusPacket(std::function<void(const WendrelOpusPacket&)> receiver) {
    m_queue->sync([this, &receiver] { m_link->onOpusPacket = std::move(receiver); });
}

void WendrelShareService::applySettings() {
    const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::wendrel();
    const auto settings =
        AdvertisedServiceSettings::read(profile, *m_deps.settings, *m_deps.computerNames);
    if (!settings.enabled) {
        stop();
        return;
    }
    if (settings.isServedBy(m_listenerHeld, m_activePort, m_activeBonjourName))
        return;
    stopListener();
    m_broadcastLabel = settings.broadcastName;
    startListener(settings.port, settings.broadcastName);
    m_activePort = settings.port;
    m_activeBonjourName = settings.broadcastName;
    if (channelSnapshotProvider)
        updateChannels(channelSnapshotProvider());
}

void WendrelShareService::stop() {
    m_permissionProbe->stop();
    stopListener();
    m_activePort.reset();
    m_activeBonjourName.reset();
    setListening(false);
}

void WendrelShareService::startListener(quint16 port, const QString& name) {
    m_permissionProbe->start();
    std::optional<quint16> bound;
    QString error;
    m_queue->sync([&] {
        bound = m_link->start(m_deps.listenAddress, m_deps.anyFreePort ? quint16(0) : port,
                              m_generation, m_broadcastLabel, error);
    });
    if (!bound) {
        Console::line(QStringLiteral("❌ Wendrel listener start failed: ") + error);
        setListening(false);
        return;
    }
    m_listenerHeld = true;
    m_listeningPort = bound;
    m_advertisement =
        m_deps.advertiser->advertise(name, AdvertisedServiceProfile::wendrel().serviceType, *bound,
                                     this, [](const ServiceAdvertisementReport&) {});
    setListening(true);
}

void WendrelShareService::stopListener() {
    m_advertisement.reset();
    m_listenerHeld = false;
    m_listeningPort.reset();
    // What the stopped listener's connections still report changes no property.
    ++m_generation;
    publishConnectionCount(0);
    m_queue->sync([link = m_link] { link->stop(); });
}

void WendrelShareService::updateChannels(const QList<Channel>& channels) {
    QList<WendrelChannelDTO> offered;
    for (const Channel& channel : channels) {
        if (channel.wendrelEnabled.value_or(false))
            offered.append(channelDTO(channel));
    }
    m_latestChannels = offered;
    // The queue gets its own copy; the main thread never changes it.
    m_queue->async([link = m_link, offered = std::move(offered)]() mutable {
        link->setChannels(std::move(offered));
    });
}

WendrelChannelDTO WendrelShareService::channelDTO(const Channel& channel) {
    WendrelChannelDTO dto;
    dto.id = uuidString(channel.id);
    dto.name = channel.name;
    dto.abbreviation = channel.abbreviation;
    // A non-finite component would be written as null and make the whole list unreadable,
    // so it counts as absent.
    const RgbaColor color = channel.finiteDisplayColor();
    dto.colorR = color.red;
    dto.colorG = color.green;
    dto.colorB = color.blue;
    return dto;
}

std::optional<QUuid> WendrelShareService::selectedChannel(WendrelConnectionId connectionId) const {
    std::optional<QUuid> selected;
    m_queue->sync([&] { selected = m_link->selectedChannel(connectionId); });
    return selected;
}

QList<WendrelConnectionId> WendrelShareService::connectionIds() const {
    QList<WendrelConnectionId> ids;
    m_queue->sync([&] { ids = m_link->connectionIds(); });
    return ids;
}

qsizetype WendrelShareService::bufferedBytes() const {
    qsizetype bytes = 0;
    m_queue->sync([&] { bytes = m_link->bufferedBytes(); });
    return bytes;
}

void WendrelShareService::setListening(bool listening) {
    if (m_isListening == listening)
        return;
    m_isListening = listening;
    emit isListeningChanged();
}

void WendrelShareService::publishConnectionCount(int count) {
    if (count == m_connectedClientCount)
        return;
    m_connectedClientCount = count;
    emit connectedClientCountChanged();
}

void WendrelShareService::takeConnectionCount(quint64 generation, int count) {
    if (generation == m_generation && m_listenerHeld)
        publishConnectionCount(count);
}

void WendrelShareService::takeListenerFailure(quint64 generation, const QString& error) {
    if (generation != m_generation || !m_listenerHeld)
        return;
    Console::peerLine(QStringLiteral("wendrelListenerFailed"),
                      QStringLiteral("❌ Wendrel listener failed: ") + error);
    m_listeningPort.reset();
    setListening(false);
}

void WendrelShareService::takeConnectionClosed(WendrelConnectionId id) {
    if (onConnectionClosed) {
        const auto tell = onConnectionClosed;
        tell(id);
    }
}
