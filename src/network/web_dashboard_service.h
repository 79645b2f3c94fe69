#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "model/channel.h"
#include "model/group.h"
#include "model/message.h"
#include "network/dashboard_server.h"
#include "network/dashboard_snapshot.h"
#include "platform/clock.h"

class SerialQueue;

// The read-only HTTP dashboard: a browser sees the channels, the groups and the newest
// messages as a page that refreshes itself every second; scripts read the same as JSON from
// "/api" and check "/health". Nothing a client sends changes the application.
//
// Thread rules: start(), stop(), updateSnapshot() and the published state belong to the
// main thread. The listener, the connections, the snapshot and the building of answers
// live on the "com.murmelot.web.dashboard" queue; the main thread only hands lists over
// (through a slot the queue reads before every answer) and never waits for the queue or a
// client. The published state changes on the main thread, in the
// order of the calls; reports of a listener that start() or stop() has since replaced
// change nothing.
class WebDashboardService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
    Q_PROPERTY(QVariant lastErrorText READ lastErrorTextValue NOTIFY stateChanged)
    Q_PROPERTY(QVariant runningPort READ runningPortValue NOTIFY stateChanged)

public:
    using Snapshot = DashboardSnapshot;

    static inline const QString kNotStarted = QStringLiteral("未启动");
    static inline const QString kStarting = QStringLiteral("启动中");
    static inline const QString kRunning = QStringLiteral("运行中");
    static inline const QString kStartFailed = QStringLiteral("启动失败");

    // The name this computer advertises its services under, or empty. Called on the
    // dashboard's queue, so it must be safe to call from any thread.
    using AdvertisedNameProvider = std::function<QString()>;

    // `listenAddress`: all interfaces in the application; tests pass 127.0.0.1 and may make
    // the limits small.
    explicit WebDashboardService(Clock& clock = Clock::system(),
                                 QHostAddress listenAddress = QHostAddress::Any,
                                 DashboardServer::Limits limits = {}, QObject* parent = nullptr);
    ~WebDashboardService() override;

    // Stops any listener and starts a new one on `port` (callers limit it to the allowed
    // range first). Port 0 starts nothing and fails: the dashboard never takes a random port.
    void start(quint16 port);
    // Drops the listener; answers already under way finish.
    void stop();
    // Replaces the data served and stamps it with the clock's time. Works whether or not the
    // listener runs.
    void updateSnapshot(QList<Channel> channels, QList<Group> groups, QList<Message> messages);

    // The host names the dashboard accepts are found again when the listener starts and
    // when either of these changes, never per request.
    void setAdvertisedNameProvider(AdvertisedNameProvider provider);
    // The resolver configuration whose search domains name this computer too;
    // kResolverConfigPath unless a test names another file.
    void setResolverConfigPath(const QString& path);

    static inline const QString kResolverConfigPath = QStringLiteral("/etc/resolv.conf");

    // Tests: the starts that follow listen on a port the system picks rather than the one
    // given, so that no port has to stay free between choosing and binding it; runningPort()
    // tells which. Port 0 still starts nothing.
    void setAnyFreePort(bool on) { m_anyFreePort = on; }

    QString stateText() const { return m_stateText; }
    // The last start or listener failure; none otherwise.
    std::optional<QString> lastErrorText() const { return m_lastErrorText; }
    // The port while the listener is ready; none otherwise.
    std::optional<quint16> runningPort() const { return m_runningPort; }

    // Diagnostics for tests and monitoring; waits for the dashboard's queue.
    DashboardServer::Stats connectionStats() const;

signals:
    // Every publication of the three values, even when none of them changed.
    void stateChanged();

private:
    // The newest snapshot, from the main thread to the queue.
    struct SnapshotSlot {
        std::mutex mutex;
        std::shared_ptr<const DashboardSnapshot> latest;
    };
    struct NameSource {
        std::mutex mutex;
        AdvertisedNameProvider provider;
        QString resolverConfigPath = kResolverConfigPath;
    };

    QVariant lastErrorTextValue() const;
    QVariant runningPortValue() const;
    void refreshHostPolicy();
    void publishState(const QString& text, std::optional<QString> error,
                      std::optional<quint16> port);

    Clock& m_clock;
    std::unique_ptr<SerialQueue> m_queue;
    DashboardServer* m_server = nullptr;  // lives on m_queue; deleted there
    std::shared_ptr<NameSource> m_names = std::make_shared<NameSource>();
    std::shared_ptr<SnapshotSlot> m_snapshot = std::make_shared<SnapshotSlot>();
    quint64 m_generation = 0;  // main thread: the listener whose reports count
    bool m_anyFreePort = false;

    QString m_stateText = kNotStarted;
    std::optional<QString> m_lastErrorText;
    std::optional<quint16> m_runningPort;
};
