#include "platform/service_discovery.h"

#include "platform/avahi_client_connection.h"
#include "platform/avahi_discovery_browser.h"
#include "platform/avahi_service_advertiser.h"

MurmelotError ServiceDiscoveryError::make(Code code, const QString& description) {
    return MurmelotError(QString::fromLatin1(kDomain), code, description);
}

namespace {

// The process-wide connection; never destroyed, so the system advertiser and browser stay
// valid until the process ends.
AvahiClientConnection& systemConnection() {
    static AvahiClientConnection* connection = new AvahiClientConnection;
    return *connection;
}

}  // namespace

ServiceAdvertiser& ServiceAdvertiser::system() {
    static AvahiServiceAdvertiser* advertiser = new AvahiServiceAdvertiser(systemConnection());
    return *advertiser;
}

ServiceBrowser& ServiceBrowser::system() {
    static AvahiDiscoveryBrowser* browser = new AvahiDiscoveryBrowser(systemConnection());
    return *browser;
}
