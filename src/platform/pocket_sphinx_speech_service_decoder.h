#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>

struct ps_decoder_s;

// One PocketSphinx decoder for one locale's model, with either the full language model or
// a JSGF grammar. Loading is slow (the model is read from disk), so the service keeps idle
// decoders for reuse.
//
// Thread rules: create() from any thread (loads are serialised, as PocketSphinx's
// configuration code shares global state); a decoder is used by one thread at a time.
class PocketSphinxSpeechServiceDecoder {
public:
    ~PocketSphinxSpeechServiceDecoder();
    PocketSphinxSpeechServiceDecoder(const PocketSphinxSpeechServiceDecoder&) = delete;
    PocketSphinxSpeechServiceDecoder& operator=(const PocketSphinxSpeechServiceDecoder&) = delete;

    // `modelFolder` holds "<name>/", "<name>.lm.bin" and "cmudict-<name>.dict", where <name>
    // is the folder's own name. An empty `jsgfGrammar` means the full language model.
    // Null when the model does not load or the grammar does not compile.
    static std::unique_ptr<PocketSphinxSpeechServiceDecoder> create(const QString& modelFolder,
                                                                    const QString& jsgfGrammar);

    bool startUtterance();
    // 16 kHz 16-bit samples.
    void process(std::span<const std::int16_t> samples);
    // The best hypothesis so far; empty when there is none.
    QString hypothesis();
    // Whether the voice-activity detection has heard speech since startUtterance().
    bool heardSpeech() const { return m_heardSpeech; }
    void endUtterance();

private:
    explicit PocketSphinxSpeechServiceDecoder(ps_decoder_s* decoder);

    ps_decoder_s* m_decoder;
    bool m_inUtterance = false;
    bool m_heardSpeech = false;
};
