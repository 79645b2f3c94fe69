#pragma once

#include <functional>
#include <memory>

#include "platform/speech_service.h"

// What the operator has allowed the application to use. The transcript is shown only while
// both the microphone and speech recognition are authorised; the camera serves gestures.
enum class PermissionKind { microphone, speechRecognition, camera };

// The desktop's permission state. On Linux desktops an application is not asked for the
// microphone, its speech engine runs locally and the camera is a device file, so the
// standard service reports all three as authorised; tests pass their own.
//
// Thread rules: main thread only. `answer` runs on the main thread, possibly before
// requestAccess() returns.
class PermissionService {
public:
    virtual ~PermissionService() = default;

    virtual SpeechAuthorizationStatus status(PermissionKind kind) const = 0;
    virtual void requestAccess(PermissionKind kind, std::function<void(bool granted)> answer) = 0;

    // Microphone and speech recognition are both authorised.
    bool hasRecognitionPermissions() const;

    static std::shared_ptr<PermissionService> standard();
};
