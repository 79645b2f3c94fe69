#pragma once

#include <QString>

#include "speech_service.h"

// SpeechService on PocketSphinx: a locale is supported when its model is installed, that
// is, under the model root (default /usr/share/pocketsphinx/model, or the environment
// variable MURMELOT_POCKETSPHINX_MODEL_DIR) a folder named after the lower-case locale
// ("en-us") holds the acoustic model folder of that name, "<locale>.lm.bin" and
// "cmudict-<locale>.dict".
class PocketSphinxSpeechService : public SpeechService {
public:
    explicit PocketSphinxSpeechService(QString modelRoot = defaultModelRoot());

    bool supportsLocale(const QString& localeIdentifier) const override;
    bool isAvailable(const QString& localeIdentifier) const override;

    // The folder of the locale's model files; empty when not installed.
    QString modelFolder(const QString& localeIdentifier) const;

    static QString defaultModelRoot();

private:
    QString m_modelRoot;
};
