/*
 * Derives a device's tag and its hidden status from its name, UID and transport. One
 * classification, tagOf(), serves both displayName() and isTagged(), so the suffix and the
 * yes-or-no answer cannot disagree.
 */
#include "recognition/audio_device.h"

#include <QHash>

#include "platform/audio_hardware.h"

namespace {
enum class Tag { None, AVB, Dante };

Tag tagOf(const QString& name, const QString& uid, std::optional<std::uint32_t> transportType) {
    const QString lowerName = name.toLower();
    const QString lowerUid = uid.toLower();
    const QLatin1String avb("avb");
    // AVB is tested before Dante, so a name containing both gets only the AVB tag. An absent
    // transport never equals kAVB, which leaves the choice to the texts.
    if (transportType == AudioTransport::kAVB || lowerName.contains(avb) || lowerUid.contains(avb))
        return Tag::AVB;
    const QLatin1String dante("dante");
    if (lowerName.contains(dante) || lowerUid.contains(dante))
        return Tag::Dante;
    return Tag::None;
}
}  // namespace

QString AudioDevice::displayName(const QString& name, const QString& uid,
                                 std::optional<std::uint32_t> transportType) {
    switch (tagOf(name, uid, transportType)) {
        case Tag::AVB:
            return name + QStringLiteral(" [AVB]");
        case Tag::Dante:
            return name + QStringLiteral(" [DANTE]");
        case Tag::None:
            break;
    }
    return name;
}

bool AudioDevice::isTagged(const QString& name, const QString& uid,
                           std::optional<std::uint32_t> transportType) {
    return tagOf(name, uid, transportType) != Tag::None;
}

bool AudioDevice::isHiddenAggregate(const QString& uid, const QString& displayName) {
    if (uid.startsWith(QLatin1String("CADefaultDeviceAggregate-"), Qt::CaseSensitive))
        return true;
    // Both words must occur, in either order: "Default Aggregate" is hidden, "Aggregate 1" is not.
    const QString lower = displayName.toLower();
    return lower.contains(QLatin1String("aggregate")) && lower.contains(QLatin1String("default"));
}

// Hashes the id alone to agree with operator==, since equal keys must hash alike.
size_t qHash(const AudioDevice& device, size_t seed) {
    return qHash(device.id, seed);
}
