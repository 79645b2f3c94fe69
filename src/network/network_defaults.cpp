#include "network/network_defaults.h"

#include "network/advertised_service_profile.h"
#include "platform/settings_store.h"

void registerNetworkDefaults(SettingsStore& store) {
    store.registerDefaults(AdvertisedServiceProfile::registeredDefaults());
}
