#include "model/lan_source_key.h"

#include <QList>

QString lanSourceKey(const QString& senderName) {
    return QLatin1String(kLANSourcePrefix) + senderName.trimmed().toLower();
}

bool isLANSourceUID(const QString& audioDeviceUID) {
    return audioDeviceUID.startsWith(QLatin1String(kLANSourcePrefix));
}

QString lanMatchKey(const QString& name) {
    // Canonical decomposition splits an accented letter into its base and its marks, which
    // are dropped with everything else that is neither a letter nor a digit.
    const QString folded = name.normalized(QString::NormalizationForm_D).toCaseFolded();
    QString key;
    key.reserve(folded.size());
    for (const char32_t c : folded.toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            const char32_t lower = QChar::toLower(c);
            key.append(QString::fromUcs4(&lower, 1));
        }
    }
    return key;
}

QString normalizedLANKey(const QString& keyOrName) {
    QString name = keyOrName.trimmed();
    const QLatin1String prefix(kLANSourcePrefix);
    while (name.startsWith(prefix, Qt::CaseInsensitive))
        name = name.mid(prefix.size()).trimmed();
    return prefix + lanMatchKey(name);
}
