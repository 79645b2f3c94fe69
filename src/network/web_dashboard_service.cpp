#include "network/web_dashboard_service.h"

#include "network/dashboard_host_policy.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"

WebDashboardService::WebDashboardService(Clock& clock, QHostAddress listenAddress,
                                         DashboardServer::Limits limits, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.web.dashboard"))) {
    // Reports come from the queue; the hop to the main thread is dropped once this object
    // is gone, and the generation check drops reports of replaced listeners.
    DashboardServer::Reports reports;
    reports.ready = [this](quint64 generation, quint16 port) {
        MainThread::post(this, [this, generation, port] {
            if (generation == m_generation)
                publishState(kRunning, std::nullopt, port);
        });
    };
    reports.failed = [this](quint64 generation, QString error) {
        MainThread::post(this, [this, generation, error] {
            if (generation == m_generation)
                publishState(kStartFailed, error, std::nullopt);
        });
    };
    DashboardServer::HostPolicySource hostPolicy = [names = m_names] {
        AdvertisedNameProvider provider;
        QString resolverConfigPath;
        {
            std::lock_guard<std::mutex> lock(names->mutex);
            provider = names->provider;
            resolverConfigPath = names->resolverConfigPath;
        }
        return DashboardHostPolicy::forThisComputer(provider ? provider() : QString(),
                                                    resolverConfigPath);
    };
    auto initial = std::make_shared<DashboardSnapshot>();
    initial->updatedAt = m_clock.now();
    m_snapshot->latest = std::move(initial);
    m_queue->sync([&] {
        m_server = new DashboardServer(m_clock, listenAddress, std::move(reports),
                                       std::move(hostPolicy), limits);
        m_server->setSnapshotSource([slot = m_snapshot] {
            std::lock_guard<std::mutex> lock(slot->mutex);
            return slot->latest;
        });
    });
}

WebDashboardService::~WebDashboardService() {
    // Every task queued before this runs first (the queue is first in, first out), so none
    // of them meets a deleted server.
    m_queue->sync([this] {
        delete m_server;
        m_server = nullptr;
    });
    m_queue.reset();
}

void WebDashboardService::start(quint16 port) {
    stop();
    publishState(kStarting, std::nullopt, std::nullopt);
    if (port == 0) {
        const QString error = QStringLiteral("Port 0 is not a port the dashboard can listen on");
        Console::line(QStringLiteral("❌ Failed to start web dashboard: ") + error);
        publishState(kStartFailed, error, std::nullopt);
        return;
    }
    const quint64 generation = ++m_generation;
    DashboardServer* server = m_server;
    const quint16 bind = m_anyFreePort ? quint16(0) : port;
    m_queue->async([server, generation, bind] { server->listen(generation, bind); });
}

void WebDashboardService::stop() {
    ++m_generation;
    DashboardServer* server = m_server;
    m_queue->async([server] { server->closeListener(); });
    publishState(kNotStarted, std::nullopt, std::nullopt);
}

void WebDashboardService::updateSnapshot(QList<Channel> channels, QList<Group> groups,
                                         QList<Message> messages) {
    auto snapshot = std::make_shared<DashboardSnapshot>();
    snapshot->channels = std::move(channels);
    snapshot->groups = std::move(groups);
    snapshot->messages = std::move(messages);
    snapshot->updatedAt = m_clock.now();
    // A request that arrives after this returns is answered from this snapshot, even when
    // the server answers it in the same turn of its loop as it accepts it: the server reads
    // the slot before every answer. The queue may be building an answer meanwhile; nothing
    // here waits for it.
    std::shared_ptr<const DashboardSnapshot> replaced;
    {
        std::lock_guard<std::mutex> lock(m_snapshot->mutex);
        replaced = std::exchange(m_snapshot->latest, std::move(snapshot));
    }
}

void WebDashboardService::setAdvertisedNameProvider(AdvertisedNameProvider provider) {
    {
        std::lock_guard<std::mutex> lock(m_names->mutex);
        m_names->provider = std::move(provider);
    }
    refreshHostPolicy();
}

void WebDashboardService::setResolverConfigPath(const QString& path) {
    {
        std::lock_guard<std::mutex> lock(m_names->mutex);
        m_names->resolverConfigPath = path;
    }
    refreshHostPolicy();
}

void WebDashboardService::refreshHostPolicy() {
    DashboardServer* server = m_server;
    m_queue->async([server] { server->refreshHostPolicy(); });
}

DashboardServer::Stats WebDashboardService::connectionStats() const {
    DashboardServer::Stats stats;
    m_queue->sync([&] { stats = m_server->stats(); });
    return stats;
}

QVariant WebDashboardService::lastErrorTextValue() const {
    return m_lastErrorText ? QVariant(*m_lastErrorText) : QVariant();
}

QVariant WebDashboardService::runningPortValue() const {
    return m_runningPort ? QVariant(static_cast<int>(*m_runningPort)) : QVariant();
}

void WebDashboardService::publishState(const QString& text, std::optional<QString> error,
                                       std::optional<quint16> port) {
    m_stateText = text;
    m_lastErrorText = std::move(error);
    m_runningPort = port;
    emit stateChanged();
}
