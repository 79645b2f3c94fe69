#include "speech_service.h"

#include <thread>

#include "pocket_sphinx_speech_service.h"
#include "speech_service_task.h"

namespace {

// The task of a service that cannot recognise: it reports one error from a worker thread.
class RefusedTask : public SpeechServiceTask {
public:
    void cancel() override {}
    bool isFinished() const override { return true; }
};

std::shared_ptr<SpeechServiceTask> refuse(SpeechService::ResultHandler handler) {
    if (handler) {
        std::thread([handler = std::move(handler)] {
            handler(std::nullopt, SpeechServiceError::make(SpeechServiceError::ServiceLimited));
        }).detach();
    }
    return std::make_shared<RefusedTask>();
}

}  // namespace

bool SpeechService::supportsOnDeviceRecognition(const QString& localeIdentifier) const {
    return supportsLocale(localeIdentifier);
}

SpeechAuthorizationStatus SpeechService::authorizationStatus() const {
    return SpeechAuthorizationStatus::Authorized;
}

void SpeechService::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> handler) {
    if (!handler)
        return;
    const SpeechAuthorizationStatus status = authorizationStatus();
    std::thread([handler = std::move(handler), status] { handler(status); }).detach();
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

std::shared_ptr<SpeechService> SpeechService::standard() {
    static const std::shared_ptr<SpeechService> service =
        std::make_shared<PocketSphinxSpeechService>();
    return service;
}
