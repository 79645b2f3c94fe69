// The application's windows over the real composition root, every service bound to
// 127.0.0.1 and service discovery kept in the process: the HTTP service and the plug-in link
// switched on from the settings window and reached over the loopback.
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
#include "settings/sharing_page_state.h"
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
    SharingPageState::kLanPort.write(AppTestRig::store(), DashboardTestClient::freePort());
    SharingPageState::kWendrelPort.write(AppTestRig::store(), DashboardTestClient::freePort());
    AppTestRig rig;
    AppServices& services = rig.build();
    services.languageManager().setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
    ApplicationWindows windows(services);
    QVERIFY(QTest::qWaitForWindowExposed(windows.showMainWindow(), 20000));
    SettingsWindow* settings = windows.openSettingsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(settings, 20000));

    // The dashboard on a free port.
    settings->state().select(SettingsSection::api);
    QWidget* api = settings->currentPage();
    auto* port = api->findChild<QLineEdit*>(QStringLiteral("apiPortField"));
    const quint16 first = DashboardTestClient::freePort();
    commitPort(port, first);
    QTest::mouseClick(api->findChild<ToggleSwitch*>(QStringLiteral("apiEnabledSwitch")),
                      Qt::LeftButton);
    auto* status = api->findChild<QLabel*>(QStringLiteral("apiStatus"));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running"), 10000);
    QVERIFY(health(first).endsWith("ok"));

    // A new port committed: the dashboard answers there only.
    const quint16 second = DashboardTestClient::freePort();
    commitPort(port, second);
    QTRY_VERIFY_WITH_TIMEOUT(health(second).endsWith("ok"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(health(first).isEmpty(), 10000);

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
                         quint16(SharingPageState::kWendrelPort.read(services.settings())));
    QVERIFY(plugin.waitForConnected(10000));
    QTRY_COMPARE_WITH_TIMEOUT(linkStatus->text(), QStringLiteral("Listening · 1 client(s)"), 10000);
}

QTEST_MAIN(TestSettingsE2E)
#include "tst_settings_e2e.moc"
