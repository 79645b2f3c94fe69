#pragma once

#include "platform/avahi_client_connection.h"
#include "platform/service_advertiser.h"

// ServiceAdvertiser on the Avahi daemon. Each advertisement is one entry group on every
// interface the daemon serves. A name another service already holds takes Avahi's
// alternative name ("Stage-Left #2"), which the ready report carries. While no daemon runs
// an advertisement reports failed and waits; it is published, and reports ready, when a
// daemon appears.
class AvahiServiceAdvertiser : public ServiceAdvertiser {
public:
    // `connection` must outlive the advertiser and every handle it gave out.
    explicit AvahiServiceAdvertiser(AvahiClientConnection& connection);

    std::unique_ptr<ServiceDiscoveryHandle> advertise(const QString& name, const QString& type,
                                                      quint16 port, const QObject* context,
                                                      ReportHandler onReport) override;

private:
    AvahiClientConnection& m_connection;
};
