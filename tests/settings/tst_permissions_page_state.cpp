/*
 * Tests PermissionsPageState, which shows microphone, speech and camera statuses and finds out
 * about local network access by starting a service browse. appear() reads the statuses and starts
 * the browse; its outcome then depends on which comes first: a report, the time-out or the page
 * going away. ScriptedBrowser records each browse and lets a test deliver its reports, and the
 * fake clock decides when the time-out falls. Answers to permission requests arrive through the
 * real event loop, so those tests wait for them.
 */
#include <QSignalSpy>
#include <QtTest>

#include "fake_clock.h"
#include "fake_permission_service.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "settings/permission_texts.h"
#include "settings/permissions_page_state.h"
#include "settings_test_folder.h"

using Status = SpeechAuthorizationStatus;
using Net = LocalNetworkPermissionState;

namespace {

// A browser whose reports the test delivers by hand.
class ScriptedBrowser : public ServiceBrowser {
public:
    // One started browse: what was asked for, the handler to report to, and a flag that tells
    // whether it was cancelled.
    struct Browse {
        QString type;
        ReportHandler onReport;
        // Shared with the handle, so a test can still read it after the page state has destroyed
        // that handle.
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };
    QList<Browse> browses;

    std::unique_ptr<ServiceDiscoveryHandle> browse(const QString& type, const QObject*,
                                                   ReportHandler onReport,
                                                   ResultsHandler) override {
        // Gives no third value, so each entry gets a flag of its own from the member's default.
        // The index in the list is the order of starting, which tests use to pick a browse.
        browses.append({type, std::move(onReport)});
        return std::make_unique<Handle>(browses.last().cancelled);
    }
    // Needed to satisfy the interface; the tests here only browse.
    std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult&, const QObject*,
                                                    ResolveHandler) override {
        return nullptr;
    }
    // Delivers even to a cancelled browse, as a late report would arrive.
    void report(int index, ServiceDiscoveryState state, MurmelotError error = {}) {
        browses[index].onReport({state, error});
    }

private:
    // Only cancel() sets the flag. Destroying the handle does not, so a true flag proves that the
    // browse was cancelled explicitly.
    struct Handle : ServiceDiscoveryHandle {
        explicit Handle(std::shared_ptr<bool> flag) : cancelled(std::move(flag)) {}
        void cancel() override { *cancelled = true; }
        std::shared_ptr<bool> cancelled;
    };
};

// Matches none of the named statuses, to reach the "Unknown" texts.
const auto kUnknownStatus = static_cast<Status>(42);

}  // namespace

class TestPermissionsPageState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void allGrantedLeavesNothingMissing();
    void statusTexts_data();
    void statusTexts();
    void cameraGrantOpensThePaneOnceDecided();
    void askingReReadsEveryStatus();
    void failureOutcome_data();
    void failureOutcome();
    void readyIsGrantedAndTheBrowseEndsAtTheTimeout();
    void waitingEndsUnknown();
    void leavingEarlyKeepsCheckingAndShowingAgainProbesAgain();
    void aReplacedBrowseChangesNothing();

private:
    std::unique_ptr<PermissionsPageState> makeState();

    SettingsTestFolder m_folder;
    std::unique_ptr<SettingsStore> m_store;
    FakeClock m_clock;
    FakePermissionService m_permissions;
    ScriptedBrowser m_browser;
};

void TestPermissionsPageState::init() {
    m_store = std::make_unique<SettingsStore>(m_folder.freshPath());
    m_permissions = FakePermissionService();
    // Empties the record so that index 0 is the first browse of the current test. The clock keeps
    // its time, so tests only advance it by amounts.
    m_browser.browses.clear();
}

void TestPermissionsPageState::cleanup() {
    m_store.reset();
}

// The state works on the fakes themselves, not on copies, so tests can change statuses and deliver
// reports after building it.
std::unique_ptr<PermissionsPageState> TestPermissionsPageState::makeState() {
    return std::make_unique<PermissionsPageState>(m_permissions, m_browser, m_clock, *m_store);
}

void TestPermissionsPageState::allGrantedLeavesNothingMissing() {
    for (PermissionKind kind :
         {PermissionKind::microphone, PermissionKind::speechRecognition, PermissionKind::camera})
        m_permissions.statuses[kind] = Status::authorized;
    auto state = makeState();
    // Every status is authorized already, but the state has not read them yet and so still reports
    // something missing.
    QVERIFY(state->anythingMissing());  // before the page appears
    state->appear();
    QCOMPARE(m_browser.browses.size(), 1);
    QCOMPARE(m_browser.browses.at(0).type, QStringLiteral("_mlgroups._tcp"));
    QCOMPARE(state->localNetwork(), Net::checking);
    // A network check that is still running counts as missing, even with all three statuses
    // authorized.
    QVERIFY(state->anythingMissing());
    m_browser.report(0, ServiceDiscoveryState::ready);
    QVERIFY(!state->anythingMissing());
    m_permissions.statuses[PermissionKind::camera] = Status::denied;
    // The state keeps what it last read; the changed camera status shows only after this call. The
    // network remains granted, so the camera alone makes the difference.
    state->refreshStatuses();
    QVERIFY(state->anythingMissing());
}

void TestPermissionsPageState::statusTexts_data() {
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("cameraSymbol");
    QTest::newRow("authorized") << Status::authorized << "Authorized"
                                << "已授权"
                                << "camera.fill";
    // Restricted and denied share the slashed camera; not determined and unknown share the plain
    // one, and only the text separates them.
    QTest::newRow("restricted") << Status::restricted << "Restricted"
                                << "受限"
                                << "camera.slash.fill";
    QTest::newRow("denied") << Status::denied << "Denied"
                            << "已拒绝"
                            << "camera.slash.fill";
    QTest::newRow("not determined") << Status::notDetermined << "Not Determined"
                                    << "未确定"
                                    << "camera";
    QTest::newRow("unknown") << kUnknownStatus << "Unknown"
                             << "未知状态"
                             << "camera";
}

void TestPermissionsPageState::statusTexts() {
    QFETCH(Status, status);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(QString, cameraSymbol);
    QCOMPARE(PermissionTexts::statusText(status, true), english);
    QCOMPARE(PermissionTexts::statusText(status, false), chinese);
    QCOMPARE(PermissionTexts::symbol(PermissionKind::camera, status), cameraSymbol);
    // These checks do not depend on the row and simply repeat with each one.
    QCOMPARE(PermissionTexts::symbol(PermissionKind::speechRecognition, Status::restricted),
             QStringLiteral("waveform.slash"));
    QCOMPARE(PermissionsPageState::localNetworkText(Net::unknown, false), QStringLiteral("未知"));
    QCOMPARE(PermissionsPageState::localNetworkText(Net::checking, true),
             QStringLiteral("Checking..."));
    QCOMPARE(PermissionsPageState::localNetworkSymbol(Net::denied),
             QStringLiteral("network.slash"));

    // The page's own language rule: exactly "en".
    auto state = makeState();
    // No preferred languages are consulted on this page, so "en-US" gives Chinese here.
    for (const QString& stored : {QStringLiteral("EN"), QStringLiteral("en-US"), QString()}) {
        InterfaceText::kLanguage.write(*m_store, stored);
        QVERIFY(!state->isEnglish());
    }
    InterfaceText::kLanguage.write(*m_store, QStringLiteral("en"));
    // The state was built before these writes, so the language is looked up again and not fixed at
    // construction.
    QVERIFY(state->isEnglish());
}

void TestPermissionsPageState::cameraGrantOpensThePaneOnceDecided() {
    m_permissions.statuses[PermissionKind::camera] = Status::denied;
    m_permissions.settingsPane = true;
    auto state = makeState();
    state->appear();
    QVERIFY(state->canOpenSettings());
    // A camera that was already decided is not asked for again; the request leads to its settings
    // pane instead.
    state->requestAccess(PermissionKind::camera);
    QVERIFY(m_permissions.requests.isEmpty());
    QCOMPARE(m_permissions.openedPanes, QStringList{"Privacy_Camera"});
    // Denied microphone and speech ask nothing and open nothing.
    m_permissions.statuses[PermissionKind::microphone] = Status::denied;
    // Without this the state would still hold the microphone status read by appear(), which was
    // not denied.
    state->refreshStatuses();
    state->requestAccess(PermissionKind::microphone);
    QVERIFY(m_permissions.requests.isEmpty());
    // Still 1, the camera pane from before: the fallback to a pane is the camera's alone.
    QCOMPARE(m_permissions.openedPanes.size(), 1);
}

void TestPermissionsPageState::askingReReadsEveryStatus() {
    auto state = makeState();
    state->appear();
    m_permissions.grantOnRequest = true;
    state->requestAccess(PermissionKind::microphone);
    QCOMPARE(m_permissions.requests, QList<PermissionKind>{PermissionKind::microphone});
    // Meanwhile the camera was granted elsewhere; the re-read brings it along.
    m_permissions.statuses[PermissionKind::camera] = Status::authorized;
    // Runs the event loop until the answer is in. No refreshStatuses() is called, so the request
    // must bring about the re-read itself.
    QTRY_COMPARE_WITH_TIMEOUT(state->status(PermissionKind::microphone), Status::authorized, 20000);
    QCOMPARE(state->status(PermissionKind::camera), Status::authorized);
}

void TestPermissionsPageState::failureOutcome_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<Net>("outcome");
    // Code -65555 means denied whatever the text says.
    QTest::newRow("-65555") << -65555 << "whatever" << Net::denied;
    // With another code the text decides: "NoAuth" anywhere in it, in upper or lower case, means
    // denied. Failures without it tell nothing about permission and end as unknown.
    QTest::newRow("NoAuth") << 3 << "DNSServiceError NoAuth" << Net::denied;
    QTest::newRow("noauth lower case") << 3 << "kdnsserviceerr_noauth" << Net::denied;
    QTest::newRow("no daemon") << 1 << "Daemon not running" << Net::unknown;
    QTest::newRow("other failure") << 3 << "bad state" << Net::unknown;
}

void TestPermissionsPageState::failureOutcome() {
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(Net, outcome);
    auto state = makeState();
    state->appear();
    m_browser.report(0, ServiceDiscoveryState::failed,
                     MurmelotError(QStringLiteral("ServiceDiscovery"), code, description));
    QCOMPARE(state->localNetwork(), outcome);
    // A failure ends the browse at once, without waiting for the time-out.
    QVERIFY(*m_browser.browses.at(0).cancelled);
    // Letting the time-out pass shows that it no longer turns a denied result into unknown.
    m_clock.advance(LocalNetworkProbe::kTimeout);
    QCOMPARE(state->localNetwork(), outcome);
}

void TestPermissionsPageState::readyIsGrantedAndTheBrowseEndsAtTheTimeout() {
    auto state = makeState();
    state->appear();
    m_browser.report(0, ServiceDiscoveryState::ready);
    QCOMPARE(state->localNetwork(), Net::granted);
    // Being ready settles the result but does not stop the browse, which runs on until the
    // time-out.
    QVERIFY(!*m_browser.browses.at(0).cancelled);
    m_clock.advance(LocalNetworkProbe::kTimeout);
    QVERIFY(*m_browser.browses.at(0).cancelled);
    // The time-out only ends the browse here; a result already granted stays.
    QCOMPARE(state->localNetwork(), Net::granted);
}

void TestPermissionsPageState::waitingEndsUnknown() {
    auto state = makeState();
    state->appear();
    // One millisecond short of the limit the check is still open, and the next millisecond ends it
    // as unknown.
    m_clock.advance(LocalNetworkProbe::kTimeout - std::chrono::milliseconds(1));
    QCOMPARE(state->localNetwork(), Net::checking);
    m_clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(state->localNetwork(), Net::unknown);
    QVERIFY(*m_browser.browses.at(0).cancelled);
}

void TestPermissionsPageState::leavingEarlyKeepsCheckingAndShowingAgainProbesAgain() {
    auto state = makeState();
    state->appear();
    state->disappear();
    // Leaving the page cancels the browse without giving a result.
    QVERIFY(*m_browser.browses.at(0).cancelled);
    m_clock.advance(LocalNetworkProbe::kTimeout);
    // The time-out went with the browse; had it stayed, the state would read unknown now.
    QCOMPARE(state->localNetwork(), Net::checking);
    state->appear();
    // Showing the page again starts a second browse, at index 1, which can still reach a result.
    QCOMPARE(m_browser.browses.size(), 2);
    m_browser.report(1, ServiceDiscoveryState::ready);
    QCOMPARE(state->localNetwork(), Net::granted);
}

void TestPermissionsPageState::aReplacedBrowseChangesNothing() {
    auto state = makeState();
    state->appear();
    m_clock.advance(std::chrono::milliseconds(1000));
    // Appearing again without disappear() in between cancels the running browse and starts the
    // check anew.
    state->appear();
    QVERIFY(*m_browser.browses.at(0).cancelled);
    // The first browse's late reports and time-out are inert.
    m_browser.report(0, ServiceDiscoveryState::ready);
    QCOMPARE(state->localNetwork(), Net::checking);
    // Code -65555 would mean denied if it came from the current browse, so it makes a stale report
    // easy to notice.
    m_browser.report(0, ServiceDiscoveryState::failed,
                     MurmelotError(QStringLiteral("ServiceDiscovery"), -65555));
    QCOMPARE(state->localNetwork(), Net::checking);
    // Now 1600 ms after the first browse began but only 600 ms after the second. A time-out left
    // over from the first and due in this span would show as unknown or cancel the second.
    m_clock.advance(std::chrono::milliseconds(600));
    QCOMPARE(state->localNetwork(), Net::checking);
    QVERIFY(!*m_browser.browses.at(1).cancelled);
    // The second browse was not disturbed and still decides the result.
    m_browser.report(1, ServiceDiscoveryState::ready);
    QCOMPARE(state->localNetwork(), Net::granted);
}

QTEST_GUILESS_MAIN(TestPermissionsPageState)
#include "tst_permissions_page_state.moc"
