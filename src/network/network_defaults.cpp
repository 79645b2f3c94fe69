#include "network/network_defaults.h"

#include "network/advertised_service_profile.h"
#include "platform/settings_store.h"

void registerNetworkDefaults(SettingsStore& store) {
    QVariantMap defaults = AdvertisedServiceProfile::registeredDefaults();
    // Read by the sharing settings page only: which interface's address it shows.
    defaults.insert(QStringLiteral("Murmelot.lanSharing.interfaceName"), QString());
    store.registerDefaults(defaults);
}
