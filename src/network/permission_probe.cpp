/*
 * Opens a browse whose results are ignored and closes it again after the profile's probe time.
 * start() creates the browse and a one-shot timer; both the timer's end() and the owner's stop()
 * release the browse through the same path, which does nothing when none runs.
 */
#include "network/permission_probe.h"

#include <algorithm>

#include "platform/console.h"

PermissionProbe::PermissionProbe(const AdvertisedServiceProfile& profile, ServiceBrowser& browser,
                                 Clock& clock, const QObject* queueContext, QObject* parent)
    : QObject(parent),
      m_profile(profile),
      m_browser(browser),
      m_clock(clock),
      m_queueContext(queueContext) {}

PermissionProbe::~PermissionProbe() {
    m_ends.clear();
    stop();
}

void PermissionProbe::start() {
    if (m_browse)
        return;
    // Finished ends are swept here and not in their own callback, where erasing the entry would
    // destroy the timer that is still calling.
    std::erase_if(m_ends, [](const PendingEnd& pending) { return *pending.done; });

    // Reports arrive on the queue's context, so the callback carries its own prefix and does not
    // capture the probe.
    auto onReport = [prefix = m_profile.probeFailurePrefix](const ServiceBrowseReport& report) {
        if (report.state == ServiceDiscoveryState::failed)
            Console::line(prefix + report.error.description);
    };
    // The probe only has to be seen browsing; what it finds is of no interest.
    auto ignoreResults = [](const QList<ServiceBrowseResult>&, const QList<ServiceBrowseChange>&) {
    };
    m_browse = m_browser.browse(m_profile.serviceType, m_queueContext, std::move(onReport),
                                std::move(ignoreResults));

    auto done = std::make_shared<bool>(false);
    std::unique_ptr<Timer> timer = m_clock.singleShot(m_profile.probeTime, this, [this, done] {
        *done = true;
        end();
    });
    m_ends.push_back({std::move(timer), std::move(done)});
}

void PermissionProbe::stop() {
    if (m_browse) {
        m_browse->cancel();
        m_browse.reset();
    }
}

void PermissionProbe::end() {
    stop();
}
