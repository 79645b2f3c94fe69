#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "network/connection_slots.h"
#include "network/dashboard_content.h"
#include "network/dashboard_host_policy.h"
#include "network/dashboard_request.h"
#include "network/dashboard_snapshot.h"
#include "network/deadline_queue.h"
#include "network/listening_socket.h"
#include "network/socket_events.h"
#include "platform/clock.h"

// What a crowd of dashboard clients may hold; tests make them small.
struct DashboardServerLimits {
    int maxConnections = ConnectionSlots::forThisMachine();
    std::chrono::seconds requestTimeout{10};
    std::chrono::seconds responseTimeout{10};
};

// The dashboard's network side: the listener, its connections and the snapshot they are
// answered from. Every connection reads one request head, gets one answer and is closed.
// Each answer is built once per snapshot, at its first request, and then served as built
// until the next snapshot: a page open in many browsers costs one build per change.
//
// The sockets are plain non-blocking system sockets in one epoll set, which the queue's
// event loop watches as a single descriptor, and the deadlines of the connections are kept in
// one ordered structure served by one timer. A connection whose request has arrived when
// it is taken from the listener is answered at once: one read, one write and the close,
// with no registration and no further wake-up. Only a connection that must wait (for its
// request, or for room to send) is registered and given a deadline.
//
// Bounds: Limits::maxConnections open connections, handed out by ConnectionSlots: every
// client is taken from the system's queue at once, and when all slots are held it takes the
// slot of the longest-idle connection of the address holding the most, which is closed
// without an answer (refused, only when every address holds one). A connection that has
// not sent its request within Limits::requestTimeout of connecting, however it trickles
// in, or has not taken its answer within Limits::responseTimeout, is closed without an
// answer. Running out of descriptors pauses the listener (see ListeningSocket).
//
// Thread rules: lives on the dashboard queue's thread; made, used and destroyed there.
// Reports go out through the callbacks, on that thread.
class DashboardServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRequestTimeout{10};
    static constexpr std::chrono::seconds kResponseTimeout{10};
    using Limits = DashboardServerLimits;

    struct Stats {
        int openConnections = 0;
        qint64 bytesRead = 0;
        // Taken from the listener, refused ones included.
        qint64 acceptedConnections = 0;
    };

    // `ready(generation, bound port)` or `failed(generation, error text)` for a listen() that
    // reached that point; `failed` also when a running listener fails later.
    struct Reports {
        std::function<void(quint64 generation, quint16 port)> ready;
        std::function<void(quint64 generation, QString error)> failed;
    };
    // The host policy for the current configuration; called once per listen() and per
    // refreshHostPolicy(), never per request.
    using HostPolicySource = std::function<DashboardHostPolicy()>;

    DashboardServer(Clock& clock, QHostAddress address, Reports reports,
                    HostPolicySource hostPolicy, Limits limits = {});
    ~DashboardServer() override;

    // Replaces any listener by a new one on `port`. Connections already open finish.
    void listen(quint64 generation, quint16 port);
    // Drops the listener. Connections already open finish.
    void closeListener();
    void setSnapshot(std::shared_ptr<const DashboardSnapshot> snapshot);
    // Where the newest snapshot is found: asked before every answer, so the thread that
    // hands snapshots over never waits for this one. Must be safe to call on this thread.
    using SnapshotSource = std::function<std::shared_ptr<const DashboardSnapshot>()>;
    void setSnapshotSource(SnapshotSource source);
    // Asks the source again (what the names depend on has changed).
    void refreshHostPolicy();
    Stats stats() const;

private:
    struct Connection {
        int fd = -1;
        QHostAddress peer;
        DashboardRequest request;
        bool hasDeadline = false;
        bool answerDeadline = false;
        bool registered = false;
        quint32 events = 0;
        bool answered = false;
        bool sendingEnded = false;  // answered in full; waiting for the client to close
        QByteArray response;        // shares the built answer's bytes
        qsizetype written = 0;
    };

    void onEvents(int fd, quint32 events);
    void takeConnection(int fd, const QHostAddress& peer);
    void listenerFailed(const QString& error);
    // Reads what is there; false when the connection is gone.
    bool readFrom(Connection& connection);
    // These return false when the connection is gone.
    bool answer(Connection& connection);
    bool sendFrom(Connection& connection);
    bool waitForRequest(Connection& connection);
    bool waitFor(Connection& connection, quint32 events);
    void setAnswerDeadline(Connection& connection);
    QByteArray responseFor(const QString& path);
    // Takes on a client that the listener handed over, by the slots' rule; false when it
    // was refused.
    bool admit(int fd, const QHostAddress& peer);
    void drop(int fd);
    void setDeadline(Connection& connection, Clock::Duration timeout);

    Clock& m_clock;
    const QHostAddress m_address;
    const Limits m_limits;
    ConnectionSlots m_slots;
    const Reports m_reports;
    const HostPolicySource m_hostPolicySource;
    DashboardHostPolicy m_hostPolicy;
    QByteArray m_forbiddenResponse;

    // The connections that wait, by descriptor: a descriptor names one open connection at a
    // time, and none is reused within a wake-up, as clients are taken on between them.
    SocketEvents m_events;
    // The deadline of every connection that waits, by descriptor, in one ordered structure.
    DeadlineQueue m_deadlines;
    ListeningSocket m_listener;
    quint64 m_listenerGeneration = 0;
    std::shared_ptr<const DashboardSnapshot> m_snapshot;
    SnapshotSource m_snapshotSource;
    std::optional<QByteArray> m_responses[3];  // by DashboardAnswer, for m_snapshot
    DashboardAPIWriter m_apiWriter;            // keeps the shown messages written

    // By descriptor: a descriptor names one open connection at a time.
    std::unordered_map<int, Connection> m_connections;
    qint64 m_bytesRead = 0;
    qint64 m_accepted = 0;
};
