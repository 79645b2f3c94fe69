/*
 * Maps the automation enumerations to the texts that stand for them in JSON, and back. rawValue()
 * holds the texts; fromRawValue() has no table of its own but goes through allCases() and compares
 * each case's rawValue() with the given text. A new case therefore needs both a text in the switch
 * and an entry in the list, and the two directions cannot drift apart in spelling.
 */
#include "automation/automation_enums.h"

namespace {

// The comparison is exact, including upper and lower case, and the first match wins, so the texts
// within one enumeration must differ. For "programChange" it passes noteOn, noteOff and
// controlChange and returns the fourth case; a text that names no case gives nullopt.
template <typename Enum>
std::optional<Enum> lookUp(QStringView text) {
    for (Enum value : allCases<Enum>())
        if (rawValue(value) == text)
            return value;
    return std::nullopt;
}

}  // namespace

// These texts are the stored form of a step's operation, so changing one makes steps written
// earlier unreadable. They do not all follow the case names ("OSC" for osc), so they cannot be
// derived from them.
QString rawValue(AutomationActionType value) {
    switch (value) {
        case AutomationActionType::osc:
            return QStringLiteral("OSC");
        case AutomationActionType::midi:
            return QStringLiteral("MIDI");
        case AutomationActionType::flashScreen:
            // This is a stored value as well, not just a label: translating it would break the
            // reading of existing steps.
            return QStringLiteral("闪烁主屏幕");
        case AutomationActionType::increaseFontSize:
            return QStringLiteral("increaseFontSize");
        case AutomationActionType::decreaseFontSize:
            return QStringLiteral("decreaseFontSize");
        case AutomationActionType::markMessagesRead:
            return QStringLiteral("markMessagesRead");
        case AutomationActionType::clearMessages:
            return QStringLiteral("clearMessages");
        case AutomationActionType::selectChannel:
            return QStringLiteral("selectChannel");
        case AutomationActionType::selectPreviousChannel:
            return QStringLiteral("selectPreviousChannel");
        case AutomationActionType::selectNextChannel:
            return QStringLiteral("selectNextChannel");
        case AutomationActionType::scrollMessagesUp:
            return QStringLiteral("scrollMessagesUp");
        case AutomationActionType::scrollMessagesDown:
            return QStringLiteral("scrollMessagesDown");
        case AutomationActionType::scrollToCurrentMessage:
            return QStringLiteral("scrollToCurrentMessage");
        case AutomationActionType::showWindow:
            return QStringLiteral("showWindow");
        case AutomationActionType::hideWindow:
            return QStringLiteral("hideWindow");
    }
    // Reached only by a value outside the listed cases, such as one cast from a number. The switch
    // has no default label, which lets the compiler warn when a new case lacks its text.
    return {};
}

// The text here is "midi" in lower case, while the action type of the same name uses "MIDI".
// Neither spelling is found in the other enumeration.
QString rawValue(AutomationTriggerType value) {
    switch (value) {
        case AutomationTriggerType::message:
            return QStringLiteral("message");
        case AutomationTriggerType::midi:
            return QStringLiteral("midi");
    }
    return {};
}

// An action step stores these under "midiEventType", so they are as fixed as the operation texts.
QString rawValue(AutomationMIDIEventType value) {
    switch (value) {
        case AutomationMIDIEventType::noteOn:
            return QStringLiteral("noteOn");
        case AutomationMIDIEventType::noteOff:
            return QStringLiteral("noteOff");
        case AutomationMIDIEventType::controlChange:
            return QStringLiteral("controlChange");
        case AutomationMIDIEventType::programChange:
            return QStringLiteral("programChange");
    }
    return {};
}

QString rawValue(AutomationExecutionLogic value) {
    switch (value) {
        case AutomationExecutionLogic::cancelAndRestart:
            return QStringLiteral("cancelAndRestart");
        case AutomationExecutionLogic::ignoreWhileRunning:
            return QStringLiteral("ignoreWhileRunning");
    }
    return {};
}

// lookUp() is local to this file, so other code reaches it through these specialisations. An
// enumeration added later needs its own one here, next to a rawValue() overload and an allCases()
// list.
template <>
std::optional<AutomationActionType> fromRawValue<AutomationActionType>(QStringView text) {
    return lookUp<AutomationActionType>(text);
}
template <>
std::optional<AutomationTriggerType> fromRawValue<AutomationTriggerType>(QStringView text) {
    return lookUp<AutomationTriggerType>(text);
}
template <>
std::optional<AutomationMIDIEventType> fromRawValue<AutomationMIDIEventType>(QStringView text) {
    return lookUp<AutomationMIDIEventType>(text);
}
template <>
std::optional<AutomationExecutionLogic> fromRawValue<AutomationExecutionLogic>(QStringView text) {
    return lookUp<AutomationExecutionLogic>(text);
}

// A case left out here can still be written but no longer read: without hideWindow in the list,
// rawValue() would still give "hideWindow" while fromRawValue() returned nullopt for it. The
// compiler does not notice such a gap, unlike one in the switch.
template <>
QList<AutomationActionType> allCases<AutomationActionType>() {
    using A = AutomationActionType;
    return {A::osc,
            A::midi,
            A::flashScreen,
            A::increaseFontSize,
            A::decreaseFontSize,
            A::markMessagesRead,
            A::clearMessages,
            A::selectChannel,
            A::selectPreviousChannel,
            A::selectNextChannel,
            A::scrollMessagesUp,
            A::scrollMessagesDown,
            A::scrollToCurrentMessage,
            A::showWindow,
            A::hideWindow};
}
template <>
QList<AutomationTriggerType> allCases<AutomationTriggerType>() {
    return {AutomationTriggerType::message, AutomationTriggerType::midi};
}
// Holds all four cases rawValue() has a text for, so each text it gives is found again.
template <>
QList<AutomationMIDIEventType> allCases<AutomationMIDIEventType>() {
    return {AutomationMIDIEventType::noteOn, AutomationMIDIEventType::noteOff,
            AutomationMIDIEventType::controlChange, AutomationMIDIEventType::programChange};
}
template <>
QList<AutomationExecutionLogic> allCases<AutomationExecutionLogic>() {
    return {AutomationExecutionLogic::cancelAndRestart,
            AutomationExecutionLogic::ignoreWhileRunning};
}
