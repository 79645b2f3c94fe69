#pragma once

#include <QString>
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

    // Whether the desktop has a privacy settings pane the application can open. Linux
    // desktops have none, so the standard service answers false and views hide the actions
    // that would open one.
    virtual bool canOpenSettings() const { return false; }
    // Opens the privacy pane named by `anchor` ("Privacy_Microphone", "Privacy_Camera",
    // "Privacy_LocalNetwork"); nothing where canOpenSettings() is false. The outcome is not
    // reported.
    virtual void openPrivacySettings(const QString& anchor) { (void)anchor; }

    static std::shared_ptr<PermissionService> standard();
};
