#pragma once

#include <QString>

#include "platform/permission_service.h"

// The texts, symbols and tones an authorisation status is shown with, shared by the
// permission screen of the transcript windows and the permissions settings page. A status
// outside the four known cases (one a later service may report) is "other".
class PermissionTexts {
public:
    enum class Tone { green, red, orange, secondary };

    static bool isKnown(SpeechAuthorizationStatus status);
    static bool isBlocked(SpeechAuthorizationStatus status);  // denied or restricted

    // The permissions page's status text: "Authorized", "Denied", … "Unknown" / "未知状态".
    static QString statusText(SpeechAuthorizationStatus status, bool english);
    // The permission screen's status line: "Granted", "Denied — allow in System Settings", …
    static QString gateStatusLine(SpeechAuthorizationStatus status, bool english);
    // green when authorised, red when denied or restricted, orange otherwise.
    static Tone gateTone(SpeechAuthorizationStatus status);
    // The header symbol of a permission: "mic.fill" / "mic.slash.fill" / "mic", …
    static QString symbol(PermissionKind kind, SpeechAuthorizationStatus status);
};
