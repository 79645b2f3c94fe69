#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "network/dashboard_request.h"
#include "network/dashboard_snapshot.h"
#include "platform/clock.h"

class QTcpServer;
class QTcpSocket;

// The dashboard's network side: the listener, its connections and the snapshot they are
// answered from. Every connection reads one request head, gets one answer and is closed.
// Each answer is built once per snapshot, at its first request, and then served as built
// until the next snapshot: a page open in many browsers costs one build per change.
//
// Bounds: at most kMaxConnections open connections. While that many are open, no further
// connection is taken from the system's queue of waiting clients (whose length the
// listen backlog bounds); the first of them is taken as soon as one closes. A connection
// that has not sent its request within kRequestTimeout, or has not taken its answer within
// kResponseTimeout, is closed without an answer, so idle clients cannot hold the slots.
//
// Thread rules: lives on the dashboard queue's thread; made, used and destroyed there.
// Reports go out through the callbacks, on that thread.
class DashboardServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 64;
    static constexpr std::chrono::seconds kRequestTimeout{10};
    static constexpr std::chrono::seconds kResponseTimeout{10};

    struct Stats {
        int openConnections = 0;
        qint64 bytesRead = 0;
    };

    // `ready(generation, port)` or `failed(generation, error text)` for a listen() that
    // reached that point; `failed` also when a running listener fails later.
    struct Reports {
        std::function<void(quint64 generation, quint16 port)> ready;
        std::function<void(quint64 generation, QString error)> failed;
    };
    // The names Host may give besides IP literals and "localhost"; called for each request.
    using OwnNames = std::function<QStringList()>;

    DashboardServer(Clock& clock, QHostAddress address, Reports reports, OwnNames ownNames);
    ~DashboardServer() override;

    // Replaces any listener by a new one on `port`. Connections already open finish.
    void listen(quint64 generation, quint16 port);
    // Drops the listener. Connections already open finish.
    void closeListener();
    void setSnapshot(std::shared_ptr<const DashboardSnapshot> snapshot);
    Stats stats() const;

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        DashboardRequest request;
        Clock::Duration deadline{};
        bool answered = false;
        bool sendingEnded = false;
    };

    void acceptConnections();
    void readFrom(quint64 id);
    void answer(quint64 id, Connection& connection);
    QByteArray responseFor(const QString& path);
    void finishIfWritten(Connection& connection);
    void drop(quint64 id);
    void setDeadline(quint64 id, Connection& connection, Clock::Duration timeout);
    void armDeadlineTimer();
    void expireDeadlines();

    Clock& m_clock;
    const QHostAddress m_address;
    const Reports m_reports;
    const OwnNames m_ownNames;
    std::unique_ptr<QTcpServer> m_listener;
    quint64 m_listenerGeneration = 0;
    bool m_acceptingPaused = false;
    std::shared_ptr<const DashboardSnapshot> m_snapshot;
    std::optional<QByteArray> m_responses[3];  // by DashboardAnswer, for m_snapshot

    quint64 m_nextConnectionId = 1;
    std::unordered_map<quint64, Connection> m_connections;
    // (deadline, connection id) for every open connection, soonest first. One timer is
    // armed for the soonest only, however many connections are open.
    std::set<std::pair<Clock::Duration, quint64>> m_deadlines;
    std::unique_ptr<Timer> m_deadlineTimer;
    Clock::Duration m_deadlineTimerDue{};
    qint64 m_bytesRead = 0;
};
