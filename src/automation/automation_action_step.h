#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

#include "automation/automation_coding_error.h"
#include "automation/automation_enums.h"

// One step of a rule's action sequence: a plain value, identified by `id` within its rule.
// Reading is strict: every non-optional field's key is required.
struct AutomationActionStep {
    QUuid id;
    AutomationActionType operation = AutomationActionType::osc;
    qint64 delayMs = 0;  // wait before the step
    QString oscAddress;
    QString oscHost;
    qint64 oscPort = 0;
    qint64 midiChannel = 1;
    qint64 midiNote = 0;      // also the controller or program number when those are unset
    qint64 midiVelocity = 0;  // also the controller value when that is unset
    std::optional<QString> midiInputDeviceID;  // shown by the editor; sending ignores it
    AutomationMIDIEventType midiEventType = AutomationMIDIEventType::noteOn;
    std::optional<qint64> midiControlChange;
    std::optional<qint64> midiControlValue;
    std::optional<qint64> midiProgramChange;
    std::optional<QUuid> targetChannelId;
    bool markReadUseCurrentSelection = true;  // mark-read and clear steps
    std::optional<QUuid> markReadChannelId;
    double flashDuration = 0;  // above 0 replaces the rule's
    qint64 flashCount = 0;     // 1 or more replaces the rule's
    double flashOpacity = 0;   // above 0 replaces the rule's

    // The JSON object of the step; nullopt with `error` set when a real is not finite.
    std::optional<QJsonObject> toJson(std::optional<MurmelotError>* error = nullptr,
                                      const QString& codingPath = {}) const;
    static std::optional<AutomationActionStep> fromJson(
        const QJsonValue& value, std::optional<MurmelotError>* error = nullptr,
        const QString& codingPath = {});

    friend bool operator==(const AutomationActionStep&, const AutomationActionStep&) = default;
};
Q_DECLARE_METATYPE(AutomationActionStep)
