#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/speech_service.h"
#include "platform/speech_service_task.h"

class PocketSphinxSpeechServiceDecoder;

// One task of the PocketSphinx service: reads its audio (a live request or a WAV file),
// converts it to 16 kHz and decodes it. run() does the whole task on the worker thread the
// service gives it; the handler is called from there.
//
// Thread rules: cancel() and isFinished() from any thread; run() once, on the worker.
class PocketSphinxSpeechServiceTask : public SpeechServiceTask {
public:
    using Acquire = std::function<std::unique_ptr<PocketSphinxSpeechServiceDecoder>()>;
    using Release = std::function<void(std::unique_ptr<PocketSphinxSpeechServiceDecoder>)>;

    // A live task on `request`.
    PocketSphinxSpeechServiceTask(std::shared_ptr<SpeechServiceBufferRequest> request,
                                  SpeechService::ResultHandler handler);
    // A task on the WAV file at `path`.
    PocketSphinxSpeechServiceTask(QString path, SpeechRequestOptions options,
                                  SpeechService::ResultHandler handler);
    // A task that only reports `refusal`.
    PocketSphinxSpeechServiceTask(MurmelotError refusal, SpeechService::ResultHandler handler);

    void cancel() override;
    bool isFinished() const override;

    void run(const Acquire& acquire, const Release& release);

private:
    void runBuffer(PocketSphinxSpeechServiceDecoder& decoder);
    void runFile(PocketSphinxSpeechServiceDecoder& decoder);
    // Decodes 16 kHz samples and reports a partial result when the text changed.
    void decode(PocketSphinxSpeechServiceDecoder& decoder, const std::vector<float>& samples);
    void finish(PocketSphinxSpeechServiceDecoder& decoder);
    void deliverPartial(const QString& text);
    void deliverEnd(const std::optional<SpeechResult>& result,
                    const std::optional<MurmelotError>& error);

    const std::shared_ptr<SpeechServiceBufferRequest> m_request;
    const QString m_path;
    const SpeechRequestOptions m_options;
    const std::optional<MurmelotError> m_refusal;
    const SpeechService::ResultHandler m_handler;

    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    bool m_finished = false;  // guarded by m_mutex: set once the handler's last call returned

    // Worker-thread state.
    bool m_ended = false;  // the end was delivered
    QString m_lastPartial;
    std::vector<std::int16_t> m_pcm;
};
