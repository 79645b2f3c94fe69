#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// The enumerations of the automation rule model. Their raw values are what the stored
// rule JSON and the automation notifications carry ("action", "eventType"); the lookup
// from text compares whole strings exactly (letter case counts).

// What one step of a rule's action sequence does.
enum class AutomationActionType {
    osc,          // "OSC"
    midi,         // "MIDI"
    flashScreen,  // "闪烁主屏幕"
    increaseFontSize,
    decreaseFontSize,
    markMessagesRead,
    clearMessages,
    selectChannel,
    selectPreviousChannel,
    selectNextChannel,
    scrollMessagesUp,
    scrollMessagesDown,
    scrollToCurrentMessage,
    showWindow,
    hideWindow,
};

// What fires a rule: recognised text or an incoming MIDI event.
enum class AutomationTriggerType { message, midi };

// The MIDI channel messages rules send and listen for.
enum class AutomationMIDIEventType { noteOn, noteOff, controlChange, programChange };

// What a new firing does while the rule's previous run is still going.
enum class AutomationExecutionLogic { cancelAndRestart, ignoreWhileRunning };

QString rawValue(AutomationActionType value);
QString rawValue(AutomationTriggerType value);
QString rawValue(AutomationMIDIEventType value);
QString rawValue(AutomationExecutionLogic value);

// The case whose raw value is exactly `text`; nullopt for any other text.
template <typename Enum>
std::optional<Enum> fromRawValue(QStringView text);
template <>
std::optional<AutomationActionType> fromRawValue<AutomationActionType>(QStringView text);
template <>
std::optional<AutomationTriggerType> fromRawValue<AutomationTriggerType>(QStringView text);
template <>
std::optional<AutomationMIDIEventType> fromRawValue<AutomationMIDIEventType>(QStringView text);
template <>
std::optional<AutomationExecutionLogic> fromRawValue<AutomationExecutionLogic>(QStringView text);

// Every case in declaration order.
template <typename Enum>
QList<Enum> allCases();
template <>
QList<AutomationActionType> allCases<AutomationActionType>();
template <>
QList<AutomationTriggerType> allCases<AutomationTriggerType>();
template <>
QList<AutomationMIDIEventType> allCases<AutomationMIDIEventType>();
template <>
QList<AutomationExecutionLogic> allCases<AutomationExecutionLogic>();
