#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "network/lan_shared_snapshot.h"
#include "platform/clock.h"
#include "platform/service_browser.h"

class SerialQueue;

// The client side of LAN group sharing: finds the hosts that advertise their shared groups,
// and the hosts the operator adds by address, keeps one link to each that re-establishes
// itself 1.0 s after a break, and publishes one entry per host with its groups and their
// channels. It never sends anything to a host.
//
// A host is identified by its scope key: "service:" + the service name in lower case + "|"
// + type + "|" + domain for a found service (one key however many interfaces report it),
// "manual:" + the host in lower case + ":" + port for a manual entry. Entries are published
// in ascending key order, so manual entries come first; a host's groups are sorted by name.
//
// Bounds (Limits): a snapshot body over maxSnapshotBytes is a read failure (the link breaks
// and reconnects) instead of a buffer as large as the peer announces; a snapshot must be
// complete within snapshotDeadline of its first byte, or the link breaks; and the unfinished
// snapshots of all links together hold at most maxHeldBytes: when the next bytes would pass
// that, the link holding the most breaks, whichever link they came for. A broken link
// reconnects as after any break and keeps its host's last groups. The snapshots the hosts'
// groups were decoded from count against maxKeptBytes, all hosts together: when a new one
// would pass it, the host keeping the most loses its groups and its link breaks (and
// reconnects). A link hands the main thread one read's snapshots at a time and reads no
// further until they are applied, so a host faster than the main thread waits in TCP
// instead of filling memory. Large buffers, once freed, are given back to the system. A
// host that keeps within these never notices them.
//
// Thread rules: the public functions, the entries and every decision about them belong to
// the main thread. Each link's socket, frame reader, reconnect timer and auto-reconnect flag
// live on the browser's queue ("com.murmelot.mac.lan.source.browser"); the main thread
// only posts to it. Snapshots are decoded on the queue. An event of a link that has since
// been stopped or replaced, or of a connection that is no longer its link's current one, is
// dropped, so neither stop() nor a merge is undone by late events. Destroying the browser
// cancels its browse, its sockets and its timers.
class LANSourceBrowser : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<LANSourceBrowser::HostSession> hostSessions READ hostSessions NOTIFY
                   hostSessionsChanged)

public:
    static inline const QString kServiceType = QStringLiteral("_mlgroups._tcp");
    static constexpr std::chrono::milliseconds kReconnectDelay{1000};

    struct Limits {
        // The largest snapshot one host may send: what a host of this system may encode.
        qint64 maxSnapshotBytes = LANSharedSnapshot::kMaxBodyLength;
        // Unfinished snapshots of all links together: two of the largest at once.
        qint64 maxHeldBytes = 2 * LANSharedSnapshot::kMaxBodyLength;
        // The snapshots the links keep (each host's newest), all links together: two of the
        // largest.
        qint64 maxKeptBytes = 2 * LANSharedSnapshot::kMaxBodyLength;
        // From a snapshot's first byte to its last: the largest one over a link of about
        // 10 Mbit/s, with room to spare.
        std::chrono::milliseconds snapshotDeadline{90000};
    };

    struct HostSession {
        QString scopeKey;
        QString hostName;
        bool isConnected = false;
        QList<LANSharedGroup> groups;
        friend bool operator==(const HostSession&, const HostSession&) = default;
    };

    // `discovery` browses and resolves the services (ServiceBrowser::system() in the
    // application); it must outlive the browser.
    explicit LANSourceBrowser(ServiceBrowser& discovery, Clock& clock = Clock::system(),
                              QObject* parent = nullptr);
    // The same with other bounds (tests use small ones).
    LANSourceBrowser(ServiceBrowser& discovery, Clock& clock, Limits limits,
                     QObject* parent = nullptr);
    ~LANSourceBrowser() override;

    // Browses for hosts until stop(); does nothing while a browse runs. A browse that fails
    // simply finds nothing; manual entries keep working.
    void startBrowsing();

    // Adds a host by name or address and port. Blank hosts and port 0 change nothing; the
    // same host in other letter case with the same port keeps its link.
    void addManualEndpoint(const QString& host, quint16 port);
    // Ends browsing and forgets every host, manual ones included.
    void stop();

    QList<HostSession> hostSessions() const { return m_hostSessions; }
    // What the links hold of unfinished snapshots now, at most Limits::maxHeldBytes. Any
    // thread.
    qint64 unfinishedSnapshotBytes() const;
    // What the links keep of delivered snapshots (bodies' sizes), at most
    // Limits::maxKeptBytes. Any thread.
    qint64 keptSnapshotBytes() const;
    // Diagnostics, any thread: snapshots decoded but not yet applied by the main thread, and
    // the links that read nothing until they are.
    int snapshotsAwaitingMainThread() const;
    int linksWaitingForMainThread() const;

    static QString scopeKey(const ServiceBrowseResult& service);

signals:
    // On every publication of the entries, also when nothing changed.
    void hostSessionsChanged();

private:
    class HostConnection;
    struct HeldBytes;
    struct Target {
        std::optional<ServiceBrowseResult> service;
        QString host;
        quint16 port = 0;
    };
    struct HostRuntime {
        QString hostName;
        bool isConnected = false;
        QList<LANSharedGroup> groups;
        qint64 snapshotBytes = 0;  // the body the groups were decoded from
    };
    struct Link {
        quint64 id = 0;
        std::shared_ptr<HostConnection> connection;  // used and destroyed on the queue only
    };

    // The complete current set of found services (several results may share one key).
    void mergeBrowseResults(const QList<ServiceBrowseResult>& services);
    void makeLink(const QString& key, const Target& target);
    void stopLink(Link link);
    void publishSessions();
    void setConnected(const QString& key, quint64 linkId, bool connected);
    // `snapshot` none: the link let go of its host's groups.
    void applySnapshot(const QString& key, quint64 linkId,
                       const std::optional<LANSharedSnapshot>& snapshot, qint64 bodyBytes);
    // Called after the entries let go of groups decoded from `bodyBytes`.
    void releasedSnapshot(qint64 bodyBytes);
    bool isCurrent(const QString& key, quint64 linkId) const;

    ServiceBrowser& m_discovery;
    Clock& m_clock;
    const Limits m_limits;
    std::unique_ptr<SerialQueue> m_queue;
    std::shared_ptr<HeldBytes> m_held;  // shared with the links, used on the queue only
    std::unique_ptr<ServiceDiscoveryHandle> m_browse;
    quint64 m_browseGeneration = 0;
    quint64 m_nextLinkId = 1;
    QHash<QString, Link> m_links;
    QHash<QString, HostRuntime> m_runtime;
    QSet<QString> m_previousScopeKeys;
    QHash<QString, Target> m_manualEndpoints;
    QList<HostSession> m_hostSessions;
};

Q_DECLARE_METATYPE(LANSourceBrowser::HostSession)
