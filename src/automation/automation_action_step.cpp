/*
 * Converts an action step to a JSON object and back. The two functions mirror each other key by
 * key, so a field added or renamed in one has to change in the other. Both work through all the
 * fields first and look for a failure once at the end, then hand over either a complete result or
 * nullopt with the error, never a partial step.
 */
#include "automation/automation_action_step.h"

#include "automation/automation_json_reader.h"
#include "platform/uuid_text.h"

// `error` may be null and is left untouched on success. `codingPath` is where this step sits in
// the surrounding document and goes into the error's location.
std::optional<QJsonObject> AutomationActionStep::toJson(std::optional<MurmelotError>* error,
                                                        const QString& codingPath) const {
    std::optional<MurmelotError> failure;
    QJsonObject o;
    o.insert(QLatin1String("id"), uuidString(id));
    // Enumerations are stored by their rawValue() text, not by number, so reordering the cases
    // does not change the meaning of stored steps.
    o.insert(QLatin1String("operation"), rawValue(operation));
    o.insert(QLatin1String("delayMs"), delayMs);
    o.insert(QLatin1String("oscAddress"), oscAddress);
    o.insert(QLatin1String("oscHost"), oscHost);
    o.insert(QLatin1String("oscPort"), oscPort);
    o.insert(QLatin1String("midiChannel"), midiChannel);
    o.insert(QLatin1String("midiNote"), midiNote);
    o.insert(QLatin1String("midiVelocity"), midiVelocity);
    // An unset optional leaves its key out instead of writing null; a step without a target
    // channel has no "targetChannelId" at all.
    if (midiInputDeviceID)
        o.insert(QLatin1String("midiInputDeviceID"), *midiInputDeviceID);
    o.insert(QLatin1String("midiEventType"), rawValue(midiEventType));
    if (midiControlChange)
        o.insert(QLatin1String("midiControlChange"), *midiControlChange);
    if (midiControlValue)
        o.insert(QLatin1String("midiControlValue"), *midiControlValue);
    if (midiProgramChange)
        o.insert(QLatin1String("midiProgramChange"), *midiProgramChange);
    if (targetChannelId)
        o.insert(QLatin1String("targetChannelId"), uuidString(*targetChannelId));
    o.insert(QLatin1String("markReadUseCurrentSelection"), markReadUseCurrentSelection);
    // Written whenever it is set, even while markReadUseCurrentSelection is true, so the chosen
    // channel survives switching between the two.
    if (markReadChannelId)
        o.insert(QLatin1String("markReadChannelId"), uuidString(*markReadChannelId));
    // JSON has no form for infinity or NaN. Such a value is noted in `failure`, and a NaN in
    // flashOpacity alone makes the whole step fail.
    writeFiniteReal(o, "flashDuration", flashDuration, codingPath, failure);
    o.insert(QLatin1String("flashCount"), flashCount);
    writeFiniteReal(o, "flashOpacity", flashOpacity, codingPath, failure);
    if (failure) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    return o;
}

std::optional<AutomationActionStep> AutomationActionStep::fromJson(
    const QJsonValue& value, std::optional<MurmelotError>* error, const QString& codingPath) {
    // A bare number or an array ends here as a type mismatch, located at the step itself because
    // no field has been reached.
    if (!value.isObject()) {
        if (error)
            *error =
                AutomationCodingError::make(AutomationCodingError::typeMismatch,
                                            QStringLiteral("动作步骤应为JSON对象"), codingPath);
        return std::nullopt;
    }
    AutomationJSONReader r(value.toObject(), codingPath);
    AutomationActionStep s;
    s.id = r.uuid("id");
    s.operation = r.enumeration("operation", AutomationActionType::osc);
    s.delayMs = r.integer("delayMs");
    s.oscAddress = r.text("oscAddress");
    s.oscHost = r.text("oscHost");
    s.oscPort = r.integer("oscPort");
    s.midiChannel = r.integer("midiChannel");
    s.midiNote = r.integer("midiNote");
    s.midiVelocity = r.integer("midiVelocity");
    // The optional readers match the keys that toJson() may leave out; a required reader here
    // would reject steps that toJson() wrote.
    s.midiInputDeviceID = r.optionalText("midiInputDeviceID");
    s.midiEventType = r.enumeration("midiEventType", AutomationMIDIEventType::noteOn);
    s.midiControlChange = r.optionalInteger("midiControlChange");
    s.midiControlValue = r.optionalInteger("midiControlValue");
    s.midiProgramChange = r.optionalInteger("midiProgramChange");
    s.targetChannelId = r.optionalUuid("targetChannelId");
    s.markReadUseCurrentSelection = r.boolean("markReadUseCurrentSelection");
    s.markReadChannelId = r.optionalUuid("markReadChannelId");
    s.flashDuration = r.real("flashDuration");
    s.flashCount = r.integer("flashCount");
    s.flashOpacity = r.real("flashOpacity");
    // Reading does not stop at a field that failed, so `s` can be incomplete up to this point and
    // must not be returned before the check.
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return std::nullopt;
    }
    return s;
}
