#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "model/channel.h"
#include "recognition/audio_device.h"

// What a channel row says about where its audio comes from: the source label (device name,
// LAN source or "VST Wendrel"), the line under the channel name, and the fallback symbol
// chosen by the kind of source. Pure functions.
class SourceLabel {
public:
    static inline const QString kLANSourcePrefix = QStringLiteral("lan-source:");
    static inline const QString kLANNetworkPrefix = QStringLiteral("lan-network:");
    // One form under both interface languages.
    static inline const QString kDefaultInputDevice = QStringLiteral("默认输入设备");
    static inline const QString kWendrel = QStringLiteral("VST Wendrel");

    static bool isLANSourceChannel(const Channel& channel);
    static bool isLANNetworkChannel(const Channel& channel);

    // The source label: "VST Wendrel" for a plug-in channel; the default input without a
    // UID; for a LAN UID the rest after its prefix, trimmed, else the channel's name; else
    // the listed device's name, or the default input for a device that is not listed.
    static QString deviceName(const Channel& channel, const QList<AudioDevice>& devices);
    // "iphone.gen3" for a LAN-source channel, "globe" for a network channel, else
    // "person.fill".
    static QString fallbackSymbol(const Channel& channel);
    // The line under the name; empty for a LAN-source channel (no line is shown).
    static QString sourceLine(const Channel& channel, const QString& deviceName,
                              const QString& fallbackSymbol,
                              const std::optional<bool>& networkConnected, bool english);
};
