/*
 * Carries one recognition from audio to its last handler call. run() settles refusals and early
 * cancels, borrows a decoder, and passes it to runBuffer() for live audio or runFile() for a file;
 * both resample, feed decode() piece by piece and close with finish(). Partial results leave
 * through deliverPartial(), and each outcome leaves through deliverEnd(), which lets a single one
 * through. cancel() merely raises an atomic flag that the worker checks between pieces, so the
 * handler is called from the worker alone.
 */
#include "platform/pocket_sphinx_speech_service_task.h"

#include <algorithm>
#include <cmath>

#include "platform/pocket_sphinx_speech_service_decoder.h"
#include "platform/speech_service_audio_file.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_resampler.h"

namespace {
// How long a live task waits for audio before it looks at cancellation again.
constexpr int kWaitMs = 100;
// File audio is decoded in pieces of this many 16 kHz samples, so cancel() takes effect soon.
constexpr std::size_t kFilePiece = 1600;
}  // namespace

// The options are read from m_request, not from the parameter, which has been moved from by then.
// This relies on m_request being declared before m_options, and on `request` not being null.
PocketSphinxSpeechServiceTask::PocketSphinxSpeechServiceTask(
    std::shared_ptr<SpeechServiceBufferRequest> request, SpeechService::ResultHandler handler)
    : m_request(std::move(request)),
      m_options(m_request->options()),
      m_handler(std::move(handler)) {}

PocketSphinxSpeechServiceTask::PocketSphinxSpeechServiceTask(QString path,
                                                             SpeechRequestOptions options,
                                                             SpeechService::ResultHandler handler)
    : m_path(std::move(path)), m_options(std::move(options)), m_handler(std::move(handler)) {}

PocketSphinxSpeechServiceTask::PocketSphinxSpeechServiceTask(MurmelotError refusal,
                                                             SpeechService::ResultHandler handler)
    : m_refusal(std::move(refusal)), m_handler(std::move(handler)) {}

void PocketSphinxSpeechServiceTask::cancel() {
    // The flag is set before the wake, so a worker roused from waitForAudio() finds it on its next
    // pass.
    m_cancelled.store(true);
    if (m_request)
        m_request->wake();
}

bool PocketSphinxSpeechServiceTask::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void PocketSphinxSpeechServiceTask::run(const Acquire& acquire, const Release& release) {
    if (m_refusal) {
        deliverEnd(std::nullopt, m_refusal);
        return;
    }
    // Checked before acquire(), so a task cancelled while still queued does not load a model.
    if (m_cancelled.load()) {
        deliverEnd(std::nullopt, SpeechServiceError::make(SpeechServiceError::canceled));
        return;
    }
    std::unique_ptr<PocketSphinxSpeechServiceDecoder> decoder = acquire();
    // A decoder that cannot start an utterance is destroyed on return and not handed to release(),
    // so no later task is given it.
    if (!decoder || !decoder->startUtterance()) {
        deliverEnd(std::nullopt, SpeechServiceError::make(SpeechServiceError::serviceLimited));
        return;
    }
    if (m_request)
        runBuffer(*decoder);
    else
        runFile(*decoder);
    // Cancelled tasks and unreadable files come back without passing through finish(), so the
    // utterance is ended here before another task can borrow the decoder.
    decoder->endUtterance();
    release(std::move(decoder));
}

// Each round takes the audio that has gathered, converts it, decodes it and waits for more. Audio
// taken together with the end of the request is decoded before finish(), so the last words are not
// lost.
void PocketSphinxSpeechServiceTask::runBuffer(PocketSphinxSpeechServiceDecoder& decoder) {
    SpeechServiceResampler resampler;
    std::vector<float> samples;
    std::vector<SpeechServiceBufferRequest::RateRun> runs;
    std::vector<float> converted;
    bool started = false;
    for (;;) {
        if (m_cancelled.load()) {
            deliverEnd(std::nullopt, SpeechServiceError::make(SpeechServiceError::canceled));
            return;
        }
        const bool ended = m_request->take(samples, runs);
        // Cleared once per round and not per run, as the output of all the runs is gathered here.
        converted.clear();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // A run reaches to the start of the next one, the last to the end of the samples: with
            // runs beginning at 0 and 480 and 960 samples, the pieces are 0 to 479 and 480 to 959.
            const std::size_t end = i + 1 < runs.size() ? runs[i + 1].begin : samples.size();
            // The resampler is reset only for the first run or a new rate; otherwise it carries on
            // across rounds, as the audio is one continuous stream.
            if (!started || runs[i].sampleRate != resampler.inputRate()) {
                resampler.reset(runs[i].sampleRate);
                started = true;
            }
            resampler.process(
                std::span<const float>(samples).subspan(runs[i].begin, end - runs[i].begin),
                converted);
        }
        decode(decoder, converted);
        if (ended) {
            finish(decoder);
            return;
        }
        m_request->waitForAudio(kWaitMs);
    }
}

void PocketSphinxSpeechServiceTask::runFile(PocketSphinxSpeechServiceDecoder& decoder) {
    QString why;
    const std::optional<SpeechServiceAudioFile> audio = SpeechServiceAudioFile::read(m_path, &why);
    if (!audio) {
        deliverEnd(std::nullopt, SpeechServiceError::make(
                                     SpeechServiceError::audioUnreadable,
                                     QStringLiteral("Audio could not be read: %1").arg(why)));
        return;
    }
    SpeechServiceResampler resampler;
    resampler.reset(audio->sampleRate);
    std::vector<float> converted;
    // The whole file is converted up front; only the decoding is split. 4000 converted samples
    // give pieces of 1600, 1600 and 800, and a cancel is noticed between them.
    resampler.process(audio->samples, converted);
    std::vector<float> piece;
    for (std::size_t at = 0; at < converted.size(); at += kFilePiece) {
        if (m_cancelled.load()) {
            deliverEnd(std::nullopt, SpeechServiceError::make(SpeechServiceError::canceled));
            return;
        }
        const std::size_t count = std::min(kFilePiece, converted.size() - at);
        piece.assign(converted.begin() + at, converted.begin() + at + count);
        decode(decoder, piece);
    }
    // Catches a cancel that came during the last piece, or in a file that gave no samples and so
    // skipped the loop.
    if (m_cancelled.load()) {
        deliverEnd(std::nullopt, SpeechServiceError::make(SpeechServiceError::canceled));
        return;
    }
    finish(decoder);
}

void PocketSphinxSpeechServiceTask::decode(PocketSphinxSpeechServiceDecoder& decoder,
                                           const std::vector<float>& samples) {
    if (samples.empty())
        return;
    m_pcm.resize(samples.size());
    std::transform(samples.begin(), samples.end(), m_pcm.begin(), [](float x) {
        // NaN passes through clamp() unchanged, and converting it to an integer is undefined, so
        // it becomes silence. After clamping, 0.5 gives 16383, and 2.0 is held to 1.0 and gives
        // 32767.
        const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
        return static_cast<std::int16_t>(clamped * 32767.0f);
    });
    decoder.process(m_pcm);
    if (!m_options.shouldReportPartialResults || !decoder.heardSpeech())
        return;
    const QString text = decoder.hypothesis();
    // The hypothesis is asked for after each piece and often stays the same, so only a changed
    // text is passed on.
    if (!text.isEmpty() && text != m_lastPartial) {
        m_lastPartial = text;
        deliverPartial(text);
    }
}

void PocketSphinxSpeechServiceTask::finish(PocketSphinxSpeechServiceDecoder& decoder) {
    // The utterance is ended first, so that the hypothesis read next is the final one. Without
    // speech or text the task ends with noSpeech; otherwise the text is sent as final, even if it
    // equals the last partial.
    decoder.endUtterance();
    const QString text = decoder.heardSpeech() ? decoder.hypothesis() : QString();
    if (text.isEmpty())
        deliverEnd(std::nullopt, SpeechServiceError::make(SpeechServiceError::noSpeech));
    else
        deliverEnd(SpeechResult{text, true}, std::nullopt);
}

void PocketSphinxSpeechServiceTask::deliverPartial(const QString& text) {
    if (m_cancelled.load())
        return;
    if (m_handler)
        m_handler(SpeechResult{text, false}, std::nullopt);
}

void PocketSphinxSpeechServiceTask::deliverEnd(const std::optional<SpeechResult>& result,
                                               const std::optional<MurmelotError>& error) {
    if (m_ended)
        return;
    // Set before the handler runs, so a second end is dropped. The handler is called without
    // m_mutex and may therefore call isFinished(), which is still false at that point.
    m_ended = true;
    // A cancel that arrived while the last piece was decoded still wins, so the owner sees
    // exactly one Canceled after cancel().
    if (m_cancelled.load() &&
        !(error && SpeechServiceError::is(*error, SpeechServiceError::canceled))) {
        if (m_handler)
            m_handler(std::nullopt, SpeechServiceError::make(SpeechServiceError::canceled));
    } else if (m_handler) {
        m_handler(result, error);
    }
    // Only now: an owner that sees the task finished may drop what its handler writes to.
    std::lock_guard lock(m_mutex);
    m_finished = true;
}
