#include "pocket_sphinx_speech_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

PocketSphinxSpeechService::PocketSphinxSpeechService(QString modelRoot)
    : m_modelRoot(std::move(modelRoot)) {}

QString PocketSphinxSpeechService::defaultModelRoot() {
    const QString overridden = qEnvironmentVariable("MURMELOT_POCKETSPHINX_MODEL_DIR");
    return overridden.isEmpty() ? QStringLiteral("/usr/share/pocketsphinx/model") : overridden;
}

QString PocketSphinxSpeechService::modelFolder(const QString& localeIdentifier) const {
    // Only plain identifiers ("en-US", "zh_CN") name a folder; nothing else reaches the path.
    static const QRegularExpression kIdentifier(
        QStringLiteral("^[A-Za-z]{2,3}([-_][A-Za-z0-9]{2,8})*$"));
    if (!kIdentifier.match(localeIdentifier).hasMatch())
        return {};
    const QString name =
        QString(localeIdentifier).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    const QDir folder(QDir(m_modelRoot).filePath(name));
    const bool complete =
        QFileInfo(folder.filePath(name)).isDir() &&
        QFileInfo(folder.filePath(name + QStringLiteral(".lm.bin"))).isFile() &&
        QFileInfo(folder.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict")))
            .isFile();
    return complete ? folder.absolutePath() : QString();
}

bool PocketSphinxSpeechService::supportsLocale(const QString& localeIdentifier) const {
    return !modelFolder(localeIdentifier).isEmpty();
}

bool PocketSphinxSpeechService::isAvailable(const QString& localeIdentifier) const {
    return supportsLocale(localeIdentifier);
}
