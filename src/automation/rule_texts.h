#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

#include "automation/automation_manager.h"
#include "automation/automation_rule.h"
#include "automation/midi_incoming_event.h"

class ChannelManager;

// The words a rule card shows: its display name, what fires it, and a line per step of
// its action sequence. Pure functions of the rule and of what the caller looked up
// (the interface language, the channel store and the MIDI sources listed once for the
// page), so cards never ask the system for anything while they are built.
//
// Thread rules: any thread, as long as the channel store is not changed meanwhile.
namespace RuleTexts {

// What the texts are formed against. `channels` may be null: every channel id then counts
// as not found.
struct Context {
    bool english = false;
    const ChannelManager* channels = nullptr;
    QList<MIDIInputSourceInfo> midiSources;
};

// The placeholder names the editor and the page give rules, in both languages.
QString untitledRuleName(bool english);
QString testRuleName(bool english);

// A stored placeholder name in the interface language; any other name as stored.
QString displayName(const QString& storedName, bool english);

QString messageTriggerSummary(const AutomationRule& rule, bool english);
QString messageTriggerDetails(const AutomationRule& rule, const Context& context);
QString channelFilterText(const AutomationRule& rule, const Context& context);
QString midiTriggerSummary(const AutomationRule& rule, bool english);
// "Listen on: <source>" for a MIDI rule with a device id; nullopt without one.
std::optional<QString> midiListenDeviceText(const AutomationRule& rule, const Context& context);
// The name of the first listed source whose id equals `id` exactly.
std::optional<QString> midiSourceName(const QString& id, const QList<MIDIInputSourceInfo>& sources);

// The heading and one line per step, then the flash cooldown line when a step flashes;
// "No action steps" for an empty sequence. Lines are joined by "\n".
QString actionSequenceSummary(const AutomationRule& rule, const Context& context);
QString stepLine(int index, const AutomationActionStep& step, const AutomationRule& rule,
                 const Context& context);
QString stepOperationText(const AutomationActionStep& step, const AutomationRule& rule,
                          const Context& context);
std::optional<QString> flashCooldownLine(const AutomationRule& rule, bool english);

// Seconds with no decimals when whole (or 10 and more), else one decimal, rounded the way
// the C library rounds ("%.1f": 0.25 gives "0.2").
QString formatSeconds(double seconds);

// An opacity fraction as the whole percent the editor and the card show: round(min(x, 1)
// × 100), halves away from zero; 1 below 0.01 or for what is not a number.
qint64 opacityPercent(double opacity);

// The label of an operation in the operation picker and the Add Action menu.
QString operationLabel(AutomationActionType operation, bool english);
// "NOTE ON", "NOTE OFF", "CONTROL CHANGE", "PROGRAM CHANGE" (one form for both languages).
QString midiEventName(AutomationMIDIEventType type);

// A copy of `rule` under a fresh id, named as stored plus " Copy" / " 副本"; the steps keep
// their ids.
AutomationRule duplicatedRule(const AutomationRule& rule, bool english);

QString deleteAlertTitle(bool english);
QString deleteAlertMessage(const AutomationRule& rule, bool english);

// Why a new rule or a copy was not added: the list holds AutomationManager::kMaxRules.
QString listFullTitle(bool english);
QString listFullMessage(bool english);
// Why a change was refused: the list is full, or the settings file has no room for it.
QString refusalTitle(AutomationManager::Refusal refusal, bool english);
QString refusalMessage(AutomationManager::Refusal refusal, bool english);

}  // namespace RuleTexts
