#include "app/main_window_services.h"

#include "app/app_services.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "network/api_settings_manager.h"
#include "network/web_dashboard_service.h"

MainWindowServices::MainWindowServices(AppServices& services, QObject* parent)
    : QObject(parent), m_services(services) {
    connect(&m_services.messages(), &MessageList::countChanged, this,
            &MainWindowServices::handleMessageCountChange);
    connect(&m_services.channelManager(), &ChannelManager::groupsChanged, this,
            &MainWindowServices::handleGroupsChange);
    connect(&m_services.channelManager(), &ChannelManager::channelsChanged, this,
            &MainWindowServices::handleChannelsChange);
    // A store of the same value announces itself too; only a change restarts.
    auto restart = [this] {
        const APISettingsManager& api = m_services.apiSettings();
        if (m_active && (api.isEnabled() != m_appliedEnabled || api.port() != m_appliedPort))
            restartWebDashboard();
    };
    connect(&m_services.apiSettings(), &APISettingsManager::isEnabledChanged, this, restart);
    connect(&m_services.apiSettings(), &APISettingsManager::portChanged, this, restart);
}

MainWindowServices::~MainWindowServices() = default;

void MainWindowServices::mainWindowAppeared() {
    m_active = true;
    // The LAN group share applies its settings here, then the plug-in link gets its
    // channel provider, packet and close callbacks and applies its settings.
    publishLANSnapshot();
    // The plug-in link's channel list is updated here.
    pushDashboardSnapshot();
    restartWebDashboard();
    // The gesture camera starts here when gestures are enabled.
}

void MainWindowServices::mainWindowClosed() {
    stopServices();
}

void MainWindowServices::stopServices() {
    m_active = false;
    // The LAN group share stops here, then the plug-in link (callbacks cleared first, its
    // decoders emptied on the link's own queue).
    m_services.webDashboardService().stop();
    // The gesture camera stops here.
}

void MainWindowServices::publishLANSnapshot() {
    // The LAN group share publishes groups, channels and messages here.
}

void MainWindowServices::pushDashboardSnapshot() {
    m_services.webDashboardService().updateSnapshot(m_services.channelManager().channels(),
                                                    m_services.channelManager().groups(),
                                                    m_services.messages().messages());
}

void MainWindowServices::restartWebDashboard() {
    WebDashboardService& dashboard = m_services.webDashboardService();
    m_appliedEnabled = m_services.apiSettings().isEnabled();
    m_appliedPort = m_services.apiSettings().port();
    dashboard.stop();
    if (!m_appliedEnabled)
        return;
    dashboard.start(dashboardPort(m_services.apiSettings().port()));
    pushDashboardSnapshot();
}

quint16 MainWindowServices::dashboardPort(qint64 storedPort) {
    return APISettingsManager::clampedPort(storedPort);
}

void MainWindowServices::handleMessageCountChange() {
    if (!m_active)
        return;
    publishLANSnapshot();
    pushDashboardSnapshot();
}

void MainWindowServices::handleGroupsChange() {
    if (!m_active)
        return;
    publishLANSnapshot();
    pushDashboardSnapshot();
}

void MainWindowServices::handleChannelsChange() {
    if (!m_active)
        return;
    publishLANSnapshot();
    // The plug-in link's channel list is updated here.
    pushDashboardSnapshot();
}
