#pragma once

#include <QObject>
#include <QtGlobal>

class AppServices;

// The network services that run while the main window is shown: started in a fixed order
// when it appears, fed with the channels, groups and messages while it stays, and stopped
// when it closes (not when it is merely hidden or minimised). The main window forwards its
// appearance and its close here and does nothing else with the services.
//
// On appearance: the LAN group share applies its settings, the source browser browses, the
// plug-in link gets its channel provider and hands its packets to the audio ingress (which
// feeds the speech recogniser), then applies its settings; then the snapshots go out and
// the dashboard restarts. On close: the share, the browser and the link stop (the link's
// callbacks removed first), the ingress drops its decoders on the link's queue, and the
// dashboard stops.
//
// The feeds follow changes once per turn of the event loop: however many messages, groups
// or channels change in one turn (a stream of LAN posts read in one go), the share, the
// link and the dashboard are fed once, after them. The dashboard gets the newest messages
// it shows, not the whole transcript.
//
// Thread rules: main thread only.
class MainWindowServices : public QObject {
    Q_OBJECT

public:
    explicit MainWindowServices(AppServices& services, QObject* parent = nullptr);
    ~MainWindowServices() override;

    void mainWindowAppeared();
    void mainWindowClosed();
    bool isActive() const { return m_active; }

    // The snapshot feeds.
    void publishLANSnapshot();
    void pushDashboardSnapshot();
    // Stops the dashboard and, when the API is enabled, starts it on the stored port
    // limited to 1024…65535, then feeds it.
    void restartWebDashboard();
    // Stops every service (quitting).
    void stopServices();

    static quint16 dashboardPort(qint64 storedPort);

    // How many times the LAN snapshot was published (each costs a delta to every client).
    quint64 lanPublishCount() const { return m_lanPublishes; }

private:
    enum Feed { lanFeed = 1, dashboardFeed = 2, linkFeed = 4 };
    void feedLater(int feeds);
    void runPendingFeeds();
    void handleMessageCountChange();
    void handleGroupsChange();
    void handleChannelsChange();

    AppServices& m_services;
    bool m_active = false;
    // The API settings the dashboard was last restarted with.
    bool m_appliedEnabled = false;
    qint64 m_appliedPort = -1;
    int m_pendingFeeds = 0;  // Feed flags waiting for the end of this turn
    quint64 m_lanPublishes = 0;
};
