#pragma once

#include <QUuid>
#include <QVariantMap>
#include <optional>

#include "automation/automation_enums.h"

class TranscriptScope;

// A user-interface step of an automation rule, as the notification
// "AutomationUIActionTriggered" carries it, and what it does in one transcript window.
// Every open window carries it out in its own scope.
struct AutomationUIAction {
    AutomationActionType action = AutomationActionType::increaseFontSize;
    bool markReadUseCurrentSelection = true;
    std::optional<QUuid> markReadChannelId;
    bool clearUseCurrentSelection = true;
    std::optional<QUuid> targetChannelId;

    // What a window must do beyond its scope.
    enum class WindowEffect { none, showMainWindow, hideMainWindow };

    // nullopt when "action" is missing, not a string or not a known action. The other keys
    // take their defaults when missing or of another type; a channel id that is not a
    // UUID reads as none.
    static std::optional<AutomationUIAction> read(const QVariantMap& userInfo);

    // Carries the action out on `scope`. Showing and hiding the main window are returned
    // for the main window only (a chat window leaves them alone); the scroll steps belong
    // to the message list and OSC, MIDI and the flash to the automation engine.
    WindowEffect apply(TranscriptScope& scope, bool isMainWindow) const;
};
