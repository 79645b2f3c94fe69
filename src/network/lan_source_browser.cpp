#include "network/lan_source_browser.h"

#include <QPointer>
#include <QTcpSocket>
#include <algorithm>

#include "network/lan_frame_reader.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"

// One link to one host. Made on the main thread, then used and destroyed on the browser's
// queue only. Each connection attempt has a number; events of an attempt that is no longer
// the current one, or that has already broken, are dropped here, so a break reported
// several times (read failure, error, state change) is handled once and the link keeps one
// socket and one reader at a time.
class LANSourceBrowser::HostConnection {
public:
    struct Reports {
        std::function<void(bool connected)> connected;
        std::function<void(LANSharedSnapshot snapshot)> snapshot;
    };

    HostConnection(Target target, ServiceBrowser& discovery, SerialQueue& queue, Clock& clock,
                   Reports reports)
        : m_target(std::move(target)),
          m_discovery(discovery),
          m_queue(queue),
          m_clock(clock),
          m_reports(std::move(reports)) {}

    ~HostConnection() { stop(); }

    void setSelf(std::weak_ptr<HostConnection> self) { m_self = std::move(self); }

    void connect() {
        m_shouldAutoReconnect = true;
        m_reconnectTimer.reset();
        closeSocket();
        const quint64 attempt = ++m_attempt;
        m_live = true;
        if (!m_target.service) {
            open(attempt, m_target.host, m_target.port);
            return;
        }
        // A found service is resolved afresh at every attempt: its host may have moved.
        std::weak_ptr<HostConnection> weak = m_self;
        m_resolve = m_discovery.resolve(
            *m_target.service, m_queue.context(), [weak, attempt](const ServiceResolution& answer) {
                std::shared_ptr<HostConnection> self = weak.lock();
                if (!self || self->m_attempt != attempt || !self->m_live)
                    return;
                self->m_resolve.reset();
                if (answer.state != ServiceDiscoveryState::ready || answer.port == 0) {
                    self->handleBreak(attempt);
                    return;
                }
                self->open(attempt, hostOf(answer), answer.port);
            });
    }

    void stop() {
        m_shouldAutoReconnect = false;
        m_live = false;
        ++m_attempt;
        m_reconnectTimer.reset();
        closeSocket();
    }

private:
    // An IPv4 address when the service has one, else any address, else its host name.
    static QString hostOf(const ServiceResolution& answer) {
        for (const QHostAddress& address : answer.addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        }
        return answer.addresses.isEmpty() ? answer.hostName : answer.addresses.first().toString();
    }

    void open(quint64 attempt, const QString& host, quint16 port) {
        m_reader = std::make_unique<LANFrameReader>(LANSharedSnapshot::kMaxBodyLength);
        m_socket = new QTcpSocket();
        QTcpSocket* socket = m_socket;
        std::weak_ptr<HostConnection> weak = m_self;
        auto guarded = [weak, attempt](auto action) {
            return [weak, attempt, action] {
                if (std::shared_ptr<HostConnection> self = weak.lock();
                    self && self->m_attempt == attempt && self->m_live)
                    action(*self);
            };
        };
        QObject::connect(socket, &QTcpSocket::connected, socket,
                         guarded([](HostConnection& self) { self.m_reports.connected(true); }));
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         guarded([attempt](HostConnection& self) { self.readAvailable(attempt); }));
        QObject::connect(socket, &QTcpSocket::disconnected, socket,
                         guarded([attempt](HostConnection& self) { self.handleBreak(attempt); }));
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                         [run = guarded([attempt](HostConnection& self) {
                              self.handleBreak(attempt);
                          })](QAbstractSocket::SocketError) { run(); });
        socket->connectToHost(host, port);
    }

    void readAvailable(quint64 attempt) {
        if (!m_socket || !m_reader)
            return;
        const LANFrameReader::State state = m_reader->readFrom(*m_socket, [this](QByteArray body) {
            // A body that does not decode is skipped; the link stays up.
            if (std::optional<LANSharedSnapshot> snapshot = LANSharedSnapshot::decode(body))
                m_reports.snapshot(std::move(*snapshot));
        });
        if (state == LANFrameReader::State::tooLong)
            handleBreak(attempt);
    }

    // A break of the current attempt: what already arrived is applied first, then the host is
    // marked disconnected and one reconnect is scheduled.
    void handleBreak(quint64 attempt) {
        if (attempt != m_attempt || !m_live)
            return;
        m_live = false;
        if (m_socket && m_reader && m_reader->state() == LANFrameReader::State::reading)
            readAvailable(attempt);
        closeSocket();
        m_reports.connected(false);
        if (m_shouldAutoReconnect && !m_reconnectTimer) {
            std::weak_ptr<HostConnection> weak = m_self;
            m_reconnectTimer = m_clock.singleShot(kReconnectDelay, m_queue.context(), [weak] {
                if (std::shared_ptr<HostConnection> self = weak.lock();
                    self && self->m_shouldAutoReconnect)
                    self->connect();
            });
        }
    }

    void closeSocket() {
        if (m_resolve) {
            m_resolve->cancel();
            m_resolve.reset();
        }
        if (!m_socket)
            return;
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        // Deferred: this may run inside one of the socket's own signals.
        socket->deleteLater();
        m_reader.reset();
    }

    const Target m_target;
    ServiceBrowser& m_discovery;
    SerialQueue& m_queue;
    Clock& m_clock;
    const Reports m_reports;
    std::weak_ptr<HostConnection> m_self;
    bool m_shouldAutoReconnect = true;
    bool m_live = false;
    quint64 m_attempt = 0;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<LANFrameReader> m_reader;
    std::unique_ptr<Timer> m_reconnectTimer;
    std::unique_ptr<ServiceDiscoveryHandle> m_resolve;
};

LANSourceBrowser::LANSourceBrowser(ServiceBrowser& discovery, Clock& clock, QObject* parent)
    : QObject(parent),
      m_discovery(discovery),
      m_clock(clock),
      m_queue(
          std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.mac.lan.source.browser"))) {}

LANSourceBrowser::~LANSourceBrowser() {
    if (m_browse)
        m_browse->cancel();
    m_browse.reset();
    // The links go first, on their queue, so no socket, timer or report outlives the browser.
    QHash<QString, Link> links;
    links.swap(m_links);
    m_queue->sync([&] {
        for (Link& link : links) {
            link.connection->stop();
            link.connection.reset();
        }
    });
    m_queue.reset();
}

void LANSourceBrowser::startBrowsing() {
    if (m_browse)
        return;
    // Results arrive on the queue and are merged on the main thread while this browser
    // exists; the browse's own state is not watched.
    const quint64 browse = ++m_browseGeneration;
    m_browse = m_discovery.browse(
        kServiceType, m_queue->context(), [](const ServiceBrowseReport&) {},
        [this, browse](const QList<ServiceBrowseResult>& results,
                       const QList<ServiceBrowseChange>&) {
            MainThread::post(this, [this, browse, results] {
                // Results of a browse that stop() has since ended are dropped.
                if (m_browse && browse == m_browseGeneration)
                    mergeBrowseResults(results);
            });
        });
}

QString LANSourceBrowser::scopeKey(const ServiceBrowseResult& service) {
    return QStringLiteral("service:") + service.name.toLower() + QLatin1Char('|') + service.type +
           QLatin1Char('|') + service.domain;
}

void LANSourceBrowser::mergeBrowseResults(const QList<ServiceBrowseResult>& services) {
    QHash<QString, Target> found;
    for (const ServiceBrowseResult& service : services)
        found.insert(scopeKey(service), Target{service, QString(), 0});
    for (auto it = m_manualEndpoints.cbegin(); it != m_manualEndpoints.cend(); ++it)
        found.insert(it.key(), it.value());
    for (const QString& key : std::as_const(m_previousScopeKeys)) {
        if (found.contains(key))
            continue;
        if (m_links.contains(key))
            stopLink(m_links.take(key));
        m_runtime.remove(key);
    }
    QSet<QString> current;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        current.insert(it.key());
        if (!m_runtime.contains(it.key()))
            m_runtime.insert(it.key(), HostRuntime{});
        if (!m_links.contains(it.key()))
            makeLink(it.key(), it.value());
    }
    m_previousScopeKeys = std::move(current);
    publishSessions();
}

void LANSourceBrowser::addManualEndpoint(const QString& host, quint16 port) {
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty() || port == 0)
        return;
    const QString key =
        QStringLiteral("manual:") + trimmed.toLower() + QLatin1Char(':') + QString::number(port);
    m_manualEndpoints.insert(key, Target{std::nullopt, trimmed, port});
    auto runtime = m_runtime.find(key);
    if (runtime == m_runtime.end())
        m_runtime.insert(key, HostRuntime{trimmed, false, {}});
    else if (runtime->hostName.trimmed().isEmpty())
        runtime->hostName = trimmed;
    // An existing link keeps the endpoint of the first add.
    if (!m_links.contains(key))
        makeLink(key, Target{std::nullopt, trimmed, port});
    m_previousScopeKeys.insert(key);
    publishSessions();
}

void LANSourceBrowser::stop() {
    if (m_browse)
        m_browse->cancel();
    m_browse.reset();
    const QHash<QString, Link> links = std::exchange(m_links, {});
    for (const Link& link : links)
        stopLink(link);
    m_runtime.clear();
    m_previousScopeKeys.clear();
    m_manualEndpoints.clear();
    m_hostSessions.clear();
    emit hostSessionsChanged();
}

void LANSourceBrowser::makeLink(const QString& key, const Target& target) {
    const quint64 id = m_nextLinkId++;
    HostConnection::Reports reports;
    // Reports leave the queue as main-thread tasks bound to this browser; the link id drops
    // those of a link that has since been stopped or replaced.
    reports.connected = [this, key, id](bool connected) {
        MainThread::post(this, [this, key, id, connected] { setConnected(key, id, connected); });
    };
    reports.snapshot = [this, key, id](LANSharedSnapshot snapshot) {
        MainThread::post(this, [this, key, id, snapshot = std::move(snapshot)] {
            applySnapshot(key, id, snapshot);
        });
    };
    auto connection = std::make_shared<HostConnection>(target, m_discovery, *m_queue, m_clock,
                                                       std::move(reports));
    connection->setSelf(connection);
    m_links.insert(key, Link{id, connection});
    m_queue->async([connection] { connection->connect(); });
}

void LANSourceBrowser::stopLink(Link link) {
    // The last reference is let go on the queue, where the socket lives.
    m_queue->async([connection = std::move(link.connection)]() mutable {
        connection->stop();
        connection.reset();
    });
}

bool LANSourceBrowser::isCurrent(const QString& key, quint64 linkId) const {
    auto it = m_links.constFind(key);
    return it != m_links.cend() && it->id == linkId;
}

void LANSourceBrowser::setConnected(const QString& key, quint64 linkId, bool connected) {
    if (!isCurrent(key, linkId))
        return;
    m_runtime[key].isConnected = connected;
    publishSessions();
}

void LANSourceBrowser::applySnapshot(const QString& key, quint64 linkId,
                                     const LANSharedSnapshot& snapshot) {
    if (!isCurrent(key, linkId))
        return;
    HostRuntime& runtime = m_runtime[key];
    runtime.hostName = snapshot.hostName;
    runtime.isConnected = true;
    runtime.groups = snapshot.groups;
    std::stable_sort(
        runtime.groups.begin(), runtime.groups.end(),
        [](const LANSharedGroup& a, const LANSharedGroup& b) { return a.name < b.name; });
    publishSessions();
}

void LANSourceBrowser::publishSessions() {
    QStringList keys = m_runtime.keys();
    std::sort(keys.begin(), keys.end());
    QList<HostSession> sessions;
    sessions.reserve(keys.size());
    for (const QString& key : keys) {
        const HostRuntime& runtime = m_runtime[key];
        sessions.append({key, runtime.hostName, runtime.isConnected, runtime.groups});
    }
    m_hostSessions = std::move(sessions);
    emit hostSessionsChanged();
}
