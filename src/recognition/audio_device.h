#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

// An input device of the audio hardware layer. Identity is the UID alone: two values with
// the same `id` are equal whatever their other fields.
struct AudioDevice {
    QString id;                  // the device's UID
    QString name;                // display name, tagged " [AVB]" or " [DANTE]"
    std::uint32_t deviceID = 0;  // the hardware layer's object index
    std::optional<std::uint32_t> transportType;

    bool operator==(const AudioDevice& other) const { return id == other.id; }

    // The display name of a device: its name followed by " [AVB]" when its transport is
    // AVB or its name or UID contains "avb" in any letter case, else by " [DANTE]" when
    // either contains "dante"; otherwise the name unchanged.
    static QString displayName(const QString& name, const QString& uid,
                               std::optional<std::uint32_t> transportType);
    // True when the display name carries one of the two transport tags.
    static bool isTagged(const QString& name, const QString& uid,
                         std::optional<std::uint32_t> transportType);
    // The system's own default aggregate devices are hidden from lists, unless tagged.
    static bool isHiddenAggregate(const QString& uid, const QString& displayName);
};

size_t qHash(const AudioDevice& device, size_t seed = 0);

Q_DECLARE_METATYPE(AudioDevice)
