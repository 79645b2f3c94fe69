#pragma once

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/speech_service.h"

class PocketSphinxSpeechServiceDecoder;
class PocketSphinxSpeechServiceTask;

// SpeechService on PocketSphinx: a locale is supported when its model is installed, that
// is, under the model root (default /usr/share/pocketsphinx/model, or the environment
// variable MURMELOT_POCKETSPHINX_MODEL_DIR) a folder named after the lower-case locale
// ("en-us") holds the acoustic model folder of that name, "<locale>.lm.bin" and
// "cmudict-<locale>.dict".
//
// Recognition uses the full language model unless a JSGF grammar is set (tests set one so
// that results are deterministic). Every task runs on a serial queue of its own (a live task
// decodes for as long as its audio lasts, so tasks cannot share a fixed pool), which
// resamples its audio to 16 kHz, decodes it and calls the task's handler. Contextual strings
// are accepted and ignored: PocketSphinx's language model cannot be biased per request.
// Linux has no speech permission: authorisation is granted unless a test sets a status;
// the answer comes from the service's answer queue.
//
// Thread rules: every function may be called from any thread. Destruction cancels the
// running tasks and waits for their workers.
class PocketSphinxSpeechService : public SpeechService {
public:
    explicit PocketSphinxSpeechService(QString modelRoot = defaultModelRoot());
    ~PocketSphinxSpeechService() override;
    PocketSphinxSpeechService(const PocketSphinxSpeechService&) = delete;
    PocketSphinxSpeechService& operator=(const PocketSphinxSpeechService&) = delete;

    bool supportsLocale(const QString& localeIdentifier) const override;
    bool isAvailable(const QString& localeIdentifier) const override;
    // "ℹ️ PocketSphinx 查找位置 — <locale> model: " + the model root key, then the three
    // files of the locale's folder under the model root.
    std::optional<QString> modelLocationsLine(const QString& localeIdentifier) const override;

    SpeechAuthorizationStatus authorizationStatus() const override;
    // Answers on a worker thread; a status not yet determined becomes authorised.
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> handler) override;
    void setAuthorizationStatus(SpeechAuthorizationStatus status);

    std::shared_ptr<SpeechServiceTask> startBufferTask(
        const QString& localeIdentifier, std::shared_ptr<SpeechServiceBufferRequest> request,
        ResultHandler handler) override;
    std::shared_ptr<SpeechServiceTask> startFileTask(const QString& localeIdentifier,
                                                     const QString& path,
                                                     const SpeechRequestOptions& options,
                                                     ResultHandler handler) override;

    // A JSGF grammar for the tasks started from now on; empty restores the language model.
    void setJsgfGrammar(const QString& grammar);

    // The folder of the locale's model files; empty when not installed.
    QString modelFolder(const QString& localeIdentifier) const;

    static QString defaultModelRoot();

private:
    struct Worker {
        std::shared_ptr<PocketSphinxSpeechServiceTask> task;
        std::shared_ptr<std::atomic<bool>> done;
        std::unique_ptr<SerialQueue> queue;  // the task's own; destruction waits for it
    };

    std::shared_ptr<SpeechServiceTask> launch(const QString& localeIdentifier,
                                              std::shared_ptr<PocketSphinxSpeechServiceTask> task);
    std::optional<MurmelotError> refusal(const QString& localeIdentifier) const;
    std::unique_ptr<PocketSphinxSpeechServiceDecoder> acquire(const QString& folder,
                                                              const QString& grammar);
    void release(const QString& key, std::unique_ptr<PocketSphinxSpeechServiceDecoder> decoder);

    const QString m_modelRoot;
    mutable std::mutex m_mutex;
    SpeechAuthorizationStatus m_authorization = SpeechAuthorizationStatus::authorized;
    QString m_grammar;
    // Idle decoders by model folder and grammar, reused by later tasks.
    std::map<QString, std::vector<std::unique_ptr<PocketSphinxSpeechServiceDecoder>>> m_idle;
    std::vector<Worker> m_workers;
    bool m_closing = false;
};
