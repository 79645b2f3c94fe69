// The entry point of the PocketSphinx module (see PocketSphinxDecoderModule).
#include <QtGlobal>

#include "platform/pocket_sphinx_decoder.h"

extern "C" {

Q_DECL_EXPORT PocketSphinxSpeechServiceDecoder* murmelotCreatePocketSphinxDecoder(
    const QString& modelFolder, const QString& jsgfGrammar) {
    return PocketSphinxDecoder::create(modelFolder, jsgfGrammar).release();
}
}
