#pragma once

#include <QObject>
#include <memory>

#include "platform/clock.h"
#include "platform/murmelot_error.h"
#include "platform/service_browser.h"

enum class LocalNetworkPermissionState { checking, granted, denied, unknown };

// Learns whether this application may use the local network by browsing for the LAN sharing
// service type for a moment: a browse that runs means granted; one that fails with the
// no-authorisation error (code -65555, or "noauth" in its description in any case) means
// denied; any other failure (no discovery daemon, a client error) means unknown, and so does
// a browse that reports nothing within kTimeout.
//
// Each probe() replaces the browse before it; reports and the time-out of a replaced browse
// change nothing.
//
// Thread rules: main thread only; the browser and the clock outlive the probe.
class LocalNetworkProbe : public QObject {
    Q_OBJECT

public:
    static constexpr Clock::Duration kTimeout = std::chrono::milliseconds(1500);
    static inline const QString kServiceType = QStringLiteral("_mlgroups._tcp");
    static constexpr int kNoAuthorizationCode = -65555;

    LocalNetworkProbe(ServiceBrowser& browser, Clock& clock, QObject* parent = nullptr);
    ~LocalNetworkProbe() override;

    LocalNetworkPermissionState state() const { return m_state; }
    bool isRunning() const { return m_browse != nullptr; }

    // Sets checking and starts a new browse, replacing a running one.
    void probe();
    // Ends the running browse; the state stays as it is.
    void stop();

    static LocalNetworkPermissionState outcomeOfFailure(const MurmelotError& error);

signals:
    void stateChanged();

private:
    void setState(LocalNetworkPermissionState state);
    void handleReport(quint64 generation, const ServiceBrowseReport& report);
    void finish(quint64 generation);

    ServiceBrowser& m_browser;
    Clock& m_clock;
    LocalNetworkPermissionState m_state = LocalNetworkPermissionState::unknown;
    std::unique_ptr<ServiceDiscoveryHandle> m_browse;
    std::unique_ptr<Timer> m_timeout;
    quint64 m_generation = 0;
};
