/*
 * Turns a channel's stored fields into the texts of its card, reading the channel and the device
 * list without changing either. The audio device UID is tested for the two LAN prefixes first, and
 * only a UID with neither is looked up as a device. duplicate() returns a new record and leaves
 * storing it to the caller.
 */
#include "management/channel_card_text.h"

#include "recognition/audio_device_manager.h"

namespace {

QString pick(bool english, const char* en, const char* zh) {
    return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
}

// The prefix match is case-sensitive. "lan-source: Desk " gives "Desk", while a UID with only
// spaces after the prefix gives the channel's name, so a match always yields a value.
std::optional<QString> labelAfter(const Channel& channel, const QString& prefix) {
    if (!channel.audioDeviceUID || !channel.audioDeviceUID->startsWith(prefix))
        return std::nullopt;
    const QString rest = channel.audioDeviceUID->mid(prefix.size()).trimmed();
    return rest.isEmpty() ? channel.name : rest;
}

}  // namespace

std::optional<QString> ChannelCardText::lanSourceLabel(const Channel& channel) {
    return labelAfter(channel, kLANSourcePrefix);
}

std::optional<QString> ChannelCardText::lanNetworkLabel(const Channel& channel) {
    return labelAfter(channel, kLANNetworkPrefix);
}

bool ChannelCardText::isLocked(const Channel& channel) {
    return channel.audioDeviceUID && channel.audioDeviceUID->startsWith(kLANSourcePrefix);
}

QString ChannelCardText::subtitle(const Channel& channel, const AudioDeviceManager& devices,
                                  bool english) {
    const QString separator = QStringLiteral(" - ");
    const QString networkSource = pick(english, "Network Source", "网络源");
    if (const auto label = lanSourceLabel(channel))
        return *label + separator + networkSource;
    if (const auto label = lanNetworkLabel(channel))
        return *label + separator + networkSource;

    const QString inputText =
        channel.audioInputChannel
            ? pick(english, "Channel", "通道") + u' ' + QString::number(*channel.audioInputChannel)
            : QString();
    // A UID missing from the list falls through to the default text but keeps its input number:
    // input 2 then reads "Default Device - Channel 2".
    if (channel.audioDeviceUID) {
        if (const auto device = devices.device(*channel.audioDeviceUID)) {
            return device->name + separator +
                   (channel.audioInputChannel ? inputText
                                              : pick(english, "Default Channel", "默认通道"));
        }
    }
    const QString defaultDevice = pick(english, "Default Device", "默认设备");
    return channel.audioInputChannel ? defaultDevice + separator + inputText : defaultDevice;
}

Channel ChannelCardText::duplicate(const Channel& channel, bool english) {
    Channel copy = channel;
    copy.id = QUuid::createUuid();
    copy.name = channel.name + pick(english, " Copy", " 副本");
    // All three components are set, so the copy carries the resolved colour as a custom one. The
    // device UID was copied above, so the duplicate of a locked channel is locked too.
    const RgbaColor color = channel.displayColor();
    copy.customColorRed = color.red;
    copy.customColorGreen = color.green;
    copy.customColorBlue = color.blue;
    return copy;
}

QString ChannelCardText::deleteTitle(bool english) {
    return pick(english, "Delete Channel", "删除频道");
}

QString ChannelCardText::deleteMessage(const Channel& channel, bool english) {
    return english ? QStringLiteral("Delete channel \"") + channel.name + QStringLiteral("\"?")
                   : QStringLiteral("确定要删除频道「") + channel.name + QStringLiteral("」吗？");
}
