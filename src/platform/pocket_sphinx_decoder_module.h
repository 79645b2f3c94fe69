#pragma once

#include <QString>
#include <memory>

#include "platform/pocket_sphinx_speech_service_decoder.h"

// PocketSphinx and the numeric libraries behind it live in a module of their own that the
// program loads when the first decoder is made, at the first recognition with the platform
// recogniser: a start, or a run with another engine, never loads them.
//
// The module links none of the program's libraries and needs nothing of the program, so
// every program that uses the speech service loads the same module. Where it is looked for
// and how it is loaded: ProgramModule.
//
// Thread rules: any thread.
class PocketSphinxDecoderModule {
public:
    // A decoder (see MurmelotCreatePocketSphinxDecoder); nullptr when the model does not load,
    // or when the module cannot be loaded (said once on the console).
    static std::unique_ptr<PocketSphinxSpeechServiceDecoder> createDecoder(
        const QString& modelFolder, const QString& jsgfGrammar);

    // Where the module is looked for.
    static QString path();
};
