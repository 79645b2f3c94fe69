/*
 * Tests PermissionGateState, which holds the microphone and speech statuses and calls back to open
 * the transcript once both are authorized, along with the texts, symbols and tones for its rows.
 * Statuses come from a fake permission service, time from a fake clock, and the stored language
 * from a settings store in a test folder. A test sets the fakes, builds a gate with makeGate() and
 * calls checkPermissions() to make it look at them. The opening is seen through the m_opened
 * counter. Two kinds of waiting occur: delays end when the clock is advanced by hand, while
 * permission answers need the real event loop.
 */
#include <QSignalSpy>
#include <QtTest>

#include "fake_clock.h"
#include "fake_permission_service.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "settings/permission_gate_state.h"
#include "settings/permission_texts.h"
#include "settings_test_folder.h"

using Status = SpeechAuthorizationStatus;
using Tone = PermissionTexts::Tone;

namespace {
// Matches none of the named statuses, to reach the handling of values the code does not know.
const auto kUnknownStatus = static_cast<Status>(42);
}

class TestPermissionGateState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bothAuthorizedOpensTheTranscriptHalfASecondLater();
    void asksOnlyForUndecidedStatuses();
    void rowsShowEachStatus_data();
    void rowsShowEachStatus();
    void openSettingsIsOfferedOnlyWhereAPaneExists();
    void languageRule_data();
    void languageRule();

private:
    std::unique_ptr<PermissionGateState> makeGate(QStringList preferred = {"zh-CN"});

    SettingsTestFolder m_folder;
    std::unique_ptr<SettingsStore> m_store;
    FakeClock m_clock;
    FakePermissionService m_permissions;
    // Raised by the callback given to each gate, so all gates of one test count into the same
    // number.
    int m_opened = 0;
};

// Replaces the permission fake whole, which drops statuses, recorded requests and opened panes of
// the test before. The clock is not set back, so tests may only advance it and must not count on
// its absolute time.
void TestPermissionGateState::init() {
    m_store = std::make_unique<SettingsStore>(m_folder.freshPath());
    m_permissions = FakePermissionService();
    m_opened = 0;
}

void TestPermissionGateState::cleanup() {
    // Gates are locals of the tests and refer to this store, so they are already destroyed here.
    m_store.reset();
}

// The gate works on this object's fakes and store, so later changes to them reach a gate already
// built. The preferred list is captured by value, as the parameter ends with this call.
std::unique_ptr<PermissionGateState> TestPermissionGateState::makeGate(QStringList preferred) {
    return std::make_unique<PermissionGateState>(
        m_permissions, *m_store, m_clock, [this] { ++m_opened; },
        [preferred] { return preferred; });
}

void TestPermissionGateState::bothAuthorizedOpensTheTranscriptHalfASecondLater() {
    m_permissions.statuses[PermissionKind::microphone] = Status::authorized;
    m_permissions.statuses[PermissionKind::speechRecognition] = Status::authorized;
    auto gate = makeGate();
    gate->checkPermissions();
    QVERIFY(gate->allGranted());
    QCOMPARE(PermissionTexts::gateStatusLine(gate->microphoneStatus(), true),
             QStringLiteral("Granted"));
    QCOMPARE(PermissionTexts::gateTone(gate->speechStatus()), Tone::green);
    // Brackets the delay: nothing at 499 ms, opened at 500 ms.
    m_clock.advance(std::chrono::milliseconds(499));
    QCOMPARE(m_opened, 0);
    m_clock.advance(std::chrono::milliseconds(1));
    QVERIFY(m_opened >= 1);

    // A gate that goes away first opens nothing.
    m_opened = 0;
    auto early = makeGate();
    early->checkPermissions();
    // Destroying the gate must also cancel the opening that checkPermissions() had scheduled. The
    // first gate is still alive, so the zero below also shows that it does not open a second time.
    early.reset();
    m_clock.advance(std::chrono::seconds(1));
    QCOMPARE(m_opened, 0);
}

void TestPermissionGateState::asksOnlyForUndecidedStatuses() {
    m_permissions.statuses[PermissionKind::microphone] = Status::authorized;
    m_permissions.grantOnRequest = true;
    auto gate = makeGate();
    gate->checkPermissions();
    QVERIFY(!gate->allGranted());
    gate->requestPermissions();
    // The microphone is already authorized, so only speech is asked for.
    QCOMPARE(m_permissions.requests, QList<PermissionKind>{PermissionKind::speechRecognition});
    // The answer is read afresh on a later turn.
    QCOMPARE(gate->speechStatus(), Status::notDetermined);
    // Runs the event loop until the answer has been read. The fake clock stands still meanwhile,
    // so m_opened stays 0 however long this takes.
    QTRY_COMPARE_WITH_TIMEOUT(gate->speechStatus(), Status::authorized, 20000);
    QCOMPARE(m_opened, 0);
    // The delay starts once the answer completes the pair; no second checkPermissions() is needed.
    m_clock.advance(PermissionGateState::kOpenDelay);
    QVERIFY(m_opened >= 1);

    // Denied, restricted and unknown statuses are never asked for.
    m_permissions.requests.clear();
    m_permissions.statuses[PermissionKind::microphone] = Status::denied;
    m_permissions.statuses[PermissionKind::speechRecognition] = kUnknownStatus;
    auto blocked = makeGate();
    // The new gate has to read the changed statuses before it is asked to request anything.
    blocked->checkPermissions();
    blocked->requestPermissions();
    QVERIFY(m_permissions.requests.isEmpty());
}

void TestPermissionGateState::rowsShowEachStatus_data() {
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("micSymbol");
    QTest::addColumn<QString>("speechSymbol");
    QTest::addColumn<Tone>("tone");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    // Speech has no filled variant: "waveform" serves for authorized as well as undecided, and
    // only the tone and text tell them apart.
    QTest::newRow("authorized") << Status::authorized << "mic.fill"
                                << "waveform" << Tone::green << "Granted"
                                << "已授予";
    // Denied and restricted share the slashed symbols and red; the text alone differs.
    QTest::newRow("denied") << Status::denied << "mic.slash.fill"
                            << "waveform.slash" << Tone::red << "Denied — allow in System Settings"
                            << "已拒绝 - 请在系统设置中允许";
    QTest::newRow("restricted") << Status::restricted << "mic.slash.fill"
                                << "waveform.slash" << Tone::red << "Restricted"
                                << "受限";
    QTest::newRow("not determined")
        << Status::notDetermined << "mic"
        << "waveform" << Tone::orange << "Not determined — tap below to grant"
        << "未确定 - 点击下方按钮授予";
    // An unknown value looks like an undecided one, in orange without a slash, but has its own
    // text.
    QTest::newRow("unknown") << kUnknownStatus << "mic"
                             << "waveform" << Tone::orange << "Unknown"
                             << "未知状态";
}

void TestPermissionGateState::rowsShowEachStatus() {
    QFETCH(Status, status);
    QFETCH(QString, micSymbol);
    QFETCH(QString, speechSymbol);
    QFETCH(Tone, tone);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QCOMPARE(PermissionTexts::symbol(PermissionKind::microphone, status), micSymbol);
    QCOMPARE(PermissionTexts::symbol(PermissionKind::speechRecognition, status), speechSymbol);
    QCOMPARE(PermissionTexts::gateTone(status), tone);
    QCOMPARE(PermissionTexts::gateStatusLine(status, true), english);
    QCOMPARE(PermissionTexts::gateStatusLine(status, false), chinese);
}

void TestPermissionGateState::openSettingsIsOfferedOnlyWhereAPaneExists() {
    m_permissions.statuses[PermissionKind::microphone] = Status::authorized;
    auto gate = makeGate();
    gate->checkPermissions();
    // Speech is not authorized, yet nothing is offered while the service has no pane to open.
    QVERIFY(!gate->showsOpenSettings());
    // No new check follows: whether a pane exists is asked at the moment of the call.
    m_permissions.settingsPane = true;
    QVERIFY(gate->showsOpenSettings());
    // Only speech is missing: the microphone pane opens all the same.
    gate->openMicrophonePrivacySettings();
    QCOMPARE(m_permissions.openedPanes, QStringList{"Privacy_Microphone"});
    m_permissions.statuses[PermissionKind::speechRecognition] = Status::authorized;
    // Once both are authorized the offer goes away, even though the pane still exists.
    gate->checkPermissions();
    QVERIFY(!gate->showsOpenSettings());
}

void TestPermissionGateState::languageRule_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<bool>("english");
    // A stored "en" or "zh" settles the language against the preferred list.
    QTest::newRow("en decides") << QVariant("en") << QStringList{"zh-CN"} << true;
    QTest::newRow("zh decides") << QVariant("zh") << QStringList{"en-US"} << false;
    QTest::newRow("EN falls back on en-GB") << QVariant("EN") << QStringList{"en-GB"} << true;
    // The stored value is compared with case, so "EN" decides nothing. Of the preferred languages
    // only the first counts: zh-CN gives Chinese although en-US follows.
    QTest::newRow("EN is not en: zh-CN decides")
        << QVariant("EN") << QStringList{"zh-CN", "en-US"} << false;
    QTest::newRow("ZH is not zh: en-US decides") << QVariant("ZH") << QStringList{"en-US"} << true;
    // Unlike the stored value, a preferred language is matched without regard to case.
    QTest::newRow("nothing, EN-us") << QVariant() << QStringList{"EN-us", "zh"} << true;
    // A first language that is not English gives Chinese texts, and so does an empty list in the
    // next row.
    QTest::newRow("other, de") << QVariant("fr") << QStringList{"de-DE", "en-US"} << false;
    QTest::newRow("no preferred languages") << QVariant() << QStringList{} << false;
}

void TestPermissionGateState::languageRule() {
    QFETCH(QVariant, stored);
    QFETCH(QStringList, preferred);
    QFETCH(bool, english);
    auto gate = makeGate(preferred);
    QSignalSpy changed(gate.get(), &PermissionGateState::changed);
    // An invalid QVariant stands for a store without a language, which is not the same as storing
    // an empty one.
    if (stored.isValid())
        InterfaceText::kLanguage.write(*m_store, stored.toString());
    QCOMPARE(gate->isEnglish(), english);
    // One write gives one signal, even where the language in use stays the same, as with "EN" over
    // en-GB.
    QCOMPARE(changed.count(), stored.isValid() ? 1 : 0);
    QCOMPARE(gate->text(QStringLiteral("授予权限"), QStringLiteral("Grant Permissions")),
             english ? QStringLiteral("Grant Permissions") : QStringLiteral("授予权限"));
}

QTEST_GUILESS_MAIN(TestPermissionGateState)
#include "tst_permission_gate_state.moc"
