#pragma once

#include "platform/avahi_client_connection.h"
#include "platform/service_browser.h"

// ServiceBrowser on the Avahi daemon (named apart from Avahi's own AvahiServiceBrowser type). A
// browse covers every interface the daemon serves; a service seen over IPv4 and IPv6 on one
// interface is one result. While no daemon runs a browse reports failed and delivers nothing; it
// starts, and reports ready, when a daemon appears. When the daemon goes away its results are
// reported removed.
class AvahiDiscoveryBrowser : public ServiceBrowser {
public:
    // `connection` must outlive the browser and every handle it gave out.
    explicit AvahiDiscoveryBrowser(AvahiClientConnection& connection);

    std::unique_ptr<ServiceDiscoveryHandle> browse(const QString& type, const QObject* context,
                                                   ReportHandler onReport,
                                                   ResultsHandler onResults) override;
    std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult& service,
                                                    const QObject* context,
                                                    ResolveHandler onResolved) override;

private:
    AvahiClientConnection& m_connection;
};
