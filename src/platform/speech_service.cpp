/*
 * Supplies the speech service's defaults and hands out the one shared instance. A subclass that
 * overrides nothing but the pure virtuals reports authorisation as granted and turns down each
 * request through refuse(), which posts an error on the answer queue, so the handler does not run
 * inside the caller's own call. standard() builds the shared service under a mutex and has the
 * application object's teardown release it.
 */
#include "platform/speech_service.h"

#include <QCoreApplication>
#include <QSet>
#include <mutex>

#include "platform/console.h"
#include "platform/pocket_sphinx_speech_service.h"
#include "platform/serial_queue.h"
#include "platform/speech_service_task.h"

namespace {

// The task of a service that cannot recognise: it reports one error from a worker thread.
class RefusedTask : public SpeechServiceTask {
public:
    void cancel() override {}
    bool isFinished() const override { return true; }
};

}  // namespace

SpeechService::SpeechService() = default;
SpeechService::~SpeechService() = default;

SerialQueue& SpeechService::answerQueue() {
    // The once flag lets several threads ask first at the same time: one builds the queue, the
    // others wait and then read the finished pointer.
    std::call_once(m_answerQueueOnce, [this] {
        m_answerQueue =
            std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.speech.answers"));
    });
    return *m_answerQueue;
}

std::shared_ptr<SpeechServiceTask> SpeechService::refuse(ResultHandler handler) {
    if (handler) {
        answerQueue().async([handler = std::move(handler)] {
            handler(std::nullopt, SpeechServiceError::make(SpeechServiceError::serviceLimited));
        });
    }
    return std::make_shared<RefusedTask>();
}

std::optional<QString> SpeechService::modelLocationsLine(const QString&) const {
    return std::nullopt;
}

void SpeechService::reportModelLocations(const QString& localeIdentifier) const {
    const std::optional<QString> line = modelLocationsLine(localeIdentifier);
    if (!line)
        return;
    // Static, so the set and its bound of 64 are shared by all services in the process; a 65th
    // distinct line is not printed.
    static std::mutex lock;
    static QSet<QString> printed;  // bounded: a line per locale and model root
    {
        std::unique_lock guard(lock);
        if (printed.contains(*line) || printed.size() >= 64)
            return;
        printed.insert(*line);
    }
    Console::line(*line);
}

bool SpeechService::supportsOnDeviceRecognition(const QString& localeIdentifier) const {
    return supportsLocale(localeIdentifier);
}

SpeechAuthorizationStatus SpeechService::authorizationStatus() const {
    return SpeechAuthorizationStatus::authorized;
}

void SpeechService::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> handler) {
    if (!handler)
        return;
    // Read here and copied into the queued call, which therefore does not touch this object.
    const SpeechAuthorizationStatus status = authorizationStatus();
    answerQueue().async([handler = std::move(handler), status] { handler(status); });
}

std::shared_ptr<SpeechServiceTask> SpeechService::startBufferTask(
    const QString&, std::shared_ptr<SpeechServiceBufferRequest>, ResultHandler handler) {
    return refuse(std::move(handler));
}

std::shared_ptr<SpeechServiceTask> SpeechService::startFileTask(const QString&, const QString&,
                                                                const SpeechRequestOptions&,
                                                                ResultHandler handler) {
    return refuse(std::move(handler));
}

namespace {

std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SpeechService>& standardService() {
    static std::shared_ptr<SpeechService> service;
    return service;
}

// Runs while the application object is being destroyed, before it is gone: the service's
// worker threads end while the threads they answer to still exist.
void releaseStandardService() {
    // Declared outside the locked scope so that the reference is dropped after the mutex is
    // released: the destructor may wait for worker threads, and one of them calling standard()
    // would otherwise block on the mutex.
    std::shared_ptr<SpeechService> service;
    {
        std::lock_guard lock(standardMutex());
        service.swap(standardService());
    }
}

}  // namespace

std::shared_ptr<SpeechService> SpeechService::standard() {
    std::lock_guard lock(standardMutex());
    std::shared_ptr<SpeechService>& service = standardService();
    if (!service) {
        service = std::make_shared<PocketSphinxSpeechService>();
        // Registered once per service made; the release leaves the pointer null, so a later call
        // comes through here again.
        if (QCoreApplication::instance())
            qAddPostRoutine(releaseStandardService);
    }
    return service;
}
