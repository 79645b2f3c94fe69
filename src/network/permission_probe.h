#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "network/advertised_service_profile.h"
#include "platform/clock.h"
#include "platform/service_browser.h"

// The short browse of its own service type that a service runs each time it starts its
// listener, so that a system which gates the local network asks for, or records, the
// permission while the service comes up. It publishes nothing; a failed browse writes the
// profile's console line followed by the error, and nothing else depends on it.
//
// How a service uses it: start() as the first step of starting its listener (it does
// nothing while a probe runs, so applying unchanged settings never starts a second one);
// stop() from the service's own stop(). Each start() schedules the end of a probe after the
// profile's probe time; an end cancels and forgets whichever browse runs at that moment, so a
// stop() and start() within the probe time start a second probe that the first one's end
// cancels early.
//
// Thread rules: construct, start(), stop(), isRunning() and destroy on the owner's thread
// (the service's main thread); the ends run there too, so the browse is only ever touched on
// that thread. Browse reports arrive on `queueContext` (the service's SerialQueue::context()),
// where only the console line is written. Destroy the probe before `queueContext`.
class PermissionProbe : public QObject {
    Q_OBJECT
public:
    PermissionProbe(const AdvertisedServiceProfile& profile, ServiceBrowser& browser, Clock& clock,
                    const QObject* queueContext, QObject* parent = nullptr);
    ~PermissionProbe() override;

    void start();
    // Cancels and forgets the running browse. Scheduled ends stay and find nothing, or a
    // later probe, to cancel.
    void stop();
    bool isRunning() const { return m_browse != nullptr; }

private:
    struct PendingEnd {
        std::unique_ptr<Timer> timer;
        std::shared_ptr<bool> done;  // owner's thread only
    };

    void end();

    const AdvertisedServiceProfile& m_profile;
    ServiceBrowser& m_browser;
    Clock& m_clock;
    const QObject* m_queueContext;
    std::unique_ptr<ServiceDiscoveryHandle> m_browse;
    std::vector<PendingEnd> m_ends;
};
