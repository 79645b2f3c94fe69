#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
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
// reconnects as after any break and keeps its host's last groups. A snapshot that lists more
// groups or channels than Limits::counts is not read (its records are never decoded): the
// host keeps its last groups, the link stays up, and one console line says so for as long
// as the host keeps sending such. The records the hosts' groups were decoded into count
// against maxKeptBytes as the heap holds them, all hosts together, those handed to the main
// thread and not yet applied included: when a new snapshot would pass it, the host keeping
// the most loses its groups and its link breaks (and reconnects). A link hands the main
// thread one read's snapshots at a time and reads no further until they are applied, so a
// host faster than the main thread waits in TCP instead of filling memory. Large buffers,
// once freed, are given back to the system. A host that keeps within these never notices
// them.
//
// Messages are checked (a snapshot with an unreadable one is skipped whole) but not kept:
// the entries carry the groups with their channels, every group's `messages` empty. A link
// sorts a snapshot's groups and compares them with the last ones it handed over, so the main
// thread's work per snapshot does not grow with its size: a snapshot that changes nothing
// of an entry publishes nothing, and groups that did not change stay the very records the
// entry held. Records the entries let go of are freed on the queue.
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
        // The records of the hosts' groups and channels the links keep (each host's shown and
        // those not yet applied), as the heap holds them, all links together.
        qint64 maxKeptBytes = 2 * LANSharedSnapshot::kMaxBodyLength;
        // The groups and channels one snapshot may list; one over is not read.
        LANSharedSnapshot::Bounds counts;
        // From a snapshot's first byte to its last: the largest one over a link of about
        // 10 Mbit/s, with room to spare.
        std::chrono::milliseconds snapshotDeadline{90000};
    };

    // What the consumers look up in a host's groups, worked out when a link hands them over,
    // off the main thread: the channels that are a default source (their id holds
    // "|channel|source-default"), in the groups' order, and the match keys (lanMatchKey())
    // of their names.
    struct Sources {
        QList<LANSharedChannel> channels;
        QSet<QString> keys;
        static Sources of(const QList<LANSharedGroup>& groups);
        friend bool operator==(const Sources&, const Sources&) = default;
    };

    struct HostSession {
        QString scopeKey;
        QString hostName;
        bool isConnected = false;
        QList<LANSharedGroup> groups;
        Sources sources;  // Sources::of(groups)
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
    // The heap the records of `groups` take as the kept total counts them: each string and
    // list once per record that refers to it, the allocator's bookkeeping included, so at
    // least what they allocated. Any thread.
    static qint64 recordBytes(const QList<LANSharedGroup>& groups);

signals:
    // On every publication of the entries: a host found, added or gone, a link up or down
    // (also when its entry already showed it), a snapshot that changed its entry.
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
        Sources sources;
    };
    // A snapshot as a link hands it to the main thread.
    struct Delivery {
        QString hostName;
        QList<LANSharedGroup> groups;  // sorted by name
        Sources sources;
        qint64 recordBytes = 0;  // the heap its records take
        qint64 freshBytes = 0;   // of those, what the delivery before does not hold too
    };
    using Taken = std::function<void(Delivery released)>;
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
    // `snapshot` none: the link let go of its host's groups. Changes and publishes only what
    // differs from the entry; returns the records the entry let go of (or the unused ones),
    // for the link to free.
    Delivery applySnapshot(const QString& key, quint64 linkId, std::optional<Delivery> snapshot);
    // Frees on the queue the records of entries that went.
    void release(QList<HostRuntime> entries);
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
