/*
 * Checks SharingPageState together with the LAN and Wendrel share services of an AppTestRig, using
 * TCP connections on the loopback interface. A port edit goes to the settings at once, but the
 * running service takes up a typed port or name only on commit, after an idle time or when the
 * page is destroyed. Tests therefore watch both the setting and the service. Each one calls
 * makeState() and then appear(). Idle and refresh times pass only when the rig's clock is
 * advanced, while socket events are waited for in real time.
 */
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "../app/app_test_rig.h"
#include "network/lan_group_share_service.h"
#include "network/wendrel_share_service.h"
#include "settings/sharing_page_state.h"

using Service = SharingPageState::Service;

namespace {

// The order matters: with no default route the automatic choice is the first entry, so the second
// one shows that a choice by name took effect.
const QList<NetworkInterfaceEntry> kEntries{{"eth0", "10.0.0.5"}, {"wlp2s0", "192.0.2.7"}};

}  // namespace

class TestSharingPageState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portTypingStoresEachValidValue_data();
    void portTypingStoresEachValidValue();
    void externalPortChangeReplacesTheText();
    void servicesApplyOnCommitOrIdleNotPerKeystroke();
    void lanSwitchStopsAndStartsTheService();
    void wendrelStatusFollowsTheListener();
    void namesAndAddresses();

private:
    std::unique_ptr<SharingPageState> makeState();

    std::unique_ptr<AppTestRig> m_rig;
    // Read through a callback each time the page asks for interfaces, so a test can change the
    // list while a page exists.
    QList<NetworkInterfaceEntry> m_entries = kEntries;
};

// The store is reset before the rig builds its services on it. With anyFreePorts set, tests ask
// listeningPort() for the port in use instead of assuming the stored number. The interface list is
// restored because namesAndAddresses() shortens it.
void TestSharingPageState::init() {
    AppTestRig::resetStore();
    m_rig = std::make_unique<AppTestRig>();
    m_rig->build([](AppServices::Dependencies& d) { d.anyFreePorts = true; });
    m_entries = kEntries;
}

void TestSharingPageState::cleanup() {
    m_rig.reset();
}

// Returns a pointer so that a test can destroy the page midway. The two paths do not exist, which
// keeps this machine's own default route out of the result. The lambda captures `this`, so it
// returns the current m_entries and not a copy from construction.
std::unique_ptr<SharingPageState> TestSharingPageState::makeState() {
    AppServices& services = m_rig->services();
    return std::make_unique<SharingPageState>(
        services.lanShareService(), services.wendrelShareService(), services.settings(),
        m_rig->clock, m_rig->names,
        NetworkInterfaces({QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent")}),
        [this] { return m_entries; });
}

// `typed` holds the whole field text after each keystroke, `stored` each value the setting then
// changes to, and `text` what the field shows at the end.
void TestSharingPageState::portTypingStoresEachValidValue_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QList<qint64>>("stored");
    QTest::addColumn<QString>("text");
    QTest::newRow("digit by digit")
        << QStringList{"4", "40", "400", "4000"} << QList<qint64>{4, 40, 400, 4000} << "4000";
    // "4x" is filtered to "4", which equals the stored port, so no second change is seen.
    QTest::newRow("a letter is removed, the number before stays")
        << QStringList{"4", "4x"} << QList<qint64>{4} << "4";
    QTest::newRow("0 is not stored") << QStringList{"0"} << QList<qint64>{} << "0";
    // 70000 is above 65535, the highest port. The field keeps showing it while the setting stays
    // at 7000.
    QTest::newRow("70000 is not stored") << QStringList{"7", "70", "700", "7000", "70000"}
                                         << QList<qint64>{7, 70, 700, 7000} << "70000";
    QTest::newRow("a leading zero goes") << QStringList{"0", "08"} << QList<qint64>{8} << "8";
    QTest::newRow("cleared") << QStringList{""} << QList<qint64>{} << "";
}

void TestSharingPageState::portTypingStoresEachValidValue() {
    QFETCH(QStringList, typed);
    QFETCH(QList<qint64>, stored);
    QFETCH(QString, text);
    auto state = makeState();
    state->appear();
    const qint64 before = SharingPageState::kLanPort.read(m_rig->services().settings());
    QCOMPARE(state->portText(Service::lan), QString::number(before));
    QList<qint64> seen;
    SettingBinding<qint64> port(m_rig->services().settings(), SharingPageState::kLanPort);
    // Connected after appear(), so only changes caused by the edits are recorded. `seen` is
    // declared before `port`, so the binding and its connection are destroyed before the list the
    // lambda writes to.
    connect(&port, &SettingBindingBase::changed, this, [&] { seen << port.value(); });
    for (const QString& t : typed)
        state->editPortText(Service::lan, t);
    QCOMPARE(seen, stored);
    QCOMPARE(state->portText(Service::lan), text);
    // Input with no valid port leaves the earlier one in place: after "0" the setting still holds
    // `before`, after "70000" it holds 7000.
    QCOMPARE(port.value(), stored.isEmpty() ? before : stored.last());
}

void TestSharingPageState::externalPortChangeReplacesTheText() {
    auto state = makeState();
    state->appear();
    QSignalSpy texts(state.get(), &SharingPageState::portTextChanged);
    // Written past the page, straight to the settings, as another part of the program would do it.
    // The field must follow with a single signal.
    SharingPageState::kWendrelPort.write(m_rig->services().settings(), 40001);
    QCOMPARE(state->portText(Service::wendrel), QStringLiteral("40001"));
    QCOMPARE(texts.count(), 1);
}

void TestSharingPageState::servicesApplyOnCommitOrIdleNotPerKeystroke() {
    LANGroupShareService& lan = m_rig->services().lanShareService();
    auto state = makeState();
    state->appear();
    const quint16 first = *lan.listeningPort();
    // A restart closes every client.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, first);
    QVERIFY(client.waitForConnected(10000));
    // The client can be connected before the service has counted it, so the count is polled while
    // events are processed.
    QTRY_COMPARE_WITH_TIMEOUT(lan.clientCount(), 1, 10000);
    const QString digits = QStringLiteral("40123");
    for (int i = 1; i <= digits.size(); ++i)
        state->editPortText(Service::lan, digits.left(i));
    QCOMPARE(SharingPageState::kLanPort.read(m_rig->services().settings()), qint64(40123));
    // Nothing restarted on the partial ports.
    QCOMPARE(lan.listeningPort(), std::optional<quint16>(first));
    QCOMPARE(lan.clientCount(), 1);
    // Stops one millisecond short of the idle time; the next advance of one millisecond reaches it
    // and triggers the restart.
    m_rig->clock.advance(SharingPageState::kApplyIdle - std::chrono::milliseconds(1));
    QCOMPARE(lan.listeningPort(), std::optional<quint16>(first));
    QCOMPARE(lan.clientCount(), 1);
    m_rig->clock.advance(std::chrono::milliseconds(1));
    // The dropped client is the proof of a restart. The check after it only asks that the service
    // listens on some port again.
    QCOMPARE(lan.clientCount(), 0);
    QVERIFY(lan.listeningPort());
    // The disconnect may already have been handled, and waitForDisconnected() returns false on an
    // unconnected socket, so the state is tested first.
    QVERIFY(client.state() == QAbstractSocket::UnconnectedState ||
            client.waitForDisconnected(10000));

    // A name typed and committed applies at once.
    state->editBroadcastName(Service::lan, QStringLiteral("S"));
    state->editBroadcastName(Service::lan, QStringLiteral("St"));
    // Two edits have been made, yet the service still has its old label until commit().
    QCOMPARE(lan.snapshotBroadcastLabel(), QStringLiteral("Show-Host"));
    state->commit(Service::lan);
    QCOMPARE(lan.snapshotBroadcastLabel(), QStringLiteral("St"));
    // Nothing is left to apply later.
    m_rig->clock.advance(std::chrono::seconds(2));
    QCOMPARE(lan.snapshotBroadcastLabel(), QStringLiteral("St"));

    // A page that goes away within the idle time still applies what was typed.
    state->editBroadcastName(Service::lan, QStringLiteral("Stage"));
    // Destroying the page must apply the pending name itself, since the clock is not advanced
    // again. `state` is null from here on.
    state.reset();
    QCOMPARE(lan.snapshotBroadcastLabel(), QStringLiteral("Stage"));
}

void TestSharingPageState::lanSwitchStopsAndStartsTheService() {
    LANGroupShareService& lan = m_rig->services().lanShareService();
    auto state = makeState();
    state->appear();
    QVERIFY(state->isEnabled(Service::lan));
    QVERIFY(lan.listeningPort());
    // Unlike typed text, the switch acts at once: no commit and no clock advance is needed before
    // the port closes or opens.
    state->setEnabled(Service::lan, false);
    QVERIFY(!lan.listeningPort());
    state->setEnabled(Service::lan, true);
    QVERIFY(lan.listeningPort());
}

void TestSharingPageState::wendrelStatusFollowsTheListener() {
    WendrelShareService& wendrel = m_rig->services().wendrelShareService();
    auto state = makeState();
    state->appear();
    QCOMPARE(state->wendrelStatus(true), QStringLiteral("Not listening"));
    QCOMPARE(state->wendrelStatus(false), QStringLiteral("未监听"));
    state->setEnabled(Service::wendrel, true);
    // Listening may start only after events are processed, so it is waited for. Only then can the
    // status and the port below be read.
    QTRY_VERIFY_WITH_TIMEOUT(wendrel.isListening(), 10000);
    QCOMPARE(state->wendrelStatus(false), QStringLiteral("监听中 · 0 个客户端"));
    QCOMPARE(state->wendrelStatus(true), QStringLiteral("Listening · 0 client(s)"));

    QTcpSocket plugin;
    plugin.connectToHost(QHostAddress::LocalHost, *wendrel.listeningPort());
    QVERIFY(plugin.waitForConnected(10000));
    QTRY_COMPARE_WITH_TIMEOUT(state->wendrelStatus(true), QStringLiteral("Listening · 1 client(s)"),
                              10000);
}

void TestSharingPageState::namesAndAddresses() {
    auto state = makeState();
    state->appear();
    QCOMPARE(state->broadcastNamePlaceholder(), QStringLiteral("Show Host.local"));
    QVERIFY(state->hostName().endsWith(QStringLiteral(".local")));

    // Automatic: no default route here, so the first listed.
    QCOMPARE(state->localAddress(), QStringLiteral("10.0.0.5"));
    auto options = state->interfaceOptions(false);
    // The automatic choice plus the two interfaces of kEntries.
    QCOMPARE(options.size(), 3);
    QCOMPARE(options.at(0).text, QStringLiteral("自动"));
    QCOMPARE(options.at(0).value, QString());
    QCOMPARE(options.at(2).text, QStringLiteral("wlp2s0 — 192.0.2.7"));

    state->setInterfaceName(QStringLiteral("wlp2s0"));
    QCOMPARE(state->localAddress(), QStringLiteral("192.0.2.7"));

    // The interface goes away: the address is "—", the choice stays stored and listed.
    m_entries = {{"eth0", "10.0.0.5"}};
    // The changed list is noticed at the next refresh, so the clock has to pass one full interval
    // first.
    m_rig->clock.advance(SharingPageState::kRefreshInterval);
    QCOMPARE(state->localAddress(), QStringLiteral("—"));
    options = state->interfaceOptions(true);
    QCOMPARE(options.last().value, QStringLiteral("wlp2s0"));
    QCOMPARE(options.first().text, QStringLiteral("Automatic"));
    QCOMPARE(state->interfaceName(), QStringLiteral("wlp2s0"));

    // Back to the automatic choice, which finds the one interface left without waiting for a
    // refresh.
    state->setInterfaceName(QString());
    QCOMPARE(state->localAddress(), QStringLiteral("10.0.0.5"));
}

// No GUI is needed, but the application object is: the sockets and the polling checks depend on
// its event processing.
QTEST_GUILESS_MAIN(TestSharingPageState)
#include "tst_sharing_page_state.moc"
