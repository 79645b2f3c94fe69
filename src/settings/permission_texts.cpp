/*
 * Turns an authorisation status into the words, tone and symbol the permission screens show. Each
 * function is a pure mapping of its arguments and keeps no state; the caller passes the language
 * in as a flag. The switches over the status have no default branch, so a value outside the four
 * listed cases runs past the switch to the statement after it.
 */
#include "settings/permission_texts.h"

bool PermissionTexts::isKnown(SpeechAuthorizationStatus status) {
    switch (status) {
        case SpeechAuthorizationStatus::notDetermined:
        case SpeechAuthorizationStatus::denied:
        case SpeechAuthorizationStatus::restricted:
        case SpeechAuthorizationStatus::authorized:
            return true;
    }
    return false;
}

bool PermissionTexts::isBlocked(SpeechAuthorizationStatus status) {
    return status == SpeechAuthorizationStatus::denied ||
           status == SpeechAuthorizationStatus::restricted;
}

QString PermissionTexts::statusText(SpeechAuthorizationStatus status, bool english) {
    switch (status) {
        case SpeechAuthorizationStatus::notDetermined:
            return english ? QStringLiteral("Not Determined") : QStringLiteral("未确定");
        case SpeechAuthorizationStatus::restricted:
            return english ? QStringLiteral("Restricted") : QStringLiteral("受限");
        case SpeechAuthorizationStatus::denied:
            return english ? QStringLiteral("Denied") : QStringLiteral("已拒绝");
        case SpeechAuthorizationStatus::authorized:
            return english ? QStringLiteral("Authorized") : QStringLiteral("已授权");
    }
    // Serves a status cast from some other number, which C++ allows an enum class to hold.
    return english ? QStringLiteral("Unknown") : QStringLiteral("未知状态");
}

// Covers the same statuses as statusText(), but the undecided and denied lines also tell the user
// what to do next; the restricted one names no action.
QString PermissionTexts::gateStatusLine(SpeechAuthorizationStatus status, bool english) {
    switch (status) {
        case SpeechAuthorizationStatus::notDetermined:
            return english ? QStringLiteral("Not determined — tap below to grant")
                           : QStringLiteral("未确定 - 点击下方按钮授予");
        case SpeechAuthorizationStatus::restricted:
            return english ? QStringLiteral("Restricted") : QStringLiteral("受限");
        case SpeechAuthorizationStatus::denied:
            return english ? QStringLiteral("Denied — allow in System Settings")
                           : QStringLiteral("已拒绝 - 请在系统设置中允许");
        case SpeechAuthorizationStatus::authorized:
            return english ? QStringLiteral("Granted") : QStringLiteral("已授予");
    }
    return english ? QStringLiteral("Unknown") : QStringLiteral("未知状态");
}

PermissionTexts::Tone PermissionTexts::gateTone(SpeechAuthorizationStatus status) {
    if (status == SpeechAuthorizationStatus::authorized)
        return Tone::green;
    // Orange covers both the undecided status and one outside the known cases. Tone::secondary is
    // not produced here.
    return isBlocked(status) ? Tone::red : Tone::orange;
}

QString PermissionTexts::symbol(PermissionKind kind, SpeechAuthorizationStatus status) {
    const bool authorized = status == SpeechAuthorizationStatus::authorized;
    const bool blocked = isBlocked(status);
    switch (kind) {
        case PermissionKind::microphone:
            return authorized ? QStringLiteral("mic.fill")
                   : blocked  ? QStringLiteral("mic.slash.fill")
                              : QStringLiteral("mic");
        case PermissionKind::speechRecognition:
            // An authorised status looks the same as an undecided one here; the other two kinds
            // have a filled symbol for it.
            return blocked ? QStringLiteral("waveform.slash") : QStringLiteral("waveform");
        case PermissionKind::camera:
            return authorized ? QStringLiteral("camera.fill")
                   : blocked  ? QStringLiteral("camera.slash.fill")
                              : QStringLiteral("camera");
    }
    // A kind outside the three gives a null string.
    return {};
}
