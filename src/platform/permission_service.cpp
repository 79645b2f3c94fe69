/*
 * Grants every kind of permission through one shared service object. hasRecognitionPermissions()
 * relies on the virtual status(), so another implementation changes its result without overriding
 * it.
 */
#include "platform/permission_service.h"

namespace {

class DesktopPermissionService : public PermissionService {
public:
    SpeechAuthorizationStatus status(PermissionKind) const override {
        return SpeechAuthorizationStatus::authorized;
    }
    void requestAccess(PermissionKind, std::function<void(bool)> answer) override {
        // Runs before requestAccess() returns. The test is needed because calling an empty
        // std::function throws.
        if (answer)
            answer(true);
    }
};

}  // namespace

bool PermissionService::hasRecognitionPermissions() const {
    return status(PermissionKind::microphone) == SpeechAuthorizationStatus::authorized &&
           status(PermissionKind::speechRecognition) == SpeechAuthorizationStatus::authorized;
}

std::shared_ptr<PermissionService> PermissionService::standard() {
    static const std::shared_ptr<PermissionService> service =
        std::make_shared<DesktopPermissionService>();
    return service;
}
