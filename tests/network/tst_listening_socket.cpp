#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <memory>

#include "fake_clock.h"
#include "fake_service_registry.h"
#include "fixed_computer_name_source.h"
#include "loopback_crowd.h"
#include "network/advertised_service_profile.h"
#include "network/lan_group_share_service.h"
#include "network/network_defaults.h"
#include "network/web_dashboard_service.h"
#include "network/wendrel_share_service.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

// What the three doors (the LAN share, the plug-in link, the dashboard) do with every socket
// their listener takes on.

namespace {

constexpr int kDeadlineMs = 20000;

tcp_info tcpInfo(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
}

int tcpOption(int fd, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, IPPROTO_TCP, name, &value, &length) == 0 ? value : -1;
}

// Reads and drops what has arrived on `fd`, without waiting.
void drain(int fd) {
    char chunk[64 * 1024];
    while (::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
}

// Runs the event loop without pause until `done` holds or the deadline passes. Unlike
// QTest::qWaitFor it never sleeps between checks, so it sees what it waits for as soon as it
// has happened.
template <typename Done>
bool spinUntil(Done done) {
    const QDeadlineTimer deadline(kDeadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

// One door on 127.0.0.1, made on the test's thread with fakes for what it needs, listening on
// a port the system picked.
class Door {
public:
    virtual ~Door() = default;
    virtual quint16 port() const = 0;
    // The door sends a frame of its own to every client it takes on.
    virtual bool greets() const { return false; }
    // Makes the door send a small frame to every client now; false for a door that only
    // answers requests.
    virtual bool makeFrame() = 0;
};

class LANShareDoor : public Door {
public:
    LANShareDoor() {
        const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::lanSharing();
        m_settings.setValue(profile.broadcastNameKey, QStringLiteral("Stage"));
        m_service = std::make_unique<LANGroupShareService>(LANGroupShareService::Dependencies{
            m_settings, m_center, m_registry, m_registry, m_clock, m_names, QHostAddress::LocalHost,
            LANShareServer::Limits{}, true});
        m_service->applySettings();
    }
    quint16 port() const override { return m_service->listeningPort().value_or(0); }
    // Its "full".
    bool greets() const override { return true; }
    // A delta, of no group: small enough that the client acknowledges it late.
    bool makeFrame() override {
        m_service->publish({}, {}, {});
        return true;
    }

private:
    SettingsTestFolder m_folder;
    SettingsStore m_settings{m_folder.freshPath()};
    NotificationCenter m_center;
    FakeClock m_clock;
    FakeServiceRegistry m_registry;
    FixedComputerNameSource m_names{QStringLiteral("Studio")};
    std::unique_ptr<LANGroupShareService> m_service;
};

class PlugInLinkDoor : public Door {
public:
    PlugInLinkDoor() {
        registerNetworkDefaults(m_settings);
        m_service = std::make_unique<WendrelShareService>(WendrelShareService::Dependencies{
            &m_settings, &m_registry, &m_registry, &m_names, &m_clock, QHostAddress::LocalHost,
            WendrelShareService::Limits{}, true});
        m_settings.setValue(QStringLiteral("Murmelot.wendrel.enabled"), true);
        m_service->applySettings();
    }
    quint16 port() const override { return m_service->listeningPort().value_or(0); }
    // A channel list, of another channel than the last.
    bool makeFrame() override {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Channel %1").arg(++m_lists % 2);
        channel.wendrelEnabled = true;
        m_service->updateChannels({channel});
        return true;
    }

private:
    SettingsTestFolder m_folder;
    SettingsStore m_settings{m_folder.freshPath()};
    FakeServiceRegistry m_registry;
    FakeClock m_clock;
    FixedComputerNameSource m_names{QStringLiteral("Studio")};
    std::unique_ptr<WendrelShareService> m_service;
    int m_lists = 0;
};

class DashboardDoor : public Door {
public:
    DashboardDoor() {
        m_service.setAnyFreePort(true);
        m_service.start(18080);
        // A door that did not start has port 0, which the test reports.
        (void)QTest::qWaitFor(
            [&] { return m_service.stateText() != WebDashboardService::kStarting; }, kDeadlineMs);
    }
    quint16 port() const override { return m_service.runningPort().value_or(0); }
    bool makeFrame() override { return false; }

private:
    FakeClock m_clock;
    WebDashboardService m_service{m_clock, QHostAddress::LocalHost};
};

std::unique_ptr<Door> openDoor(const QString& name) {
    if (name == QLatin1String("LAN share"))
        return std::make_unique<LANShareDoor>();
    if (name == QLatin1String("plug-in link"))
        return std::make_unique<PlugInLinkDoor>();
    return std::make_unique<DashboardDoor>();
}

// A client that acknowledges late, as a client of another system or one that reads only may:
// it reads nothing while a frame comes, and its system holds the acknowledgement back (here
// for 40 ms at least) in the hope of sending it along with data.
struct LateAcknowledger {
    int fd = -1;

    // Reads what has come, lets everything read be acknowledged, then holds acknowledgements
    // back again. True once the server's end has nothing sent unacknowledged and nothing
    // waiting to be sent.
    bool settle(int serverEnd) {
        return spinUntil([&] {
            drain(fd);
            const int quick = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
            const tcp_info server = tcpInfo(serverEnd);
            return server.tcpi_unacked == 0 && server.tcpi_notsent_bytes == 0;
        });
    }
    void holdAcknowledgements() {
        const int quick = 0;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
    }
};

}  // namespace

class TestListeningSocket : public QObject {
    Q_OBJECT

private slots:
    // Every socket a door takes on sends what it is handed at once, whatever the peer has
    // not acknowledged yet.
    void acceptedSocketsSendWithoutDelay_data() {
        QTest::addColumn<QString>("door");
        QTest::newRow("LAN share") << "LAN share";
        QTest::newRow("plug-in link") << "plug-in link";
        QTest::newRow("dashboard") << "dashboard";
    }
    void acceptedSocketsSendWithoutDelay() {
        QFETCH(QString, door);
        const std::unique_ptr<Door> opened = openDoor(door);
        QVERIFY(opened->port() != 0);
        const int fd = LoopbackCrowd::connectPlain(opened->port());
        QVERIFY(fd >= 0);
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        int serverEnd = -1;
        QVERIFY(QTest::qWaitFor([&] { return (serverEnd = LoopbackCrowd::serverEndOf(fd)) >= 0; },
                                kDeadlineMs));
        QCOMPARE(tcpOption(serverEnd, TCP_NODELAY), 1);
    }

    // A frame a door makes while the client has not yet acknowledged the one before reaches
    // the client before that acknowledgement: it is not held back until the client's
    // delayed acknowledgement (40 ms here) lets it go.
    //
    // Told by what the client's system has done, not by time: the second frame has arrived
    // while the client has sent nothing since the first. A frame held back for the
    // acknowledgement can only arrive after one. A round in which the machine was too slow
    // to make the second frame, or to look, before the client's system acknowledged the
    // first says nothing either way and is run again.
    void framesLeaveBeforeTheClientAcknowledges_data() {
        QTest::addColumn<QString>("door");
        QTest::newRow("LAN share: a delta after a delta") << "LAN share";
        QTest::newRow("plug-in link: a channel list after a channel list") << "plug-in link";
    }
    void framesLeaveBeforeTheClientAcknowledges() {
        QFETCH(QString, door);
        constexpr int kRounds = 20;
        const std::unique_ptr<Door> opened = openDoor(door);
        QVERIFY(opened->port() != 0);
        LateAcknowledger client;
        client.fd = LoopbackCrowd::connectPlain(opened->port());
        QVERIFY(client.fd >= 0);
        const auto closeClient = qScopeGuard([&client] { ::close(client.fd); });
        int serverEnd = -1;
        QVERIFY(QTest::qWaitFor(
            [&] { return (serverEnd = LoopbackCrowd::serverEndOf(client.fd)) >= 0; }, kDeadlineMs));
        if (opened->greets()) {
            QVERIFY2(spinUntil([&] { return tcpInfo(client.fd).tcpi_bytes_received > 0; }),
                     "the greeting never came");
        }
        QStringList rounds;
        for (int round = 0; round < kRounds; ++round) {
            QVERIFY(client.settle(serverEnd));
            client.holdAcknowledgements();
            const tcp_info before = tcpInfo(client.fd);
            QVERIFY(opened->makeFrame());
            tcp_info now{};
            QVERIFY2(spinUntil([&] {
                         now = tcpInfo(client.fd);
                         return now.tcpi_bytes_received > before.tcpi_bytes_received;
                     }),
                     "the first frame never came");
            const tcp_info first = now;
            QElapsedTimer between;
            between.start();
            QVERIFY(opened->makeFrame());
            QVERIFY2(spinUntil([&] {
                         now = tcpInfo(client.fd);
                         return now.tcpi_bytes_received > first.tcpi_bytes_received;
                     }),
                     "the second frame never came");
            // Both small enough that the client's system holds its acknowledgement back for
            // them; a larger amount is acknowledged at once and proves nothing.
            QVERIFY2(now.tcpi_bytes_received - before.tcpi_bytes_received <= now.tcpi_rcv_mss,
                     qPrintable(QStringLiteral("%1 bytes in two frames, over the %2 the "
                                               "client's system acknowledges late")
                                    .arg(now.tcpi_bytes_received - before.tcpi_bytes_received)
                                    .arg(now.tcpi_rcv_mss)));
            if (now.tcpi_segs_out == before.tcpi_segs_out)
                return;
            rounds << QStringLiteral(
                          "the client sent %1 segments before the second frame "
                          "came, %2 ms after the first")
                          .arg(now.tcpi_segs_out - before.tcpi_segs_out)
                          .arg(double(between.nsecsElapsed()) / 1e6, 0, 'f', 1);
        }
        QFAIL(qPrintable(QStringLiteral("in none of %1 rounds did a frame arrive before the "
                                        "client acknowledged the one before:\n")
                             .arg(kRounds) +
                         rounds.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestListeningSocket)
#include "tst_listening_socket.moc"
