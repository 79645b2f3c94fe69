#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

#include "automation/automation_action_step.h"
#include "automation/automation_coding_error.h"
#include "automation/automation_enums.h"

// One automation rule: trigger, filters, execution policy, action sequence and flash look.
// A plain value identified by `id`; the manager replaces a stored rule by id.
//
// Reading is lenient: ten keys are required (id, triggerPhrase, actionType, isEnabled,
// oscAddress, oscHost, oscPort, midiChannel, midiNote, midiVelocity) and every other key
// falls back to the defaults below. A rule stored in the older one-action form (no
// actionSequence) gets a one-step sequence built from its single-action fields; those
// fields stay part of every rule and are written back beside the sequence.
struct AutomationRule {
    QUuid id;
    QString name = QStringLiteral("未命名规则");
    QString triggerPhrase;
    AutomationTriggerType triggerType = AutomationTriggerType::message;
    std::optional<QUuid> filterChannelId;  // none: text of any channel fires the rule
    AutomationActionType actionType = AutomationActionType::osc;  // one-action form
    QList<AutomationActionStep> actionSequence;
    bool isEnabled = true;
    AutomationExecutionLogic executionLogic = AutomationExecutionLogic::cancelAndRestart;
    bool quickMatch = false;  // may fire on partial text by a short prefix of the phrase

    // Single action of the one-action form.
    QString oscAddress;
    QString oscHost;
    qint64 oscPort = 0;
    qint64 midiChannel = 1;
    qint64 midiNote = 0;
    qint64 midiVelocity = 0;
    std::optional<qint64> midiControlChange;
    std::optional<qint64> midiControlValue;
    std::optional<qint64> midiProgramChange;

    // MIDI trigger. An absent or empty device id listens to every source.
    std::optional<QString> midiInputDeviceID;
    AutomationMIDIEventType midiTriggerEventType = AutomationMIDIEventType::noteOn;
    qint64 midiTriggerChannel = 1;
    qint64 midiTriggerNote = 60;
    qint64 midiTriggerVelocity = 127;  // not compared for a program change

    // Flash look; the colour counts only when all three components are set.
    std::optional<double> flashColorRed;
    std::optional<double> flashColorGreen;
    std::optional<double> flashColorBlue;
    double flashDuration = 0.15;
    qint64 flashCount = 2;
    double flashCooldownSeconds = 1.0;
    double flashOpacity = 0.6;
    std::optional<QString> flashText;
    double flashTextFontSize = 64.0;

    // The JSON object of the rule (unset optionals are left out, never null); nullopt
    // with `error` set when a real is not finite.
    std::optional<QJsonObject> toJson(std::optional<MurmelotError>* error = nullptr,
                                      const QString& codingPath = {}) const;
    static std::optional<AutomationRule> fromJson(const QJsonValue& value,
                                                  std::optional<MurmelotError>* error = nullptr,
                                                  const QString& codingPath = {});

    // The stored list: one JSON array of rule objects. One element that does not read
    // makes the whole array fail; there is no partial result.
    static std::optional<QJsonArray> listToJson(const QList<AutomationRule>& rules,
                                                std::optional<MurmelotError>* error);
    static std::optional<QList<AutomationRule>> listFromJson(const QJsonArray& array,
                                                             std::optional<MurmelotError>* error);

    // The step the one-action form stands for (a fresh step id each time).
    AutomationActionStep migratedStep() const;

    friend bool operator==(const AutomationRule&, const AutomationRule&) = default;
};
Q_DECLARE_METATYPE(AutomationRule)
