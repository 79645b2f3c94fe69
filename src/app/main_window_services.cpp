/*
 * Connects the changes of messages, channels, groups and API settings to the network services, and
 * runs those services between the window's appearance and its close. A change handler only adds
 * flags to m_pendingFeeds; a task posted to the main thread takes the flags and feeds the services
 * from the data as it stands then. A settings change takes its own way and restarts the dashboard
 * at once. m_active gates both ways, so changes outside the window's life are dropped and the next
 * appearance reads everything afresh.
 */
#include "app/main_window_services.h"

#include "app/app_services.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "network/api_settings_manager.h"
#include "network/dashboard_content.h"
#include "network/lan_group_share_service.h"
#include "network/lan_source_browser.h"
#include "network/web_dashboard_service.h"
#include "network/wendrel_audio_ingress.h"
#include "network/wendrel_share_service.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "recognition/speech_recognizer.h"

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
        // The comparison takes the port as stored, before it is limited. While inactive nothing is
        // restarted here, because mainWindowAppeared() reads the settings again.
        if (m_active && (api.isEnabled() != m_appliedEnabled || api.port() != m_appliedPort))
            restartWebDashboard();
    };
    connect(&m_services.apiSettings(), &APISettingsManager::isEnabledChanged, this, restart);
    connect(&m_services.apiSettings(), &APISettingsManager::portChanged, this, restart);
}

MainWindowServices::~MainWindowServices() = default;

void MainWindowServices::mainWindowAppeared() {
    // Set first, so that a change announced while the services start is still scheduled by
    // feedLater().
    m_active = true;
    m_services.lanShareService().applySettings();
    m_services.lanSourceBrowser().startBrowsing();

    WendrelShareService& link = m_services.wendrelShareService();
    QPointer<AppServices> services(&m_services);
    // The link keeps this function after the call returns, so it checks the QPointer and answers
    // an empty list once the services are gone.
    link.channelSnapshotProvider = [services] {
        return services ? services->channelManager().channels() : QList<Channel>();
    };
    // The ingress is used on the link's queue only; the root keeps it (and the recogniser)
    // until the link and its queue are gone, so the queue's tasks may hold it directly.
    WendrelAudioIngress* ingress = &m_services.wendrelAudioIngress();
    SpeechRecognizer* recognizer = &m_services.speechRecognizer();
    // Queued before the packet handler is installed and the settings are applied, so the ingress
    // has its recogniser before work queued later reaches it.
    link.queue().async([ingress, recognizer] {
        ingress->setSpeechRecognizer(
            {recognizer, [recognizer] { recognizer->bindMultiChannelCallbacks(); },
             [recognizer](const QUuid& channelId, std::vector<float> samples, double rate) {
                 recognizer->multiChannelRecognizer().appendExternalPCM(channelId,
                                                                        std::move(samples), rate);
             }});
    });
    // Installed before the listener starts, so that no packet of an early plug-in goes by
    // unseen.
    link.setOnOpusPacket(
        [ingress](const WendrelOpusPacket& packet) { ingress->handlePacket(packet); });
    // The packet handler calls the ingress directly, while a closed connection is posted, which
    // keeps the ingress on the link's queue wherever the close is announced.
    link.onConnectionClosed = [ingress, queue = &link.queue()](WendrelConnectionId id) {
        queue->async([ingress, id] { ingress->connectionClosed(id); });
    };
    link.applySettings();

    publishLANSnapshot();
    link.updateChannels(m_services.channelManager().channels());
    // Needed besides the restart below, which returns before its own push when the API is
    // disabled.
    pushDashboardSnapshot();
    restartWebDashboard();
    // The gesture camera starts here when gestures are enabled.
    if (m_services.gestureManager().isEnabled())
        m_services.gestureManager().start();
}

void MainWindowServices::mainWindowClosed() {
    stopServices();
}

void MainWindowServices::stopServices() {
    // Cleared first: a feed already posted then drops out, and changes announced during the stop
    // schedule nothing.
    m_active = false;
    m_services.lanShareService().stop();
    m_services.lanSourceBrowser().stop();
    WendrelShareService& link = m_services.wendrelShareService();
    // With the callbacks gone before stop(), connections ended by it post no work to the ingress;
    // clearDecoders() covers them.
    link.setOnOpusPacket({});
    link.onConnectionClosed = {};
    link.stop();
    // On the link's queue, so that no decode is under way while the decoders go.
    link.queue().async([ingress = &m_services.wendrelAudioIngress()] { ingress->clearDecoders(); });
    m_services.webDashboardService().stop();
    // The gesture camera stops here.
    m_services.gestureManager().stop();
}

void MainWindowServices::publishLANSnapshot() {
    ++m_lanPublishes;
    m_services.lanShareService().publish(m_services.channelManager().groups(),
                                         m_services.channelManager().channels(),
                                         m_services.messages().messages());
}

void MainWindowServices::pushDashboardSnapshot() {
    m_services.webDashboardService().updateSnapshot(
        m_services.channelManager().channels(), m_services.channelManager().groups(),
        m_services.messages().messages().newest(kDashboardMessageWindow));
}

void MainWindowServices::restartWebDashboard() {
    WebDashboardService& dashboard = m_services.webDashboardService();
    // Recorded even when the API is disabled, so that the next settings signal is compared with
    // what was last acted on.
    m_appliedEnabled = m_services.apiSettings().isEnabled();
    m_appliedPort = m_services.apiSettings().port();
    dashboard.stop();
    if (!m_appliedEnabled)
        return;
    dashboard.start(dashboardPort(m_services.apiSettings().port()));
    pushDashboardSnapshot();
}

quint16 MainWindowServices::dashboardPort(qint64 storedPort) {
    // A stored 80 gives 1024 and 70000 gives 65535.
    return APISettingsManager::clampedPort(storedPort);
}

void MainWindowServices::feedLater(int feeds) {
    if (!m_active)
        return;
    // Flags already waiting mean a task is already posted. A new message sets 1 | 2 = 3; a channel
    // change in the same turn makes it 7, and the one task serves both.
    const bool scheduled = m_pendingFeeds != 0;
    m_pendingFeeds |= feeds;
    if (!scheduled)
        MainThread::post(this, [this] { runPendingFeeds(); });
}

void MainWindowServices::runPendingFeeds() {
    // Emptied before the active check and the feeds: flags left behind would make feedLater()
    // believe a task is still posted, and a change caused by a feed gets a task of its own.
    const int feeds = std::exchange(m_pendingFeeds, 0);
    // Stopped meanwhile: the next appearance feeds everything anew.
    if (!m_active)
        return;
    if (feeds & lanFeed)
        publishLANSnapshot();
    if (feeds & linkFeed)
        m_services.wendrelShareService().updateChannels(m_services.channelManager().channels());
    if (feeds & dashboardFeed)
        pushDashboardSnapshot();
}

void MainWindowServices::handleMessageCountChange() {
    feedLater(lanFeed | dashboardFeed);
}

void MainWindowServices::handleGroupsChange() {
    feedLater(lanFeed | dashboardFeed);
}

void MainWindowServices::handleChannelsChange() {
    feedLater(lanFeed | linkFeed | dashboardFeed);
}
