#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "platform/service_discovery.h"

// A report about one advertisement.
struct ServiceAdvertisementReport {
    ServiceDiscoveryState state = ServiceDiscoveryState::ready;
    // ready: the name the service is published under. When another service of the same
    // type already holds the asked name, the daemon's alternative name (for example
    // "Stage-Left #2"); callers keep their own label and simply learn the published name.
    QString name;
    MurmelotError error;  // failed: why
};

// Publishes services on the local network (DNS-SD over multicast DNS), in the default
// domain, without TXT record.
//
// Thread rules: advertise() may be called from any thread. Every report is delivered on
// `context`'s thread (an object of the main thread or SerialQueue::context()), queued,
// never inside advertise() itself, and not at all once `context` is destroyed or the handle
// is cancelled. The handle must be cancelled or destroyed before `context` is
// destroyed. An advertisement may report several times: failed while no daemon runs, then
// ready once one appears; failed again if it goes away.
//
// Which implementation a service uses is the caller's choice: the application passes
// ServiceAdvertiser::system(); tests pass a FakeServiceRegistry and never the system one,
// so no test publishes anything on a real network.
class ServiceAdvertiser {
public:
    using ReportHandler = std::function<void(const ServiceAdvertisementReport& report)>;

    virtual ~ServiceAdvertiser() = default;

    // Advertises `name` of `type` (such as "_mlgroups._tcp") on `port` of every interface
    // the daemon serves, until the handle is cancelled or destroyed.
    virtual std::unique_ptr<ServiceDiscoveryHandle> advertise(const QString& name,
                                                              const QString& type, quint16 port,
                                                              const QObject* context,
                                                              ReportHandler onReport) = 0;

    // The process-wide advertiser on the system's Avahi daemon. Created on first use; it
    // lives until the process ends.
    static ServiceAdvertiser& system();
};
