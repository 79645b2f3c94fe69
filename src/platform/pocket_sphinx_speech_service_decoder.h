#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>

// One PocketSphinx decoder for one locale's model, with either the full language model or
// a JSGF grammar. Loading is slow (the model is read from disk), so the service keeps idle
// decoders for reuse.
//
// The decoders live in the PocketSphinx module (see PocketSphinxDecoderModule), which the
// program loads when the first one is made; this interface is all the program sees of them.
// Every member is inline, so the module needs nothing of the program to implement it.
//
// Thread rules: a decoder is used by one thread at a time.
class PocketSphinxSpeechServiceDecoder {
public:
    virtual ~PocketSphinxSpeechServiceDecoder() = default;

    virtual bool startUtterance() = 0;
    // 16 kHz 16-bit samples.
    virtual void process(std::span<const std::int16_t> samples) = 0;
    // The best hypothesis so far; empty when there is none.
    virtual QString hypothesis() = 0;
    // Whether the voice-activity detection has heard speech since startUtterance().
    virtual bool heardSpeech() const = 0;
    virtual void endUtterance() = 0;
};

// The module's entry point (a C name, so the loader finds it without a mangled name):
// `modelFolder` holds "<name>/", "<name>.lm.bin" and "cmudict-<name>.dict", where <name> is
// the folder's own name; an empty `jsgfGrammar` means the full language model. Null when the
// model does not load or the grammar does not compile. Any thread (loads are serialised, as
// PocketSphinx's configuration code shares global state).
extern "C" {
using MurmelotCreatePocketSphinxDecoder =
    PocketSphinxSpeechServiceDecoder* (*)(const QString& modelFolder, const QString& jsgfGrammar);
}
