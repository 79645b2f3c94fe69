/*
 * Builds the fixed profiles of two local network services and turns what the store holds into
 * settings a service can apply. Each profile is made once, on first use, and handed out by
 * reference. read() takes the keys and fallback rules from the profile it is given, so both
 * services share one path, and isServedBy() then compares the result with the state of a running
 * listener.
 */
#include "network/advertised_service_profile.h"

#include "network/broadcast_name.h"
#include "platform/settings_store.h"

using namespace std::chrono_literals;

const AdvertisedServiceProfile& AdvertisedServiceProfile::lanSharing() {
    static const AdvertisedServiceProfile profile{
        QStringLiteral("Murmelot.lanSharing.enabled"),
        QStringLiteral("Murmelot.lanSharing.port"),
        QStringLiteral("Murmelot.lanSharing.broadcastName"),
        EnabledRule::unlessStoredFalse,
        true,
        38383,
        QStringLiteral("com.murmelot.lan.share"),
        QStringLiteral("_mlgroups._tcp"),
        1500ms,
        QStringLiteral("ℹ️ Local network permission probe: "),
    };
    return profile;
}

const AdvertisedServiceProfile& AdvertisedServiceProfile::wendrel() {
    static const AdvertisedServiceProfile profile{
        QStringLiteral("Murmelot.wendrel.enabled"),
        QStringLiteral("Murmelot.wendrel.port"),
        QStringLiteral("Murmelot.wendrel.broadcastName"),
        EnabledRule::onlyStoredTrue,
        false,
        38384,
        QStringLiteral("com.murmelot.wendrel.share"),
        QStringLiteral("_mlwendrel._tcp"),
        2000ms,
        QStringLiteral("ℹ️ Wendrel local network permission probe: "),
    };
    return profile;
}

QVariantMap AdvertisedServiceProfile::registeredDefaults() {
    QVariantMap defaults;
    for (const AdvertisedServiceProfile* profile : {&lanSharing(), &wendrel()}) {
        defaults.insert(profile->enabledKey, profile->registeredEnabled);
        // Widened so that the variant holds a qint64 and not the profile's quint16.
        defaults.insert(profile->portKey, qint64(profile->defaultPort));
        defaults.insert(profile->broadcastNameKey, QString());
    }
    return defaults;
}

AdvertisedServiceSettings AdvertisedServiceSettings::read(const AdvertisedServiceProfile& profile,
                                                          const SettingsStore& store,
                                                          const ComputerNameSource& names) {
    AdvertisedServiceSettings settings;
    const QVariant enabled = store.value(profile.enabledKey);
    // The type is checked before the value, because toBool() would also convert numbers and text.
    // A stored number 0 is not a Boolean, so it leaves an unlessStoredFalse service on and an
    // onlyStoredTrue service off.
    const bool isBoolean = enabled.typeId() == QMetaType::Bool;
    settings.enabled = profile.enabledRule == AdvertisedServiceProfile::EnabledRule::onlyStoredTrue
                           ? isBoolean && enabled.toBool()
                           : !(isBoolean && !enabled.toBool());

    // A missing port becomes 0, which fails the range test and so selects the default. The test
    // has to come before the narrowing: 70000 cast to quint16 would pass as 4464.
    const qint64 port = store.integerValue(profile.portKey).value_or(0);
    settings.port = port >= 1 && port <= 65535 ? quint16(port) : profile.defaultPort;

    settings.broadcastName = sanitizedBroadcastName(
        store.stringValue(profile.broadcastNameKey).value_or(QString()), names);
    return settings;
}

bool AdvertisedServiceSettings::isServedBy(bool hasListener, std::optional<quint16> activePort,
                                           const std::optional<QString>& activeBonjourName) const {
    // An empty optional never equals a value, so a port or name not yet recorded makes this false.
    return hasListener && activePort == port && activeBonjourName == broadcastName;
}
