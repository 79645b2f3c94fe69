#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "model/channel.h"
#include "network/wendrel_frame_reader.h"
#include "network/wendrel_messages.h"
#include "network/wendrel_opus_packet.h"

class Clock;
class ComputerNameSource;
class QTcpServer;
class QTcpSocket;
class ServiceAdvertiser;
class ServiceBrowser;
class PermissionProbe;
class SerialQueue;
class ServiceDiscoveryHandle;
class SettingsStore;

// The host's end of the plug-in link: a TCP listener, advertised as "_mlwendrel._tcp", that
// offers the plug-in the channels marked for plug-in audio, remembers which one each
// connection selected and hands every Opus packet, tagged with that channel, to
// onOpusPacket. Off unless "Murmelot.wendrel.enabled" holds a Boolean true.
//
// Limits against a hostile or broken plug-in: at most kMaxConnections connections (more are
// closed at once), a connection whose unsent replies exceed kMaxUnsentBytes is closed, a
// connection is read in chunks of at most 64 KiB and holds at most one frame (8 MiB) plus a
// chunk.
//
// Thread rules: a main-thread QObject. The listener and the connections live on the main
// thread, so every frame is handled there, in arrival order, and onOpusPacket runs
// synchronously inside frame handling. The callbacks may be installed and removed between
// calls; onConnectionClosed may be called more than once for one connection.
class WendrelShareService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(
        int connectedClientCount READ connectedClientCount NOTIFY connectedClientCountChanged)

public:
    static constexpr int kMaxConnections = 64;
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;
    static constexpr qint64 kReadChunkBytes = 65536;

    struct Dependencies {
        SettingsStore* settings = nullptr;                  // required
        ServiceAdvertiser* advertiser = nullptr;            // required
        ServiceBrowser* browser = nullptr;                  // required, for the permission probe
        const ComputerNameSource* computerNames = nullptr;  // the system's when absent
        Clock* clock = nullptr;                             // Clock::system() when absent
        // All interfaces in the application; tests pass 127.0.0.1.
        QHostAddress listenAddress = QHostAddress::Any;
    };

    explicit WendrelShareService(Dependencies dependencies, QObject* parent = nullptr);
    ~WendrelShareService() override;

    // Told after a connection has been closed, with its identity.
    std::function<void(WendrelConnectionId)> onConnectionClosed;
    // The current channel list, read after every (re)start of the listener.
    std::function<QList<Channel>()> channelSnapshotProvider;
    // Every accepted Opus frame; a packet without a channel is passed on too.
    std::function<void(const WendrelOpusPacket&)> onOpusPacket;

    // Reads the three settings and starts, restarts or stops the listener. Unchanged
    // settings while a listener is held change nothing.
    void applySettings();
    // Stops the probe, the listener and every connection. The label and the channel list
    // stay.
    void stop();
    // Rebuilds the offered channels from the store's full list and sends them to every
    // connection; a selection of a channel no longer offered is dropped.
    void updateChannels(const QList<Channel>& channels);

    bool isListening() const { return m_isListening; }
    int connectedClientCount() const { return m_connectedClientCount; }
    QString broadcastLabel() const { return m_broadcastLabel; }
    QList<WendrelChannelDTO> latestChannels() const { return m_latestChannels; }
    std::optional<quint16> activePort() const { return m_activePort; }
    std::optional<QString> activeBonjourName() const { return m_activeBonjourName; }
    // The selection of an open connection; none for no channel or an unknown connection.
    std::optional<QUuid> selectedChannel(WendrelConnectionId connectionId) const;
    // The identities of the open connections, oldest first.
    QList<WendrelConnectionId> connectionIds() const;

    // The colour components a channel is offered with: its custom components when all three
    // are present and finite, else its standard colour.
    static WendrelChannelDTO channelDTO(const Channel& channel);

signals:
    void isListeningChanged();
    void connectedClientCountChanged();

private:
    struct Connection {
        WendrelConnectionId id = 0;
        QPointer<QTcpSocket> socket;
        WendrelFrameReader reader;
        std::optional<QUuid> selectedChannel;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    void startListener(quint16 port, const QString& name);
    void stopListener();
    void acceptConnections();
    void handleReadable(WendrelConnectionId id);
    void handlePeerClosed(WendrelConnectionId id);
    void handleSocketError(WendrelConnectionId id);
    // Runs the frame reader over what the connection has received; false once the
    // connection was closed on the way.
    bool processReceiveBuffer(const ConnectionPtr& connection);
    void dispatchFrame(const ConnectionPtr& connection, std::uint8_t typeByte,
                       QByteArrayView payload);
    void handleHello(const ConnectionPtr& connection, QByteArrayView payload);
    void handleSelectChannel(const ConnectionPtr& connection, QByteArrayView payload);
    void handleOpusFrame(const ConnectionPtr& connection, QByteArrayView payload);
    void sendFrame(const ConnectionPtr& connection, WendrelFrameType type, QByteArrayView payload);
    void sendError(const ConnectionPtr& connection, const WendrelErrorMessage& error);
    void sendChannelListToAll();
    // Removes the connection, cancels its socket and tells onConnectionClosed. With
    // `flushFirst` the socket first delivers what was already written (a closing error
    // frame).
    void closeConnection(WendrelConnectionId id, bool flushFirst = false);
    bool isOpen(const ConnectionPtr& connection) const;
    void setListening(bool listening);
    void publishConnectionCount();

    Dependencies m_deps;
    Clock& m_clock;
    QTcpServer* m_listener = nullptr;
    std::unique_ptr<ServiceDiscoveryHandle> m_advertisement;
    // Delivers the probe's browse reports; nothing else runs there.
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<PermissionProbe> m_permissionProbe;
    std::map<WendrelConnectionId, ConnectionPtr> m_connections;
    WendrelConnectionId m_nextConnectionId = 1;
    std::optional<quint16> m_activePort;
    std::optional<QString> m_activeBonjourName;
    QString m_broadcastLabel;
    QList<WendrelChannelDTO> m_latestChannels;
    bool m_isListening = false;
    int m_connectedClientCount = 0;
};
