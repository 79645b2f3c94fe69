#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/channel.h"
#include "model/group.h"
#include "model/message.h"
#include "model/message_sequence.h"
#include "network/lan_client_command.h"
#include "network/lan_command_inbox.h"
#include "network/lan_share_server.h"
#include "network/lan_shared_snapshot.h"
#include "platform/clock.h"
#include "platform/computer_name_source.h"
#include "platform/service_advertiser.h"
#include "platform/service_browser.h"
#include "platform/uuid_key.h"

class NotificationCenter;
class PermissionProbe;
class SerialQueue;
class SettingsStore;

// The host side of LAN group sharing. Clients on the local network get a "full" snapshot of
// the shared groups when they connect and a "delta" after every publish; a "postText" they
// send into a shared group with text input on becomes the notification
// "LANClientTextInput". The service serves only what publish() was last given and never
// reads the stores itself.
//
// There is no authentication and no encryption: every client receives every shared group,
// its access password included, and posts are not checked against that password.
//
// The listener is advertised as "_mlgroups._tcp" under the sanitised broadcast name, and each
// start runs the short permission probe that advertised services share.
//
// Each message is written as JSON once, when it enters a shared group's window (again only
// when it changes), and snapshots are joined from those pieces: a publish costs the messages
// it brings, not the window. A "full" is put together once per change of what it carries
// (the groups of the last publish and the label) and the same frame goes to every client that
// needs one until the next change, however many connect; its "sentAt" is the moment it was
// made. Its pieces are joined on the queue, never on the main thread. The delta that follows
// accepted posts goes out once per turn of the event loop, after the posts of that turn.
//
// What is shared always fits a frame: a group's window is its newest kMessageWindow messages
// as far as they fit kMaxWindowBytes, and all windows together keep to kMaxSharedBytes (the
// oldest messages of all groups leave first), less whatever the groups' own fields and channel
// lists take beyond the frame's room. The first publish that leaves messages out says so on
// the console, once until a publish leaves none out.
//
// Commands wait in an inbox and the main thread takes at most kCommandsPerTurn of them per
// turn of its event loop, one client after another, then lets other work run; a client that
// floods is served no faster than the others, and its reading stops while as many of its
// commands wait as LANShareServer::Limits allows (by count and bytes, per client and in all).
//
// Thread rules: every public function and all state belong to the main thread. The
// listener and the client sockets live on the "com.murmelot.lan.share" queue; snapshots are
// made here and handed to the queue as whole frames (a "full" as its pieces, joined there),
// so frames to one client keep the order in which they were made. Reports of a listener that a
// restart or stop() has since replaced are dropped.
class LANGroupShareService : public QObject {
    Q_OBJECT
public:
    static inline const QString kTextInputNotification = QStringLiteral("LANClientTextInput");
    // Newest messages per shared group in a snapshot.
    static constexpr int kMessageWindow = 300;
    // Bytes of written messages per shared group, and in all groups together. With every
    // group at its bound the second holds; a "full" then stays below the 16 MiB a client may
    // still have to take when its next frame is due (LANShareServer::Limits), and with the
    // largest channel lists peers can make besides (10,000 channels of 256-character names,
    // about 17 MB) far below LANSharedSnapshot::kMaxBodyLength (64 MiB).
    static constexpr qint64 kMaxWindowBytes = qint64(4) * 1024 * 1024;
    static constexpr qint64 kMaxSharedBytes = qint64(12) * 1024 * 1024;
    // Client commands handled in one turn of the main thread's event loop at most.
    static constexpr int kCommandsPerTurn = 64;

    // What the service is built on; each must outlive it. The application passes the
    // system's discovery and names and listens on all interfaces; tests pass a fake
    // registry, fixed names and 127.0.0.1.
    struct Dependencies {
        SettingsStore& settings;
        NotificationCenter& notifications;
        ServiceAdvertiser& advertiser;
        ServiceBrowser& browser;
        Clock& clock = Clock::system();
        const ComputerNameSource& names = ComputerNameSource::system();
        QHostAddress listenAddress = QHostAddress::Any;
        LANShareServer::Limits limits = {};
        // Tests: listen on a port the system picks rather than the stored one, so that no
        // port has to stay free between choosing and binding it; listeningPort() tells which.
        // The stored port still decides when the listener restarts.
        bool anyFreePort = false;
    };

    explicit LANGroupShareService(Dependencies dependencies, QObject* parent = nullptr);
    ~LANGroupShareService() override;

    // Starts, restarts or stops the listener by the three sharing settings. Unchanged
    // settings with a listener in place change nothing; clients stay connected.
    void applySettings();
    // Closes the listener and every client. The last published groups are kept and served
    // at once after the next start.
    void stop();
    // Rebuilds the shared groups from the whole lists and sends every client a delta.
    // The cost follows the shared groups' windows, not the length of `messages`, as long as
    // the shared groups spoke recently.
    void publish(const QList<Group>& groups, const QList<Channel>& channels,
                 const MessageSequence& messages);

    // The port the listener is bound to; none while stopped or after a failed start.
    std::optional<quint16> listeningPort() const;
    // The name every snapshot carries as "hostName".
    QString snapshotBroadcastLabel() const { return m_label; }
    // Clients the main thread knows of.
    int clientCount() const { return int(m_connections.size()); }

    // How many "full" snapshots were made so far (each change costs one, not each client).
    quint64 fullEncodings() const { return m_fullEncodings; }
    // How many messages were written as JSON so far (each once while it stays unchanged in a
    // window, however many snapshots carry it).
    quint64 messageEncodings() const { return m_messageEncodings; }
    // How many times the channels were filed by id so far (once per change of the channel
    // list, however many publishes follow).
    quint64 channelFilings() const { return m_channelFilings; }
    // Bytes of frames waiting for clients, all together, that the system has not taken yet;
    // read on the queue behind every task handed to it before. A fall tells that the queue has
    // written to a client since, which restarts that client's stall deadline.
    qint64 unsentBytes() const;
    // Client commands read and not yet handled, and what they count in bytes. Any thread.
    int waitingCommands() const { return m_inbox.waiting(); }
    qint64 waitingCommandBytes() const { return m_inbox.waitingBytes(); }

private:
    // The ids of one group's window as they stood at one publish. Shared, never changed:
    // every client that was sent that window holds the same set.
    using MessageIds = std::shared_ptr<const QSet<QString>>;
    struct PeerSyncState {
        QHash<QString, MessageIds> knownMessageIdsByGroup;
    };
    // A message as the last publish wrote it, kept while it stays in a window; the message it
    // was written from tells whether it has changed since.
    struct WrittenMessage {
        Message source;
        QString id;
        std::optional<QByteArray> json;  // none: it cannot be carried
    };
    struct WindowMessage {
        QString id;
        QByteArray json;
        qsizetype position = 0;  // in the message sequence of the publish
    };
    // A shared group as the last publish left it: its settings and channels (its `messages`
    // stay empty), written around its messages, and its window, oldest first.
    struct SharedGroup {
        LANSharedGroup group;
        LANJSONShell json;
        QList<WindowMessage> window;
    };
    struct WrittenGroup {
        LANSharedGroup group;
        std::optional<LANJSONShell> json;
    };
    // A "full" made on the main thread as pieces; joined into one frame on the queue, once,
    // however many clients it goes to. The pieces never change once made; `frame` is made and
    // read on the queue only.
    struct FullFrame {
        LANSnapshotPieces pieces;
        std::optional<QByteArray> frame;
    };
    struct Outgoing {
        quint64 connection = 0;
        QByteArray frame;
        std::shared_ptr<FullFrame> full;  // instead of `frame`
    };
    // Frames built during one send round, by what the client already knew, so clients in
    // step with each other (the usual case) share one encoding. The key is the identity of
    // each group's known set; no set is made during a round, so identities stay distinct.
    struct RoundCache {
        QDateTime sentAt;
        std::map<std::vector<const void*>, std::optional<QByteArray>> deltaFrames;
        QList<Outgoing> outgoing;
    };

    void startListener(quint16 port, const QString& name);
    void cancelListenerAndConnections();
    void acceptConnection(quint64 epoch, quint64 connection);
    void forgetConnection(quint64 epoch, quint64 connection);
    // Handles the next few waiting commands; arranges the next take while more wait.
    void takeCommands();
    void handleClientCommand(quint64 epoch, const LANClientCommand& command);
    void broadcastDelta(const QStringList& removed);
    void broadcastDeltaLater();
    // The group's channels and newest messages within kMessageWindow and kMaxWindowBytes;
    // `leftOut` counts the messages the byte bound kept out.
    SharedGroup makeSharedGroup(const Group& group, const UuidHash<const Channel*>& lookup,
                                const MessageSequence& messages, int& leftOut);
    // The message written for a snapshot: taken from the last publish when unchanged.
    const WrittenMessage& writtenMessage(const Message& message,
                                         const UuidHash<const Channel*>& lookup);
    // Drops the oldest messages of all windows until they fit kMaxSharedBytes and the frame;
    // returns how many it dropped.
    static int keepWithinFrame(QList<SharedGroup>& groups);
    // The pieces of `snapshot` (its own `groups` unused) carrying `groups`. With `known`
    // (each group's known set, null for none), a group carries only the messages not in it.
    static void appendSnapshotPieces(LANSnapshotPieces& pieces, const LANSharedSnapshot& snapshot,
                                     const QList<SharedGroup>& groups,
                                     const std::vector<const void*>* known);
    const std::shared_ptr<FullFrame>& fullFrame();
    void sendFullSnapshot(quint64 connection, RoundCache& round);
    void sendDelta(quint64 connection, const QStringList& removed, RoundCache& round);
    void flush(RoundCache& round);
    PeerSyncState rememberSentMessages(PeerSyncState state, const QStringList& removed) const;

    SettingsStore& m_settings;
    NotificationCenter& m_notifications;
    ServiceAdvertiser& m_advertiser;
    Clock& m_clock;
    const ComputerNameSource& m_names;
    const bool m_anyFreePort;
    QString m_label;
    // Filled on m_queue, taken here; outlives the server, which is deleted on m_queue first.
    LANCommandInbox m_inbox;
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<PermissionProbe> m_probe;  // destroyed before m_queue
    std::unique_ptr<ServiceDiscoveryHandle> m_advertisement;
    LANShareServer* m_server = nullptr;  // lives on m_queue; deleted there
    quint64 m_epoch = 0;                 // the listener whose reports count
    std::optional<quint16> m_listeningPort;
    QSet<quint64> m_connections;
    std::unordered_map<quint64, PeerSyncState> m_peerStates;
    std::optional<quint16> m_activePort;
    std::optional<QString> m_activeBonjourName;
    QList<SharedGroup> m_latestGroups;
    QSet<QString> m_latestGroupIds;
    QHash<QString, MessageIds> m_latestWindowIds;  // by group id
    // What the last publish wrote, by message and by group id, for m_writtenChannels; a
    // publish keeps only what it uses. m_writing collects the publish under way.
    UuidHash<WrittenMessage> m_written;
    UuidHash<WrittenMessage> m_writing;
    QHash<QString, WrittenGroup> m_writtenGroups;
    QList<Channel> m_writtenChannels;  // of the last publish
    // m_writtenChannels by id, pointing into that list, which is never changed in place.
    UuidHash<const Channel*> m_channelsById;
    // The "full" of the current groups and label: none yet, or the frame (null when it could
    // not be made). Dropped whenever either changes.
    std::optional<std::shared_ptr<FullFrame>> m_fullFrame;
    quint64 m_fullEncodings = 0;
    quint64 m_messageEncodings = 0;
    quint64 m_channelFilings = 0;
    bool m_toldLeftOut = false;
    bool m_deltaPending = false;
};
