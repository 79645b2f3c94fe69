/*
 * Exercises advertising, browsing, resolving and the permission probe against an Avahi daemon,
 * with raw libavahi calls where another program floods the network. A test creates its connection
 * first and the advertisers and browsers on it afterwards, so they are destroyed before the
 * connection they refer to. Callbacks write into locals of the test, and the QTRY and qWaitFor
 * loops keep the event loop running so that reports can arrive. An advertisement, browse or
 * resolve is tied to the handle it returns, so the handle stays in a local for as long as the test
 * needs its effect.
 */
#include <avahi-client/publish.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

#include "fake_clock.h"
#include "network/advertised_service_profile.h"
#include "network/broadcast_name.h"
#include "network/permission_probe.h"
#include "platform/avahi_client_connection.h"
#include "platform/avahi_discovery_browser.h"
#include "platform/avahi_service_advertiser.h"
#include "platform/console.h"
#include "platform/serial_queue.h"

namespace {

// The flood test spells this type out inside the console line it expects, so a change here must be
// made there too.
const QString kType = QStringLiteral("_mltest._tcp");
// An upper bound for one wait, not a delay: each wait ends as soon as its condition holds.
constexpr int kTimeoutMs = 20000;

// What a browse has reported so far; filled on the main thread.
struct BrowseLog {
    // Kept in order of arrival, because tests look at the first and the last state separately.
    QList<ServiceBrowseReport> reports;
    // The latest full list; each callback replaces it.
    QList<ServiceBrowseResult> results;
    // Accumulated over all callbacks, so a removal can still be found after later batches.
    QList<ServiceBrowseChange> changes;

    // Answers for the present only: a withdrawn service is no longer seen once a newer list has
    // arrived.
    bool sees(const QString& name) const {
        return std::any_of(results.cbegin(), results.cend(),
                           [&](const ServiceBrowseResult& r) { return r.name == name; });
    }
    // Answers from the history, so it stays true even if the same name is announced again later.
    bool sawRemoved(const QString& name) const {
        return std::any_of(changes.cbegin(), changes.cend(), [&](const ServiceBrowseChange& c) {
            return c.kind == ServiceBrowseChange::Kind::removed && c.result.name == name;
        });
    }
};

}  // namespace

// Advertising, browsing and resolving through a real Avahi daemon. Runs only inside
// tests/fixtures/avahi_netns.sh: a private network namespace whose daemon serves the
// loopback interface alone, so nothing is published on a real network.
class TestAvahiServiceDiscovery : public QObject {
    Q_OBJECT

private:
    // The callbacks keep a reference to `log`, so the log must outlive the returned handle.
    // Callers declare the log first, which makes the handle go first.
    std::unique_ptr<ServiceDiscoveryHandle> browse(ServiceBrowser& browser, BrowseLog& log) {
        return browser.browse(
            kType, this, [&log](const ServiceBrowseReport& r) { log.reports.append(r); },
            [&log](const QList<ServiceBrowseResult>& results,
                   const QList<ServiceBrowseChange>& changes) {
                log.results = results;
                log.changes += changes;
            });
    }

    // Advertises and waits for the ready report; returns the published name.
    QString advertiseAndWait(ServiceAdvertiser& advertiser, const QString& name, quint16 port,
                             std::unique_ptr<ServiceDiscoveryHandle>& handle) {
        // Shared with the callback because the handle outlives this function: a report that comes
        // after the return still has a list to append to, where a reference to a local would
        // dangle.
        auto reports = std::make_shared<QList<ServiceAdvertisementReport>>();
        handle = advertiser.advertise(
            name, kType, port, this,
            [reports](const ServiceAdvertisementReport& report) { reports->append(report); });
        (void)QTest::qWaitFor([&] { return !reports->isEmpty(); }, kTimeoutMs);
        // Only the first report decides. A timeout and a failure both come back as an empty name,
        // and the warning tells them apart: "nothing" for the timeout, the error's description for
        // the failure.
        if (reports->isEmpty() || reports->first().state != ServiceDiscoveryState::ready) {
            qWarning() << "advertising" << name << "gave"
                       << (reports->isEmpty() ? QString("nothing")
                                              : reports->first().error.description);
            return QString();
        }
        // The name that was really published, which can differ from the one asked for, as in
        // "Stage-Left #2".
        return reports->first().name;
    }

private slots:
    void initTestCase() {
        // A failure in initTestCase makes QTest skip the remaining test functions, so outside the
        // wrapper no test gets as far as advertising anything.
        if (qgetenv("MURMELOT_AVAHI_NETNS_INSIDE") != "1")
            QFAIL("run this test through tests/fixtures/avahi_netns.sh (private network)");
    }

    // No daemon on the bus (the wrapper run with MURMELOT_AVAHI_NETNS_NO_DAEMON=1):
    // advertising and browsing fail, and the permission probe says so.
    void withoutADaemonTheProbeReportsTheFailure() {
        AvahiClientConnection connection;
        AvahiServiceAdvertiser advertiser(connection);
        AvahiDiscoveryBrowser browser(connection);

        std::unique_ptr<ServiceDiscoveryHandle> advertisement;
        // The empty name is the expected outcome here: the first report was not "ready", or none
        // came in time.
        QCOMPARE(advertiseAndWait(advertiser, QStringLiteral("Stage-Left"), 4000, advertisement),
                 QString());

        const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::wendrel();
        // Capturing begins before the probe starts, so its line cannot slip past. The queue is
        // declared before the probe and therefore outlives it.
        ConsoleCapture console;
        FakeClock clock;
        SerialQueue queue(profile.queueLabel);
        PermissionProbe probe(profile, browser, clock, queue.context());
        probe.start();
        QTRY_COMPARE_WITH_TIMEOUT(console.count(profile.probeFailurePrefix), 1, kTimeoutMs);
        // The count above matches by prefix only; this compares the whole line, including the
        // reason after the prefix.
        QCOMPARE(console.lines().filter(profile.probeFailurePrefix),
                 QStringList{profile.probeFailurePrefix + QStringLiteral("Daemon not running")});
    }

    // Then a daemon appears: the advertisement and the browse made while it was missing are
    // served without being made again.
    void aDaemonStartedLaterIsUsed() {
        // The wrapper passes the configuration for the daemon that this test starts itself;
        // without it the test stops before making any connection.
        const QString config = qEnvironmentVariable("MURMELOT_AVAHI_NETNS_DAEMON_CONFIG");
        QVERIFY(!config.isEmpty());
        AvahiClientConnection connection;
        AvahiServiceAdvertiser advertiser(connection);
        AvahiDiscoveryBrowser browser(connection);
        BrowseLog log;
        auto browsing = browse(browser, log);
        QList<ServiceAdvertisementReport> reports;
        auto advertisement = advertiser.advertise(
            QStringLiteral("Stage-Left"), kType, 4000, this,
            [&](const ServiceAdvertisementReport& report) { reports.append(report); });
        // Both failures must have arrived before the daemon starts. Otherwise the first report
        // could already be "ready" and the checks on first() would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && !log.reports.isEmpty(), kTimeoutMs);
        QCOMPARE(reports.first().state, ServiceDiscoveryState::failed);
        QVERIFY(reports.first().error.is(ServiceDiscoveryError::kDomain,
                                         ServiceDiscoveryError::daemonNotRunning));
        QCOMPARE(log.reports.first().state, ServiceDiscoveryState::failed);

        QProcess daemon;
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No option sends the daemon to the background, so the QProcess stays attached to the
        // daemon itself and terminate() and waitForFinished() below act on it.
        daemon.start(QStringLiteral("avahi-daemon"),
                     {QStringLiteral("--file=") + config, QStringLiteral("--no-drop-root"),
                      QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits")});
        QVERIFY(daemon.waitForStarted(kTimeoutMs));

        // Exactly two reports, "failed" and then "ready", from a single advertise() call: the same
        // handle is carried over to the new daemon.
        QTRY_VERIFY_WITH_TIMEOUT(reports.size() == 2, kTimeoutMs);
        QCOMPARE(reports.last().state, ServiceDiscoveryState::ready);
        QCOMPARE(reports.last().name, QStringLiteral("Stage-Left"));
        QTRY_VERIFY_WITH_TIMEOUT(log.sees(QStringLiteral("Stage-Left")), kTimeoutMs);
        QCOMPARE(log.reports.last().state, ServiceDiscoveryState::ready);

        // Both handles are released while the daemon still runs, so it stops with no advertisement
        // or browse of this test outstanding.
        advertisement.reset();
        browsing.reset();
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(kTimeoutMs));
    }

    void advertisedServiceIsFoundResolvedAndWithdrawn() {
        QTcpServer listener;
        // Port 0 lets the system pick a free port. A real listener is used so that the resolved
        // address and port can be tried with a connection at the end.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        AvahiClientConnection connection;
        AvahiServiceAdvertiser advertiser(connection);
        AvahiDiscoveryBrowser browser(connection);

        BrowseLog log;
        auto browsing = browse(browser, log);
        std::unique_ptr<ServiceDiscoveryHandle> advertisement;
        const QString name = sanitizedBroadcastName(QStringLiteral("Stage Left"));
        QCOMPARE(name, QStringLiteral("Stage-Left"));
        // Equality with the requested name also shows that no alternative was needed, so the name
        // is free again after earlier tests.
        QCOMPARE(advertiseAndWait(advertiser, name, listener.serverPort(), advertisement), name);

        QTRY_VERIFY_WITH_TIMEOUT(log.sees(name), kTimeoutMs);
        QVERIFY(!log.reports.isEmpty());
        QCOMPARE(log.reports.first().state, ServiceDiscoveryState::ready);
        // Dereferencing without a check against cend() relies on the wait above: sees(name) has
        // just been true, and no events are processed in between that could replace the list.
        const ServiceBrowseResult found =
            *std::find_if(log.results.cbegin(), log.results.cend(),
                          [&](const ServiceBrowseResult& r) { return r.name == name; });
        QCOMPARE(found.type, kType);
        QCOMPARE(found.domain, QStringLiteral("local"));

        // Declared before the handle, because the callback writes to it by reference.
        std::optional<ServiceResolution> resolution;
        auto resolving =
            browser.resolve(found, this, [&](const ServiceResolution& r) { resolution = r; });
        QTRY_VERIFY_WITH_TIMEOUT(resolution.has_value(), kTimeoutMs);
        QCOMPARE(resolution->state, ServiceDiscoveryState::ready);
        QCOMPARE(resolution->port, listener.serverPort());
        QVERIFY(resolution->hostName.endsWith(QStringLiteral(".local")));
        // The whole list is compared, so one further address, such as the IPv6 loopback, would
        // fail the test as well as a wrong one.
        QCOMPARE(resolution->addresses, QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)});

        // The answer leads to the listener.
        QTcpSocket socket;
        // Connects to the resolved address rather than the host name, so the check does not depend
        // on the system being able to look up ".local" names.
        socket.connectToHost(resolution->addresses.first(), resolution->port);
        QVERIFY(socket.waitForConnected(kTimeoutMs));
        // waitForConnected() speaks for the client side only; the QTcpServer notices the
        // connection once the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), kTimeoutMs);

        advertisement.reset();
        QTRY_VERIFY_WITH_TIMEOUT(log.sawRemoved(name), kTimeoutMs);
        // Needs no wait of its own: the callback that appended the removal had already replaced
        // the results.
        QVERIFY(!log.sees(name));
    }

    // An advertisement withdrawn before it reported frees its name and never reports: the
    // replacement gets the name itself, not an alternative.
    void aReplacedAdvertisementReportsNothing() {
        AvahiClientConnection connection;
        AvahiServiceAdvertiser advertiser(connection);
        int replacedReports = 0;
        auto replaced =
            advertiser.advertise(QStringLiteral("Stage-Left"), kType, 4000, this,
                                 [&](const ServiceAdvertisementReport&) { ++replacedReports; });
        // Withdrawn at once, with no event loop run by the test in between. The wait for the
        // replacement then runs the loop, which gives a stray report of the first advertisement
        // the chance to show up in the counter.
        replaced.reset();
        std::unique_ptr<ServiceDiscoveryHandle> replacement;
        QCOMPARE(advertiseAndWait(advertiser, QStringLiteral("Stage-Left"), 4001, replacement),
                 QStringLiteral("Stage-Left"));
        QCOMPARE(replacedReports, 0);
    }

    void aTakenNameGetsTheAlternative() {
        // Two connections are two clients of the same daemon, so the second advertiser meets a
        // name it does not hold itself.
        AvahiClientConnection first;
        AvahiClientConnection second;  // as another program on this computer would
        AvahiServiceAdvertiser firstAdvertiser(first);
        AvahiServiceAdvertiser secondAdvertiser(second);
        AvahiDiscoveryBrowser browser(first);
        BrowseLog log;
        auto browsing = browse(browser, log);

        std::unique_ptr<ServiceDiscoveryHandle> a;
        std::unique_ptr<ServiceDiscoveryHandle> b;
        QCOMPARE(advertiseAndWait(firstAdvertiser, QStringLiteral("Stage-Left"), 4000, a),
                 QStringLiteral("Stage-Left"));
        // `a` is still alive and holds "Stage-Left", so the second advertiser must report the
        // changed name instead of an error.
        QCOMPARE(advertiseAndWait(secondAdvertiser, QStringLiteral("Stage-Left"), 4001, b),
                 QStringLiteral("Stage-Left #2"));
        QTRY_VERIFY_WITH_TIMEOUT(log.sees(QStringLiteral("Stage-Left #2")), kTimeoutMs);
        QVERIFY(log.sees(QStringLiteral("Stage-Left")));
    }

    // Another program floods the network with announcements: a browse keeps at most 1024
    // services, says so in one line, and tells the flood in few batches, not one per service.
    void aFloodOfAnnouncementsIsBounded() {
        // 36 groups of 32 make 1152 services, 128 more than the browse keeps.
        constexpr int kGroups = 36;
        constexpr int kPerGroup = 32;  // the daemon's most entries per group
        AvahiClientConnection flooder;
        AvahiClientConnection connection;
        AvahiDiscoveryBrowser browser(connection);
        ConsoleCapture console;
        BrowseLog log;
        int calls = 0;
        // The peak over all callbacks. The final size alone would not reveal a list that had
        // briefly grown past 1024.
        qsizetype largest = 0;
        auto browsing = browser.browse(
            kType, this, [&log](const ServiceBrowseReport& r) { log.reports.append(r); },
            [&](const QList<ServiceBrowseResult>& results,
                const QList<ServiceBrowseChange>& changes) {
                ++calls;
                largest = std::max(largest, results.size());
                log.results = results;
                log.changes += changes;
            });
        std::atomic<int> established{0};
        std::vector<AvahiEntryGroup*> groups;
        // Captures nothing, since it has to convert to a C function pointer; the counter travels
        // through the userdata pointer instead. The counter is atomic, so it does not matter which
        // thread runs the callback.
        const auto groupCallback = [](AvahiEntryGroup*, AvahiEntryGroupState state,
                                      void* userdata) {
            if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
                ++*static_cast<std::atomic<int>*>(userdata);
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The state is read under the connection's lock. Services can be registered only
                // while the client is running, so the flood waits for that.
                bool running = false;
                flooder.withLock([&](AvahiClient*, AvahiClientState state) {
                    running = state == AVAHI_CLIENT_S_RUNNING;
                });
                return running;
            },
            kTimeoutMs));
        flooder.withLock([&](AvahiClient* client, AvahiClientState) {
            for (int g = 0; g < kGroups; ++g) {
                AvahiEntryGroup* group = avahi_entry_group_new(client, groupCallback, &established);
                for (int i = 0; i < kPerGroup; ++i) {
                    // Numbers run on across groups, from "Flood 0" to "Flood 1151" (35 * 32 + 31),
                    // so no two services collide and force a rename.
                    const QByteArray name =
                        QStringLiteral("Flood %1").arg(g * kPerGroup + i).toUtf8();
                    // The null domain and host leave both to the daemon, and the last null ends
                    // the list of TXT strings. Ports repeat from group to group; only the names
                    // have to differ.
                    avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                  AvahiPublishFlags(0), name.constData(),
                                                  kType.toUtf8().constData(), nullptr, nullptr,
                                                  quint16(5000 + i), nullptr);
                }
                // Nothing in the group is announced before the commit.
                avahi_entry_group_commit(group);
                groups.push_back(group);
            }
        });
        // Every group has to be established first, so all 1152 services are really on offer when
        // the limit is checked.
        QTRY_COMPARE_WITH_TIMEOUT(established.load(), kGroups, 60000);
        const QString line = QStringLiteral(
            "⚠️ Browsing _mltest._tcp: more than 1024 services announced; the others are "
            "ignored "
            "until some go");
        QTRY_COMPARE_WITH_TIMEOUT(console.count(line), 1, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(log.results.size(), qsizetype(1024), kTimeoutMs);
        QCOMPARE(largest, qsizetype(1024));
        // Fewer calls than kept services means that at least some arrived together in one batch.
        QVERIFY2(calls < 1024, qPrintable(QString::number(calls)));
        // The groups belong to the flooder's client, so they are freed under its lock and while
        // that connection still exists.
        flooder.withLock([&](AvahiClient*, AvahiClientState) {
            for (AvahiEntryGroup* group : groups)
                avahi_entry_group_free(group);
        });
        // All withdrawn: the browse empties.
        QTRY_COMPARE_WITH_TIMEOUT(log.results.size(), qsizetype(0), 60000);
    }
};

QTEST_MAIN(TestAvahiServiceDiscovery)
#include "tst_avahi_service_discovery.moc"
