#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "platform/service_discovery.h"

// One service that a browse found.
struct ServiceBrowseResult {
    QString name;
    QString type;    // "_mlgroups._tcp", as the browse was asked for
    QString domain;  // as the daemon reports it ("local")
    // The network interface it was seen on (if_nametoindex() numbering); a service seen on
    // two interfaces gives two results.
    int interfaceIndex = 0;

    friend bool operator==(const ServiceBrowseResult&, const ServiceBrowseResult&) = default;
};

// One change of a browse's result set.
struct ServiceBrowseChange {
    enum class Kind { added, removed };
    Kind kind = Kind::added;
    ServiceBrowseResult result;

    friend bool operator==(const ServiceBrowseChange&, const ServiceBrowseChange&) = default;
};

// A report about a browse's own state (not about its results).
struct ServiceBrowseReport {
    ServiceDiscoveryState state = ServiceDiscoveryState::ready;
    MurmelotError error;  // failed: why
};

// The answer of a resolve.
struct ServiceResolution {
    ServiceDiscoveryState state = ServiceDiscoveryState::ready;
    MurmelotError error;  // failed: why
    // ready: the service's host ("studio.local"), port and the addresses found for it.
    QString hostName;
    quint16 port = 0;
    QList<QHostAddress> addresses;
};

// Finds services of one type on the local network and resolves them to host, port and
// addresses.
//
// Thread rules: browse() and resolve() may be called from any thread. Every handler call
// is delivered on `context`'s thread (an object of the main thread or
// SerialQueue::context()), queued, never inside the call that started the operation, and not
// at all once `context` is destroyed or the handle is cancelled. The handle must be cancelled or
// destroyed before `context` is destroyed. For one browse, reports and result changes arrive in the
// order they happened.
//
// Which implementation a service uses is the caller's choice: the application passes
// ServiceBrowser::system(); tests pass a FakeServiceRegistry and never the system one, so no
// test browses a real network.
class ServiceBrowser {
public:
    using ReportHandler = std::function<void(const ServiceBrowseReport& report)>;
    // `results` is the complete current set after `changes`; called once per batch of
    // changes the daemon delivers.
    using ResultsHandler = std::function<void(const QList<ServiceBrowseResult>& results,
                                              const QList<ServiceBrowseChange>& changes)>;
    using ResolveHandler = std::function<void(const ServiceResolution& resolution)>;

    virtual ~ServiceBrowser() = default;

    // Browses `type` in the default domain until the handle is cancelled or destroyed.
    // A browse that fails reports failed and delivers no results until a daemon serves it.
    virtual std::unique_ptr<ServiceDiscoveryHandle> browse(const QString& type,
                                                           const QObject* context,
                                                           ReportHandler onReport,
                                                           ResultsHandler onResults) = 0;

    // Resolves one result of a browse. `onResolved` is called once, with the answer or a
    // failure (also when the service is gone); nothing after that.
    virtual std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult& service,
                                                            const QObject* context,
                                                            ResolveHandler onResolved) = 0;

    // The process-wide browser on the system's Avahi daemon. Created on first use; it lives
    // until the process ends.
    static ServiceBrowser& system();
};
