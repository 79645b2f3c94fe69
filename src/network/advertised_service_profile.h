#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>
#include <chrono>
#include <optional>

#include "platform/computer_name_source.h"

class SettingsStore;

// What differs between the two services that listen on the local network and advertise
// themselves (LAN group sharing and the plug-in link); everything else they share.
//
// How a service applies its settings, on the main thread:
//   const auto settings = AdvertisedServiceSettings::read(profile, store, names);
//   if (!settings.enabled) { stop(); return; }  // stop() also calls m_probe.stop()
//   if (settings.isServedBy(listener exists, m_activePort, m_activeBonjourName)) return;
//   cancel the listener and its connections (not the probe); label := settings.broadcastName;
//   m_probe.start();  // PermissionProbe, before the listener is made
//   listen on settings.port; on success advertise settings.broadcastName as
//   profile.serviceType through its ServiceAdvertiser, on its queue's context;
//   m_activePort := settings.port; m_activeBonjourName := settings.broadcastName (also after
//   a failed start, so the next application tries again).
// The published name may differ from the label after a collision (the advertiser's ready
// report says so); the label and m_activeBonjourName keep the broadcast name.
struct AdvertisedServiceProfile {
    // How the stored "enabled" value turns the service on.
    enum class EnabledRule {
        // On unless a Boolean false is stored (missing or another type: on).
        unlessStoredFalse,
        // On only when a Boolean true is stored (missing or another type: off).
        onlyStoredTrue,
    };

    QString enabledKey;
    QString portKey;
    QString broadcastNameKey;
    EnabledRule enabledRule = EnabledRule::onlyStoredTrue;
    bool registeredEnabled = false;
    quint16 defaultPort = 0;
    QString queueLabel;
    // Advertised and browsed by the permission probe.
    QString serviceType;
    std::chrono::milliseconds probeTime{0};
    // The console line of a failed probe is this followed by the error.
    QString probeFailurePrefix;

    static const AdvertisedServiceProfile& lanSharing();
    static const AdvertisedServiceProfile& wendrel();

    // The six registered defaults of both services; the application object registers them
    // at start-up.
    static QVariantMap registeredDefaults();
};

// A service's three settings as it applies them.
struct AdvertisedServiceSettings {
    bool enabled = false;
    // The stored port when it lies in 1 to 65535, else the profile's default port.
    quint16 port = 0;
    // sanitizedBroadcastName() of the stored wish ("" when none is stored).
    QString broadcastName;

    // Reads the settings afresh (main thread: it may ask for the computer's name).
    static AdvertisedServiceSettings read(
        const AdvertisedServiceProfile& profile, const SettingsStore& store,
        const ComputerNameSource& names = ComputerNameSource::system());

    // The restart rule: true when a listener exists and was started with this port and
    // name, so applying these settings changes nothing (listener, clients, probe and label
    // stay). Otherwise the service restarts its listener.
    bool isServedBy(bool hasListener, std::optional<quint16> activePort,
                    const std::optional<QString>& activeBonjourName) const;
};
