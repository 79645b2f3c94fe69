/*
 * Converts automation rules to and from JSON, one at a time or as a list. Both directions report
 * the failing place as a path such as "[2].actionSequence[0]", built from the list index and the
 * step index. A conversion succeeds whole or yields nullopt: one bad field drops its rule, and one
 * bad rule drops the list. Reading also accepts rules without an action sequence and builds a
 * single step from their flat fields, so it must read those fields first.
 */
#include "automation/automation_rule.h"

#include "automation/automation_json_reader.h"
#include "platform/uuid_text.h"

// Unset optional fields are left out of the object instead of being written as null. `error` may
// be null, and is written only on failure, so a caller's earlier value survives a success.
std::optional<QJsonObject> AutomationRule::toJson(std::optional<MurmelotError>* error,
                                                  const QString& codingPath) const {
    std::optional<MurmelotError> failure;
    // The dot is added only below a parent path: "[2]" gives "[2].actionSequence[0]", while an
    // empty path gives "actionSequence[0]".
    const QString prefix = codingPath.isEmpty() ? QString() : codingPath + QLatin1Char('.');
    QJsonObject o;
    o.insert(QLatin1String("id"), uuidString(id));
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("triggerPhrase"), triggerPhrase);
    o.insert(QLatin1String("triggerType"), rawValue(triggerType));
    if (filterChannelId)
        o.insert(QLatin1String("filterChannelId"), uuidString(*filterChannelId));
    o.insert(QLatin1String("actionType"), rawValue(actionType));
    QJsonArray steps;
    // The first step that cannot be encoded ends the loop. The partly filled array does no harm,
    // because a failure discards the whole object below.
    for (qsizetype i = 0; i < actionSequence.size() && !failure; ++i) {
        const std::optional<QJsonObject> step = actionSequence[i].toJson(
            &failure, prefix + QStringLiteral("actionSequence[%1]").arg(i));
        if (step)
            steps.append(*step);
    }
    o.insert(QLatin1String("actionSequence"), steps);
    o.insert(QLatin1String("isEnabled"), isEnabled);
    o.insert(QLatin1String("executionLogic"), rawValue(executionLogic));
    o.insert(QLatin1String("quickMatch"), quickMatch);
    o.insert(QLatin1String("oscAddress"), oscAddress);
    o.insert(QLatin1String("oscHost"), oscHost);
    o.insert(QLatin1String("oscPort"), oscPort);
    o.insert(QLatin1String("midiChannel"), midiChannel);
    o.insert(QLatin1String("midiNote"), midiNote);
    o.insert(QLatin1String("midiVelocity"), midiVelocity);
    if (midiControlChange)
        o.insert(QLatin1String("midiControlChange"), *midiControlChange);
    if (midiControlValue)
        o.insert(QLatin1String("midiControlValue"), *midiControlValue);
    if (midiProgramChange)
        o.insert(QLatin1String("midiProgramChange"), *midiProgramChange);
    if (midiInputDeviceID)
        o.insert(QLatin1String("midiInputDeviceID"), *midiInputDeviceID);
    o.insert(QLatin1String("midiTriggerEventType"), rawValue(midiTriggerEventType));
    o.insert(QLatin1String("midiTriggerChannel"), midiTriggerChannel);
    o.insert(QLatin1String("midiTriggerNote"), midiTriggerNote);
    o.insert(QLatin1String("midiTriggerVelocity"), midiTriggerVelocity);
    // Real numbers go through writeFiniteReal() because JSON has no form for NaN or infinity. An
    // unset colour part leaves its key out, so it is read back as unset rather than as 0.
    if (flashColorRed)
        writeFiniteReal(o, "flashColorRed", *flashColorRed, codingPath, failure);
    if (flashColorGreen)
        writeFiniteReal(o, "flashColorGreen", *flashColorGreen, codingPath, failure);
    if (flashColorBlue)
        writeFiniteReal(o, "flashColorBlue", *flashColorBlue, codingPath, failure);
    writeFiniteReal(o, "flashDuration", flashDuration, codingPath, failure);
    o.insert(QLatin1String("flashCount"), flashCount);
    writeFiniteReal(o, "flashCooldownSeconds", flashCooldownSeconds, codingPath, failure);
    writeFiniteReal(o, "flashOpacity", flashOpacity, codingPath, failure);
    if (flashText)
        o.insert(QLatin1String("flashText"), *flashText);
    writeFiniteReal(o, "flashTextFontSize", flashTextFontSize, codingPath, failure);
    // Checked once, after all fields, so a failure from a step and one from a real number take the
    // same way out.
    if (failure) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    return o;
}

// Fields are read in one pass through a reader that carries the error state, and that state is
// tested at the end instead of after each field. `error` may be null. Where a value falls back, it
// takes the one a default-constructed rule has, so the defaults are not repeated here.
std::optional<AutomationRule> AutomationRule::fromJson(const QJsonValue& value,
                                                       std::optional<MurmelotError>* error,
                                                       const QString& codingPath) {
    if (!value.isObject()) {
        if (error)
            *error =
                AutomationCodingError::make(AutomationCodingError::typeMismatch,
                                            QStringLiteral("自动化规则应为JSON对象"), codingPath);
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    AutomationJSONReader r(object, codingPath);
    const AutomationRule defaults;
    AutomationRule rule;
    // The id is read without a fallback, unlike the name below: matching, running and deleting a
    // rule all go by its id.
    rule.id = r.uuid("id");
    rule.name = r.optionalText("name").value_or(defaults.name);
    rule.triggerPhrase = r.text("triggerPhrase");
    rule.triggerType =
        r.optionalEnum<AutomationTriggerType>("triggerType").value_or(defaults.triggerType);
    rule.filterChannelId = r.optionalUuid("filterChannelId");
    rule.actionType = r.enumeration("actionType", defaults.actionType);
    // actionSequence is read last, after every default it may need is in place.
    rule.isEnabled = r.boolean("isEnabled");
    rule.executionLogic = r.optionalEnum<AutomationExecutionLogic>("executionLogic")
                              .value_or(defaults.executionLogic);
    rule.quickMatch = r.optionalBool("quickMatch").value_or(defaults.quickMatch);
    rule.oscAddress = r.text("oscAddress");
    rule.oscHost = r.text("oscHost");
    rule.oscPort = r.integer("oscPort");
    rule.midiChannel = r.integer("midiChannel");
    rule.midiNote = r.integer("midiNote");
    rule.midiVelocity = r.integer("midiVelocity");
    // These stay optional in the rule, with no default put in, so that an unset value remains
    // distinct from a stored 0.
    rule.midiControlChange = r.optionalInteger("midiControlChange");
    rule.midiControlValue = r.optionalInteger("midiControlValue");
    rule.midiProgramChange = r.optionalInteger("midiProgramChange");
    rule.midiInputDeviceID = r.optionalText("midiInputDeviceID");
    rule.midiTriggerEventType = r.optionalEnum<AutomationMIDIEventType>("midiTriggerEventType")
                                    .value_or(defaults.midiTriggerEventType);
    rule.midiTriggerChannel =
        r.optionalInteger("midiTriggerChannel").value_or(defaults.midiTriggerChannel);
    rule.midiTriggerNote = r.optionalInteger("midiTriggerNote").value_or(defaults.midiTriggerNote);
    rule.midiTriggerVelocity =
        r.optionalInteger("midiTriggerVelocity").value_or(defaults.midiTriggerVelocity);
    // Colour parts are kept unset when absent, whereas the duration, count, cooldown and opacity
    // below take defaults.
    rule.flashColorRed = r.optionalReal("flashColorRed");
    rule.flashColorGreen = r.optionalReal("flashColorGreen");
    rule.flashColorBlue = r.optionalReal("flashColorBlue");
    rule.flashDuration = r.optionalReal("flashDuration").value_or(defaults.flashDuration);
    rule.flashCount = r.optionalInteger("flashCount").value_or(defaults.flashCount);
    rule.flashCooldownSeconds =
        r.optionalReal("flashCooldownSeconds").value_or(defaults.flashCooldownSeconds);
    rule.flashOpacity = r.optionalReal("flashOpacity").value_or(defaults.flashOpacity);
    rule.flashText = r.optionalText("flashText");
    rule.flashTextFontSize =
        r.optionalReal("flashTextFontSize").value_or(defaults.flashTextFontSize);

    // The presence of the key decides, not the number of steps: an empty array stays an empty
    // sequence, and only a missing key leads to migratedStep().
    if (r.has("actionSequence")) {
        const QJsonValue sequence = object.value(QLatin1String("actionSequence"));
        if (!sequence.isArray()) {
            r.fail(AutomationCodingError::make(AutomationCodingError::typeMismatch,
                                               QStringLiteral("键 \"actionSequence\" 应为数组"),
                                               r.path(QStringLiteral("actionSequence"))));
        } else {
            const QJsonArray array = sequence.toArray();
            // Stops at the first bad step, and reads none if an earlier field has already failed.
            // The step's error carries its own index, for example "[2].actionSequence[1]" for the
            // second step of the third rule.
            for (qsizetype i = 0; i < array.size() && r.ok(); ++i) {
                std::optional<MurmelotError> stepError;
                std::optional<AutomationActionStep> step = AutomationActionStep::fromJson(
                    array[i], &stepError, r.path(QStringLiteral("actionSequence[%1]").arg(i)));
                // A step that fails is expected to have filled stepError, which is dereferenced
                // here without a check.
                if (step)
                    rule.actionSequence.append(std::move(*step));
                else
                    r.fail(*stepError);
            }
        }
    } else if (r.ok()) {
        // Built from `rule`, not from the JSON, so defaults filled in above reach the step too. A
        // rule that has already failed gets no step.
        rule.actionSequence = {rule.migratedStep()};
    }

    // Until this point `rule` may be only partly filled; on failure it is dropped here and never
    // reaches the caller.
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return std::nullopt;
    }
    return rule;
}

// Turns the rule's flat action fields into one step that runs without delay. For a rule with
// actionType midi, midiChannel 1 and midiNote 60, the result is a MIDI step with the same channel
// and note. Flash colours, text, font size and cooldown are not copied and remain on the rule.
AutomationActionStep AutomationRule::migratedStep() const {
    AutomationActionStep step;
    // Each call makes a new id, so reading the same stored rule twice gives steps with different
    // ids until the sequence itself has been saved.
    step.id = QUuid::createUuid();
    step.operation = actionType;
    step.delayMs = 0;
    step.oscAddress = oscAddress;
    step.oscHost = oscHost;
    step.oscPort = oscPort;
    step.midiChannel = midiChannel;
    step.midiNote = midiNote;
    step.midiVelocity = midiVelocity;
    step.midiInputDeviceID = midiInputDeviceID;
    // The flat fields hold a single event type, the trigger's, so the step sends that same type.
    step.midiEventType = midiTriggerEventType;
    step.midiControlChange = midiControlChange;
    step.midiControlValue = midiControlValue;
    step.midiProgramChange = midiProgramChange;
    step.targetChannelId = std::nullopt;
    // The flat fields name no channel to mark as read, so the step works on the current selection
    // and its channel id stays unset.
    step.markReadUseCurrentSelection = true;
    step.markReadChannelId = std::nullopt;
    step.flashDuration = flashDuration;
    step.flashCount = flashCount;
    step.flashOpacity = flashOpacity;
    return step;
}

// Keeps the order of the list, which is also the order in which rules are matched. The first rule
// that cannot be encoded ends the work with nullopt, and `error` then names it by index, counted
// from 0.
std::optional<QJsonArray> AutomationRule::listToJson(const QList<AutomationRule>& rules,
                                                     std::optional<MurmelotError>* error) {
    QJsonArray array;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        std::optional<QJsonObject> object = rules[i].toJson(error, QStringLiteral("[%1]").arg(i));
        if (!object)
            return std::nullopt;
        array.append(*object);
    }
    return array;
}

// The inverse of listToJson(), in array order and with the same index paths. One unreadable rule
// refuses the whole array, so a caller that wants to keep the good ones has to read them singly
// with fromJson(). An empty array gives an empty list, not nullopt. Neither the length nor
// repeated ids are checked here.
std::optional<QList<AutomationRule>> AutomationRule::listFromJson(
    const QJsonArray& array, std::optional<MurmelotError>* error) {
    QList<AutomationRule> rules;
    rules.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<AutomationRule> rule =
            fromJson(array[i], error, QStringLiteral("[%1]").arg(i));
        if (!rule)
            return std::nullopt;
        rules.append(std::move(*rule));
    }
    return rules;
}
