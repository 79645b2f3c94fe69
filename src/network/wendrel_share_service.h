#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "model/channel.h"
#include "network/connection_slots.h"
#include "network/wendrel_messages.h"
#include "network/wendrel_opus_packet.h"

class Clock;
class ComputerNameSource;
class ServiceAdvertiser;
class ServiceBrowser;
class PermissionProbe;
class SerialQueue;
class ServiceDiscoveryHandle;
class SettingsStore;

// What a crowd of plug-ins may hold; tests make them small.
struct WendrelLinkLimits {
    int maxConnections = ConnectionSlots::forThisMachine();
    std::chrono::seconds frameDeadline{10};
    // Unfinished frames of all connections together.
    qsizetype bufferBudget = 32 * 1024 * 1024;
    // Replies not yet taken by the plug-ins, all connections together.
    qint64 maxUnsentBytesTotal = 128 * 1024 * 1024;
};

// The host's end of the plug-in link: a TCP listener, advertised as "_mlwendrel._tcp", that
// offers the plug-in the channels marked for plug-in audio, remembers which one each
// connection selected and hands every Opus packet, tagged with that channel, to
// onOpusPacket. Off unless "Murmelot.wendrel.enabled" holds a Boolean true.
//
// Limits against a hostile or broken plug-in: Limits::maxConnections connections, handed out
// by ConnectionSlots (when all are held, a newcomer takes the slot of the longest-idle
// connection of the address holding the most). A connection must complete its first frame
// within Limits::frameDeadline of connecting, and every later frame within it of its first
// byte. A connection is read in chunks of at most 64 KiB and holds at most one frame (8 MiB)
// plus a chunk; all connections' buffers together stay within Limits::bufferBudget: when a
// frame would take them past it, the connection holding the most is closed, whichever
// connection the bytes came from. A closed connection's buffer is given back at once. A
// connection whose unsent replies exceed kMaxUnsentBytes is closed; when the unsent replies
// of all connections together would pass Limits::maxUnsentBytesTotal, the connection holding
// the most is closed, whichever connection the reply was for. Each of these writes a console
// line. A closed connection ends normally (what the system holds is still delivered); after
// a frame of a bad length the error frame goes first, within 5 s. Running out of
// descriptors pauses the listener (see ListeningSocket).
//
// A plug-in that resets or hangs up has every whole frame it sent before handled, in order,
// before its connection closes: the system hands out what arrived before the connection's
// end, and once a reply to it fails nothing more is written to it while the rest is read, a
// chunk per wake-up as from any plug-in. An unfinished frame at its end is not handled.
//
// The connections are plain non-blocking sockets in one epoll set, with their deadlines in
// one ordered structure served by one timer: taking a connection on, closing it and moving
// its deadline cost O(log n) in the connections held. Every write leaves at once; the replies
// to one read (a hello's answer and channel list, a pong for each of many pings) are handed
// to the system together, in one call.
//
// Thread rules: a main-thread QObject whose network work runs on its serial queue
// "com.murmelot.wendrel.share" (a SerialQueue: one thread with a Qt event loop, which hosts
// the listener and the connections). Every frame is read, cut and handled there, in arrival
// order per connection, and onOpusPacket runs there synchronously inside frame handling, so
// a plug-in's packet rate costs the main thread nothing. The settings, the advertisement,
// the probe, the published properties, onConnectionClosed and channelSnapshotProvider stay
// on the main thread; the queue hands connection counts, closes and listener failures to
// the main thread as queued tasks, and the main thread hands the queue an immutable copy of
// the offered channels. Reports from a listener that has since been stopped change no
// property. The callbacks may be installed and removed between calls; onConnectionClosed
// may be called more than once for one connection.
class WendrelShareService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(
        int connectedClientCount READ connectedClientCount NOTIFY connectedClientCountChanged)

public:
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;
    static constexpr qint64 kReadChunkBytes = 65536;

    using Limits = WendrelLinkLimits;

    struct Dependencies {
        SettingsStore* settings = nullptr;                  // required
        ServiceAdvertiser* advertiser = nullptr;            // required
        ServiceBrowser* browser = nullptr;                  // required, for the permission probe
        const ComputerNameSource* computerNames = nullptr;  // the system's when absent
        Clock* clock = nullptr;                             // Clock::system() when absent
        // All interfaces in the application; tests pass 127.0.0.1.
        QHostAddress listenAddress = QHostAddress::Any;
        Limits limits = {};
        // Tests: listen on a port the system picks rather than the stored one, so that no
        // port has to stay free between choosing and binding it; listeningPort() tells which.
        // The stored port still decides when the listener restarts.
        bool anyFreePort = false;
    };

    explicit WendrelShareService(Dependencies dependencies, QObject* parent = nullptr);
    ~WendrelShareService() override;

    // Told on the main thread after a connection has been closed, with its identity.
    std::function<void(WendrelConnectionId)> onConnectionClosed;
    // The current channel list, read on the main thread after every (re)start of the
    // listener.
    std::function<QList<Channel>()> channelSnapshotProvider;

    // Installs (or, with an empty function, removes) the receiver of every accepted Opus
    // frame; a packet without a channel is passed on too. The receiver runs on queue().
    // Returns once the queue uses the new receiver: after removal no packet reaches the old
    // one. Install it before applySettings() so that no frame goes by unseen.
    void setOnOpusPacket(std::function<void(const WendrelOpusPacket&)> receiver);

    // The queue the connections are served on and onOpusPacket runs on; the owner runs the
    // packet receiver's other work there (forgetting a closed connection's decoder, emptying
    // the decoders), so it never overlaps a packet.
    SerialQueue& queue() const { return *m_queue; }

    // Reads the three settings and starts, restarts or stops the listener. Unchanged
    // settings while a listener is held change nothing.
    void applySettings();
    // Stops the probe, the listener and every connection. The label and the channel list
    // stay. The connection count is 0 at once; returns once the queue has closed every
    // connection, so no packet is handed on after it.
    void stop();
    // Rebuilds the offered channels from the store's full list and sends them to every
    // connection; a selection of a channel no longer offered is dropped.
    void updateChannels(const QList<Channel>& channels);

    bool isListening() const { return m_isListening; }
    int connectedClientCount() const { return m_connectedClientCount; }
    QString broadcastLabel() const { return m_broadcastLabel; }
    QList<WendrelChannelDTO> latestChannels() const { return m_latestChannels; }
    // The stored port the listener was last started for.
    std::optional<quint16> activePort() const { return m_activePort; }
    // The port the listener is bound to; none while not listening.
    std::optional<quint16> listeningPort() const { return m_listeningPort; }
    std::optional<QString> activeBonjourName() const { return m_activeBonjourName; }
    // The selection of an open connection; none for no channel or an unknown connection.
    // Asks the queue and waits for its answer.
    std::optional<QUuid> selectedChannel(WendrelConnectionId connectionId) const;
    // The identities of the open connections, oldest first. Asks the queue and waits for its
    // answer.
    QList<WendrelConnectionId> connectionIds() const;
    // What the open connections' buffers count against the budget together. Asks the queue
    // and waits for its answer.
    qsizetype bufferedBytes() const;

    // The colour components a channel is offered with: its custom components when all three
    // are present and finite, else its standard colour.
    static WendrelChannelDTO channelDTO(const Channel& channel);

signals:
    void isListeningChanged();
    void connectedClientCountChanged();

private:
    // The queue's side: the listener, the connections and their frame handling.
    class Link;

    void startListener(quint16 port, const QString& name);
    void stopListener();
    void setListening(bool listening);
    void publishConnectionCount(int count);
    // From the queue: reports of the listener started as `generation`.
    void takeConnectionCount(quint64 generation, int count);
    void takeListenerFailure(quint64 generation, const QString& error);
    void takeConnectionClosed(WendrelConnectionId id);

    Dependencies m_deps;
    Clock& m_clock;
    std::unique_ptr<ServiceDiscoveryHandle> m_advertisement;
    // Serves the listener and the connections and delivers the probe's browse reports.
    std::unique_ptr<SerialQueue> m_queue;
    // Made, used and deleted on m_queue only; main-thread code reaches it through queue
    // tasks.
    Link* m_link = nullptr;
    std::unique_ptr<PermissionProbe> m_permissionProbe;
    // Counts listener starts; a report tagged with an older one is stale.
    quint64 m_generation = 0;
    bool m_listenerHeld = false;
    std::optional<quint16> m_listeningPort;
    std::optional<quint16> m_activePort;
    std::optional<QString> m_activeBonjourName;
    QString m_broadcastLabel;
    QList<WendrelChannelDTO> m_latestChannels;
    bool m_isListening = false;
    int m_connectedClientCount = 0;
};
