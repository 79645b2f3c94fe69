/*
 * Runs one browse at a time and turns its reports into a permission state. probe() gives the
 * browse and its timer the same generation number, and handleReport() and finish() do nothing when
 * that number is outdated or the browse has ended. A failure ends the browse at once, while a
 * ready report leaves it running until the timer fires.
 */
#include "settings/local_network_probe.h"

LocalNetworkProbe::LocalNetworkProbe(ServiceBrowser& browser, Clock& clock, QObject* parent)
    : QObject(parent), m_browser(browser), m_clock(clock) {}

LocalNetworkProbe::~LocalNetworkProbe() {
    stop();
}

void LocalNetworkProbe::probe() {
    stop();
    // Needed besides stop(): once the new browse is set, a late callback of the old one would pass
    // the m_browse test and is told apart only by its number.
    const quint64 generation = ++m_generation;
    setState(LocalNetworkPermissionState::checking);
    m_browse = m_browser.browse(
        kServiceType, this,
        [this, generation](const ServiceBrowseReport& report) { handleReport(generation, report); },
        [](const QList<ServiceBrowseResult>&, const QList<ServiceBrowseChange>&) {});
    m_timeout = m_clock.singleShot(kTimeout, this, [this, generation] { finish(generation); });
}

void LocalNetworkProbe::stop() {
    if (m_browse)
        m_browse->cancel();
    m_browse.reset();
}

LocalNetworkPermissionState LocalNetworkProbe::outcomeOfFailure(const MurmelotError& error) {
    if (error.code == kNoAuthorizationCode ||
        error.description.toLower().contains(QLatin1String("noauth")))
        return LocalNetworkPermissionState::denied;
    return LocalNetworkPermissionState::unknown;
}

void LocalNetworkProbe::handleReport(quint64 generation, const ServiceBrowseReport& report) {
    // A replaced browse says nothing about the current probe.
    if (generation != m_generation || !m_browse)
        return;
    if (report.state == ServiceDiscoveryState::ready) {
        setState(LocalNetworkPermissionState::granted);
        return;
    }
    setState(outcomeOfFailure(report.error));
    stop();
}

void LocalNetworkProbe::finish(quint64 generation) {
    if (generation != m_generation || !m_browse)
        return;
    // Only an undecided probe becomes unknown; a granted state reached earlier survives the
    // time-out.
    if (m_state == LocalNetworkPermissionState::checking)
        setState(LocalNetworkPermissionState::unknown);
    stop();
}

void LocalNetworkProbe::setState(LocalNetworkPermissionState state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}
