#include "transcript/source_label.h"

bool SourceLabel::isLANSourceChannel(const Channel& channel) {
    return channel.audioDeviceUID.value_or(QString()).startsWith(kLANSourcePrefix);
}

bool SourceLabel::isLANNetworkChannel(const Channel& channel) {
    return channel.audioDeviceUID.value_or(QString()).startsWith(kLANNetworkPrefix);
}

QString SourceLabel::deviceName(const Channel& channel, const QList<AudioDevice>& devices) {
    if (channel.wendrelEnabled.value_or(false))
        return kWendrel;
    if (!channel.audioDeviceUID)
        return kDefaultInputDevice;
    const QString& uid = *channel.audioDeviceUID;
    for (const QString& prefix : {kLANSourcePrefix, kLANNetworkPrefix}) {
        if (uid.startsWith(prefix)) {
            const QString rest = uid.mid(prefix.size()).trimmed();
            return rest.isEmpty() ? channel.name : rest;
        }
    }
    for (const AudioDevice& device : devices)
        if (device.id == uid)
            return device.name;
    return kDefaultInputDevice;
}

QString SourceLabel::fallbackSymbol(const Channel& channel) {
    if (isLANSourceChannel(channel))
        return QStringLiteral("iphone.gen3");
    if (isLANNetworkChannel(channel))
        return QStringLiteral("globe");
    return QStringLiteral("person.fill");
}

QString SourceLabel::sourceLine(const Channel& channel, const QString& deviceName,
                                const QString& fallbackSymbol,
                                const std::optional<bool>& networkConnected, bool english) {
    if (channel.wendrelEnabled.value_or(false))
        return kWendrel;
    if (fallbackSymbol == QLatin1String("iphone.gen3"))
        return {};
    if (networkConnected)
        return deviceName;
    const QString separator = QStringLiteral(" · ");
    if (!channel.audioInputChannel)
        return deviceName + separator +
               (english ? QStringLiteral("Default Channel") : QStringLiteral("默认通道"));
    return deviceName + separator + (english ? QStringLiteral("Ch") : QStringLiteral("通道")) +
           QLatin1Char(' ') + QString::number(*channel.audioInputChannel);
}
