#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/speech_service_error.h"

class SerialQueue;
class SpeechServiceBufferRequest;
class SpeechServiceTask;

enum class SpeechAuthorizationStatus { notDetermined, denied, restricted, authorized };

enum class SpeechTaskHint { unspecified, dictation, search, confirmation };

// What a request asks of the recogniser. Contextual strings are hints: a service uses them
// where its recogniser can and otherwise ignores them.
struct SpeechRequestOptions {
    bool shouldReportPartialResults = true;
    QStringList contextualStrings;
    bool requiresOnDeviceRecognition = false;
    SpeechTaskHint taskHint = SpeechTaskHint::unspecified;
};

// One result of a task: the whole text recognised so far (not a delta), and whether it is
// the task's last result.
struct SpeechResult {
    QString formattedString;
    bool isFinal = false;
};

// The platform speech recogniser as the rest of the application sees it: authorisation,
// availability per locale, live requests on pushed audio with partial results, and
// requests on WAV files.
//
// A task's handler is called any number of times, each time with a result or an error, on
// one of the service's worker threads (never the caller's); callers move the call to their
// own queue. A task delivers partial results (when the request asks for them) each time its
// text changes, then either one final result or one error, and nothing after that. A task
// with no speech ends with the error NoSpeech (code 1110); a cancelled one with Canceled.
//
// Thread rules: every function may be called from any thread.
class SpeechService {
public:
    using ResultHandler = std::function<void(const std::optional<SpeechResult>& result,
                                             const std::optional<MurmelotError>& error)>;

    SpeechService();
    virtual ~SpeechService();
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    // True when a recogniser for the locale (for example "en-US") can be made.
    virtual bool supportsLocale(const QString& localeIdentifier) const = 0;
    // True when that recogniser can serve requests right now.
    virtual bool isAvailable(const QString& localeIdentifier) const = 0;
    // True when the locale is recognised on this machine without a network service.
    virtual bool supportsOnDeviceRecognition(const QString& localeIdentifier) const;
    // For the operator whose locale is not available: a console line naming every
    // environment key and path the service looked at for the locale's model; none when the
    // service has nothing to tell.
    virtual std::optional<QString> modelLocationsLine(const QString& localeIdentifier) const;
    // Prints modelLocationsLine() for a locale found unavailable, once per distinct line in
    // the run: recognition asks again at every start and restart, and the places do not
    // change. Any thread.
    void reportModelLocations(const QString& localeIdentifier) const;

    virtual SpeechAuthorizationStatus authorizationStatus() const;
    // Asks for authorisation; `handler` receives the answer later on a worker thread.
    virtual void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> handler);

    // Starts recognising the audio appended to `request`. Never returns null: a request the
    // service cannot serve (not authorised, locale unavailable) ends with an error.
    virtual std::shared_ptr<SpeechServiceTask> startBufferTask(
        const QString& localeIdentifier, std::shared_ptr<SpeechServiceBufferRequest> request,
        ResultHandler handler);
    // Starts recognising the first channel of the WAV file at `path` (16-bit or float PCM).
    virtual std::shared_ptr<SpeechServiceTask> startFileTask(const QString& localeIdentifier,
                                                             const QString& path,
                                                             const SpeechRequestOptions& options,
                                                             ResultHandler handler);

    // The process-wide service (PocketSphinx models installed on this machine). Made on
    // first use; released with the application object (a later call makes a new one).
    static std::shared_ptr<SpeechService> standard();

protected:
    // The worker that answers authorisation requests and refusals, made on first use.
    // Destruction waits for the answers queued before it.
    SerialQueue& answerQueue();

private:
    std::shared_ptr<SpeechServiceTask> refuse(ResultHandler handler);

    std::once_flag m_answerQueueOnce;
    std::unique_ptr<SerialQueue> m_answerQueue;
};
