#include "model/lan_source_key.h"

QString lanSourceKey(const QString& senderName) {
    return QLatin1String(kLANSourcePrefix) + senderName.trimmed().toLower();
}

bool isLANSourceUID(const QString& audioDeviceUID) {
    return audioDeviceUID.startsWith(QLatin1String(kLANSourcePrefix));
}

QString normalizedLANKey(const QString& keyOrName) {
    QString name = keyOrName.trimmed().toLower();
    const QLatin1String prefix(kLANSourcePrefix);
    while (name.startsWith(prefix))
        name = name.mid(prefix.size()).trimmed();
    return prefix + name;
}
