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
// A "full" is encoded once per change of what it carries (the groups of the last publish and
// the label) and the same frame goes to every client that needs one until the next change,
// however many connect; its "sentAt" is the moment it was encoded. The delta that follows
// accepted posts goes out once per turn of the event loop, after the posts of that turn.
//
// Commands wait in an inbox and the main thread takes at most kCommandsPerTurn of them per
// turn of its event loop, one client after another, then lets other work run; a client that
// floods is served no faster than the others, and its reading stops while as many of its
// commands wait as LANShareServer::Limits allows (by count and bytes, per client and in all).
//
// Thread rules: every public function and all state belong to the main thread. The
// listener and the client sockets live on the "com.murmelot.lan.share" queue; snapshots are
// encoded here and handed to the queue as whole frames, so frames to one client keep the
// order in which they were made. Reports of a listener that a restart or stop() has since
// replaced are dropped.
class LANGroupShareService : public QObject {
    Q_OBJECT
public:
    static inline const QString kTextInputNotification = QStringLiteral("LANClientTextInput");
    // Newest messages per shared group in a snapshot.
    static constexpr int kMessageWindow = 300;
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
    // the shared channels spoke recently.
    void publish(const QList<Group>& groups, const QList<Channel>& channels,
                 const MessageSequence& messages);

    // The port the listener is bound to; none while stopped or after a failed start.
    std::optional<quint16> listeningPort() const;
    // The name every snapshot carries as "hostName".
    QString snapshotBroadcastLabel() const { return m_label; }
    // Clients the main thread knows of.
    int clientCount() const { return int(m_connections.size()); }

    // Builds one shared group as a snapshot carries it (the newest kMessageWindow messages of
    // the group's channels, oldest first).
    static LANSharedGroup makeSharedGroup(const Group& group,
                                          const QHash<QUuid, const Channel*>& lookup,
                                          const MessageSequence& messages);

    // How many "full" snapshots were encoded so far (each change costs one, not each client).
    quint64 fullEncodings() const { return m_fullEncodings; }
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
    // Frames built during one send round, by what the client already knew, so clients in
    // step with each other (the usual case) share one encoding. The key is the identity of
    // each group's known set; no set is made during a round, so identities stay distinct.
    struct RoundCache {
        QDateTime sentAt;
        std::map<std::vector<const void*>, std::optional<QByteArray>> deltaFrames;
        QList<std::pair<quint64, QByteArray>> outgoing;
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
    const std::optional<QByteArray>& fullFrame();
    void sendFullSnapshot(quint64 connection, RoundCache& round);
    void sendDelta(quint64 connection, const QStringList& removed, RoundCache& round);
    void flush(RoundCache& round);
    PeerSyncState rememberSentMessages(PeerSyncState state, const QStringList& removed) const;

    SettingsStore& m_settings;
    NotificationCenter& m_notifications;
    ServiceAdvertiser& m_advertiser;
    Clock& m_clock;
    const ComputerNameSource& m_names;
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
    QList<LANSharedGroup> m_latestGroups;
    QSet<QString> m_latestGroupIds;
    QHash<QString, MessageIds> m_latestWindowIds;  // by group id
    // The "full" of the current groups and label: none yet, or the frame (none when it could
    // not be encoded). Dropped whenever either changes.
    std::optional<std::optional<QByteArray>> m_fullFrame;
    quint64 m_fullEncodings = 0;
    bool m_deltaPending = false;
};
