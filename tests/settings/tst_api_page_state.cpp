/*
 * Tests the state behind a settings page that switches a web dashboard on and off and edits its
 * port. Table tests check the status wording and tone and what becomes of typed port text; the
 * others drive a real service on the loopback address through start, restart, stop and a failed
 * start. Each test gets a new settings file, settings manager and service from init() and builds
 * its own page state on them. That state is a local variable, so it is gone before cleanup()
 * deletes what it refers to.
 */
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "fake_clock.h"
#include "network/api_settings_manager.h"
#include "network/web_dashboard_service.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "settings/api_page_state.h"
#include "settings/port_input.h"
#include "settings_test_folder.h"

using Tone = ApiPageState::Tone;

// Qt Test calls the private slots by name: init() and cleanup() run around every test and every
// table row, and a slot ending in _data fills the table of the test it is named after.
class TestApiPageState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusFollowsSwitchAndService_data();
    void statusFollowsSwitchAndService();
    void portTyping_data();
    void portTyping();
    void openingThePageStartsNothing();
    void switchStartsAndStopsTheDashboard();
    void failedStartShowsTheErrorRowWhileOn();

private:
    SettingsTestFolder m_folder;
    FakeClock m_clock;
    // The settings manager is built on the store, so the store is declared before it and outlives
    // it even without cleanup().
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<APISettingsManager> m_settings;
    std::unique_ptr<WebDashboardService> m_service;
};

void TestApiPageState::init() {
    // A new path each time keeps a port, switch or language stored by one test out of the next.
    m_store = std::make_unique<SettingsStore>(m_folder.freshPath());
    m_settings = std::make_unique<APISettingsManager>(*m_store);
    m_service = std::make_unique<WebDashboardService>(m_clock, QHostAddress::LocalHost);
}

// Takes things down in the reverse order of init(), so the store goes last, after the manager that
// refers to it.
void TestApiPageState::cleanup() {
    m_service.reset();
    m_settings.reset();
    m_store.reset();
}

void TestApiPageState::statusFollowsSwitchAndService_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<Tone>("tone");
    // The switch outranks the service: although the state text reports a failed start, the page
    // says only that it is disabled.
    QTest::newRow("off") << false << "启动失败" << false << "Disabled"
                         << "未启用" << Tone::red;
    QTest::newRow("not started") << true << "未启动" << false << "Not Started"
                                 << "未启动" << Tone::secondary;
    QTest::newRow("starting") << true << "启动中" << false << "Starting"
                              << "启动中" << Tone::secondary;
    QTest::newRow("running") << true << "运行中" << true << "Running"
                             << "运行中" << Tone::green;
    QTest::newRow("failed") << true << "启动失败" << false << "Failed to Start"
                            << "启动失败" << Tone::red;
    // A text that is not one of the known states is shown unchanged in both languages. The tone
    // still turns red, because of the word FAILED in it; "Paused" in the next row stays neutral.
    QTest::newRow("other text with FAILED")
        << true << "Listener FAILED: busy" << false << "Listener FAILED: busy"
        << "Listener FAILED: busy" << Tone::red;
    QTest::newRow("other text") << true << "Paused" << false << "Paused"
                                << "Paused" << Tone::secondary;
}

void TestApiPageState::statusFollowsSwitchAndService() {
    QFETCH(bool, enabled);
    QFETCH(QString, state);
    QFETCH(bool, running);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(Tone, tone);
    // The last argument chooses English. The service's own state text is the Chinese wording,
    // which is why the rows feed that in.
    QCOMPARE(ApiPageState::statusTextFor(enabled, state, true), english);
    QCOMPARE(ApiPageState::statusTextFor(enabled, state, false), chinese);
    QCOMPARE(ApiPageState::statusToneFor(enabled, state, running), tone);
}

void TestApiPageState::portTyping_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("port");
    // 8 lies below the smallest accepted port, 1024. The text stays as typed so that the user can
    // go on, and the stored port remains the default 18080.
    QTest::newRow("8 stays until Return") << QStringList{"8"} << false << "8" << qint64(18080);
    // Committing pulls the number into the range 1024 to 65535 and rewrites the text to match: 8
    // becomes 1024, and 70000 further down becomes 65535.
    QTest::newRow("8 and Return") << QStringList{"8"} << true << "1024" << qint64(1024);
    QTest::newRow("8080 digit by digit")
        << QStringList{"8", "80", "808", "8080"} << false << "8080" << qint64(8080);
    QTest::newRow("70000 pasted") << QStringList{"70000"} << false << "70000" << qint64(18080);
    QTest::newRow("70000 and Return") << QStringList{"70000"} << true << "65535" << qint64(65535);
    // The letter is dropped while editing, and the digits left over form a valid port, stored
    // without Return.
    QTest::newRow("letter among digits") << QStringList{"80a80"} << false << "8080" << qint64(8080);
    // Full-width digits stay in the field but do not count as a number, so even Return neither
    // changes the text nor stores a port.
    QTest::newRow("full-width digits")
        << QStringList{"８０８０"} << true << "８０８０" << qint64(18080);
    QTest::newRow("cleared") << QStringList{""} << true << "" << qint64(18080);
    // Too big for a 64-bit integer, this is not treated like 70000: Return leaves the text alone
    // and does not clamp it to 65535.
    QTest::newRow("too large for 64 bits") << QStringList{"99999999999999999999999"} << true
                                           << "99999999999999999999999" << qint64(18080);
}

void TestApiPageState::portTyping() {
    QFETCH(QStringList, typed);
    QFETCH(bool, commit);
    QFETCH(QString, text);
    QFETCH(qint64, port);
    ApiPageState state(*m_settings, *m_service, *m_store);
    state.appear();
    // With a fresh settings file the field starts at the default port, which the rows above expect
    // to find unchanged when nothing valid was typed.
    QCOMPARE(state.portText(), QStringLiteral("18080"));
    for (const QString& t : typed)
        state.editPortText(t);
    if (commit)
        state.commitPortText();
    QCOMPARE(state.portText(), text);
    QCOMPARE(m_settings->port(), port);
    // With the switch off nothing starts, whatever was stored.
    QCOMPARE(m_service->stateText(), WebDashboardService::kNotStarted);
    // The address follows the stored port and not the text: with "8" in the field it still shows
    // 18080.
    QCOMPARE(state.addressText(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

void TestApiPageState::openingThePageStartsNothing() {
    m_settings->setIsEnabled(true);
    ApiPageState state(*m_settings, *m_service, *m_store);
    state.appear();
    // Gives a start that was merely queued the chance to run, so that the checks below would
    // notice it.
    QCoreApplication::processEvents();
    QCOMPARE(m_service->stateText(), WebDashboardService::kNotStarted);
    QVERIFY(!m_service->runningPort());
}

void TestApiPageState::switchStartsAndStopsTheDashboard() {
    // The typed ports are stored; the service listens on ports the system picks.
    m_service->setAnyFreePort(true);
    ApiPageState state(*m_settings, *m_service, *m_store);
    state.appear();
    // A complete valid port is stored at once, without Return; with the switch off, the service is
    // left alone.
    state.editPortText(QStringLiteral("18181"));
    QCOMPARE(m_settings->port(), qint64(18181));
    QCOMPARE(m_service->stateText(), WebDashboardService::kNotStarted);

    // From here the page answers in English. The test of the failed start does not write this
    // setting and therefore expects Chinese text.
    InterfaceText::kLanguage.write(*m_store, QStringLiteral("en"));
    state.setEnabled(true);
    // Starting finishes in the event loop, so the test waits for it, at most 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->stateText(), WebDashboardService::kRunning, 10000);
    QVERIFY(m_service->runningPort());
    QCOMPARE(state.statusText(), QStringLiteral("Running"));
    QCOMPARE(state.statusTone(), Tone::green);
    QVERIFY(!state.showsErrorRow());

    // A new port while on: the dashboard starts again.
    QObject context;
    // Collects every state the service passes through, since kStarting may already be over when it
    // is looked for. The connection ends with `context`, so the lambda is not called once this
    // function has returned and cleanup() deletes the service.
    QStringList states;
    connect(m_service.get(), &WebDashboardService::stateChanged, &context,
            [&] { states << m_service->stateText(); });
    state.editPortText(QStringLiteral("18182"));
    QCOMPARE(m_settings->port(), qint64(18182));
    // Checked without waiting: the restart has to begin inside editPortText(). That also makes the
    // wait below meaningful, because the kRunning it finds must come from the new start.
    QVERIFY(states.contains(WebDashboardService::kStarting));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->stateText(), WebDashboardService::kRunning, 10000);
    QVERIFY(m_service->runningPort());

    state.setEnabled(false);
    // Stopping may take a while too, so the port is polled until it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!m_service->runningPort(), 10000);
    QCOMPARE(state.statusText(), QStringLiteral("Disabled"));
    QCOMPARE(state.statusTone(), Tone::red);
}

void TestApiPageState::failedStartShowsTheErrorRowWhileOn() {
    // Port 0 lets the system pick a free port. This server holds it for the whole test, so the
    // dashboard cannot listen on it; setAnyFreePort() is not used here, which makes the stored
    // port count.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    ApiPageState state(*m_settings, *m_service, *m_store);
    state.editPortText(QString::number(occupant.serverPort()));
    state.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->stateText(), WebDashboardService::kStartFailed, 10000);
    QCOMPARE(state.statusText(), QStringLiteral("启动失败"));
    QCOMPARE(state.statusTone(), Tone::red);
    QVERIFY(state.showsErrorRow());
    QVERIFY(!state.errorText().isEmpty());

    // Switching off hides the failure: the status reads as disabled and the error row goes away
    // without a successful start in between.
    state.setEnabled(false);
    QCOMPARE(state.statusText(), QStringLiteral("未启用"));
    QVERIFY(!state.showsErrorRow());
}

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestApiPageState)
#include "tst_api_page_state.moc"
