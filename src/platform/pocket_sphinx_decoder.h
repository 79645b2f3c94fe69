#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/pocket_sphinx_speech_service_decoder.h"

struct ps_decoder_s;

// The PocketSphinx module's decoder: one ps_decoder_t.
//
// Thread rules: create() from any thread (loads are serialised, as PocketSphinx's
// configuration code shares global state); a decoder is used by one thread at a time.
class PocketSphinxDecoder : public PocketSphinxSpeechServiceDecoder {
public:
    ~PocketSphinxDecoder() override;
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    // As MurmelotCreatePocketSphinxDecoder.
    static std::unique_ptr<PocketSphinxDecoder> create(const QString& modelFolder,
                                                       const QString& jsgfGrammar);

    bool startUtterance() override;
    void process(std::span<const std::int16_t> samples) override;
    QString hypothesis() override;
    bool heardSpeech() const override { return m_heardSpeech; }
    void endUtterance() override;

private:
    explicit PocketSphinxDecoder(ps_decoder_s* decoder);

    ps_decoder_s* m_decoder;
    bool m_inUtterance = false;
    bool m_heardSpeech = false;
};
