#pragma once

#include <QString>
#include <optional>

#include "model/channel.h"

class AudioDeviceManager;

// What a channel card says and does to its channel: the subtitle naming where the audio
// comes from, whether the card may open the editor, the duplicate it makes and the texts
// of its delete confirmation. `english` is the interface language at the moment of use.
class ChannelCardText {
public:
    static inline const QString kLANSourcePrefix = QStringLiteral("lan-source:");
    static inline const QString kLANNetworkPrefix = QStringLiteral("lan-network:");

    // The text after "lan-source:" trimmed, or the channel's name when that is blank;
    // absent for other channels.
    static std::optional<QString> lanSourceLabel(const Channel& channel);
    // The same for "lan-network:".
    static std::optional<QString> lanNetworkLabel(const Channel& channel);
    // A "lan-source:" channel is fed and named by its LAN sender: no editor opens for it.
    static bool isLocked(const Channel& channel);

    // "Desk - Network Source", "Mic - Channel 2", "Default Device - Default Channel"…;
    // a device UID `devices` does not list reads as the default device.
    static QString subtitle(const Channel& channel, const AudioDeviceManager& devices,
                            bool english);

    // A new channel with a fresh id, the name followed by " Copy" / " 副本", the display
    // colour stored as custom components, every other field copied.
    static Channel duplicate(const Channel& channel, bool english);

    static QString deleteTitle(bool english);
    static QString deleteMessage(const Channel& channel, bool english);
};
