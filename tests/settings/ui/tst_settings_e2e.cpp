// The application's windows over the real composition root, every service bound to
// 127.0.0.1 on ports the system picks and service discovery kept in the process: the HTTP
// service and the plug-in link switched on from the settings window and reached over the
// loopback.
#include <QLabel>
#include <QLineEdit>
#include <QTcpSocket>
#include <QtTest>

#include "../../app/app_test_rig.h"
#include "../../network/dashboard_test_client.h"
#include "app/settings_window_state.h"
#include "app/ui/application_windows.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "model/language_manager.h"
#include "network/api_settings_manager.h"
#include "network/web_dashboard_service.h"
#include "network/wendrel_share_service.h"
#include "own_listeners.h"
#include "widgets/toggle_switch.h"

namespace {

QByteArray health(quint16 port) {
    return DashboardTestClient::exchange(
        port, {QByteArrayLiteral("GET /health HTTP/1.1\r\nHost: 127.0.0.1:") +
               QByteArray::number(port) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n")});
}

void commitPort(QLineEdit* field, quint16 port) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::number(port));
    QTest::keyClick(field, Qt::Key_Return);
}

}  // namespace

class TestSettingsE2E : public QObject {
    Q_OBJECT

private slots:
    void dashboardAndPluginLinkFromTheSettingsWindow();
};

void TestSettingsE2E::dashboardAndPluginLinkFromTheSettingsWindow() {
    AppTestRig::resetStore();
    AppTestRig rig;
    AppServices& services = rig.build([](AppServices::Dependencies& d) { d.anyFreePorts = true; });
    WebDashboardService& dashboard = services.webDashboardService();
    services.languageManager().setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
    ApplicationWindows windows(services);
    QVERIFY(QTest::qWaitForWindowExposed(windows.showMainWindow(), 20000));
    SettingsWindow* settings = windows.openSettingsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(settings, 20000));

    // The dashboard switched on: the typed port is stored, the service listens.
    settings->state().select(SettingsSection::api);
    QWidget* api = settings->currentPage();
    auto* port = api->findChild<QLineEdit*>(QStringLiteral("apiPortField"));
    commitPort(port, 18181);
    QTest::mouseClick(api->findChild<ToggleSwitch*>(QStringLiteral("apiEnabledSwitch")),
                      Qt::LeftButton);
    auto* status = api->findChild<QLabel*>(QStringLiteral("apiStatus"));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running"), 10000);
    QCOMPARE(APISettingsManager::kPortKey.read(services.settings()), qint64(18181));
    const quint16 first = dashboard.runningPort().value_or(0);
    QVERIFY(health(first).endsWith("ok"));

    // A new port committed: the dashboard starts again and answers on its new listener only.
    QObject context;
    QStringList states;
    QObject::connect(&dashboard, &WebDashboardService::stateChanged, &context,
                     [&] { states << dashboard.stateText(); });
    commitPort(port, 18182);
    QCOMPARE(APISettingsManager::kPortKey.read(services.settings()), qint64(18182));
    QVERIFY(states.contains(WebDashboardService::kStarting));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running"), 10000);
    const quint16 second = dashboard.runningPort().value_or(0);
    QVERIFY(health(second).endsWith("ok"));
    // Unless the system handed the same port out again, the first listener is gone.
    if (second != first)
        QTRY_VERIFY_WITH_TIMEOUT(!processListensOn(first), 10000);

    // The plug-in link.
    settings->state().select(SettingsSection::sharing);
    QWidget* sharing = settings->currentPage();
    auto* linkStatus = sharing->findChild<QLabel*>(QStringLiteral("wendrelStatus"));
    QCOMPARE(linkStatus->text(), QStringLiteral("Not listening"));
    QTest::mouseClick(sharing->findChild<ToggleSwitch*>(QStringLiteral("wendrelSwitch")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(linkStatus->text(), QStringLiteral("Listening · 0 client(s)"), 10000);
    QTcpSocket plugin;
    plugin.connectToHost(QHostAddress::LocalHost,
                         services.wendrelShareService().listeningPort().value_or(0));
    QVERIFY(plugin.waitForConnected(10000));
    QTRY_COMPARE_WITH_TIMEOUT(linkStatus->text(), QStringLiteral("Listening · 1 client(s)"), 10000);
}

QTEST_MAIN(TestSettingsE2E)
#include "tst_settings_e2e.moc"
