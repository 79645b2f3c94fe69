/*
 * Checks how an automation rule is read from JSON and written back, since stored rules depend on
 * that format staying the same. The tests start from a minimal rule or a complete step, change a
 * few keys, and compare the fields, the error or the JSON that comes out. They hold reading to
 * strict types and exact text, with defaults for optional keys that are absent or null. They also
 * cover the older one-action form, which is turned into a one-step sequence while reading. A
 * failure anywhere inside a rule fails that rule and the list around it.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cmath>

#include "automation/automation_rule.h"
#include "platform/uuid_text.h"

namespace {

// Both ids are written in upper case, the form in which ids are written out, so they can be
// compared directly with the output.
const QString kRuleId = QStringLiteral("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
const QString kStepId = QStringLiteral("11111111-2222-4333-8444-555555555555");

// The smallest object that reads as a rule: removing any of these ten keys makes it unreadable. It
// has no actionSequence, so it is also in the one-action form and gains a step when read. Tests
// change their own copy.
QJsonObject requiredKeysOnly() {
    return QJsonObject{
        {QStringLiteral("id"), kRuleId},
        {QStringLiteral("triggerPhrase"), QStringLiteral("go")},
        {QStringLiteral("actionType"), QStringLiteral("OSC")},
        {QStringLiteral("isEnabled"), true},
        {QStringLiteral("oscAddress"), QStringLiteral("/cue/1/start")},
        {QStringLiteral("oscHost"), QStringLiteral("localhost")},
        {QStringLiteral("oscPort"), 53000},
        {QStringLiteral("midiChannel"), 2},
        {QStringLiteral("midiNote"), 61},
        {QStringLiteral("midiVelocity"), 100},
    };
}

// Holds the fourteen keys a step can't do without and none of the optional ones, such as the
// channel ids or the controller values. A key that becomes required has to be added here, and to
// the list in stepWithoutRequiredKeyFailsItsRule_data.
QJsonObject fullStep() {
    return QJsonObject{
        {QStringLiteral("id"), kStepId},
        {QStringLiteral("operation"), QStringLiteral("MIDI")},
        {QStringLiteral("delayMs"), 250},
        {QStringLiteral("oscAddress"), QStringLiteral("/a")},
        {QStringLiteral("oscHost"), QStringLiteral("h")},
        {QStringLiteral("oscPort"), 9000},
        {QStringLiteral("midiChannel"), 3},
        {QStringLiteral("midiNote"), 40},
        {QStringLiteral("midiVelocity"), 90},
        {QStringLiteral("midiEventType"), QStringLiteral("controlChange")},
        {QStringLiteral("markReadUseCurrentSelection"), false},
        {QStringLiteral("flashDuration"), 0.2},
        {QStringLiteral("flashCount"), 3},
        {QStringLiteral("flashOpacity"), 0.5},
    };
}

// Reads without asking for the error, for tests that expect success. Some callers dereference the
// result at once, so the object they pass must be readable.
std::optional<AutomationRule> read(const QJsonObject& object) {
    return AutomationRule::fromJson(object);
}

}  // namespace

class TestAutomationRule : public QObject {
    Q_OBJECT

private slots:
    // The raw values are the text kept in stored rules, so changing one would make existing rules
    // unreadable. Going from case to text and back also shows that no two cases share a raw value.
    void rawValuesRoundTripAndAreExact() {
        QCOMPARE(allCases<AutomationActionType>().size(), 15);
        QCOMPARE(rawValue(AutomationActionType::osc), QStringLiteral("OSC"));
        QCOMPARE(rawValue(AutomationActionType::midi), QStringLiteral("MIDI"));
        QCOMPARE(rawValue(AutomationActionType::flashScreen), QStringLiteral("闪烁主屏幕"));
        for (AutomationActionType t : allCases<AutomationActionType>())
            QCOMPARE(fromRawValue<AutomationActionType>(rawValue(t)), t);
        for (AutomationMIDIEventType t : allCases<AutomationMIDIEventType>())
            QCOMPARE(fromRawValue<AutomationMIDIEventType>(rawValue(t)), t);
        // A raw value has to match exactly. The name of a case is no substitute for its stored
        // text, which for flashScreen is Chinese, and "osc" does not stand for "OSC".
        QVERIFY(!fromRawValue<AutomationActionType>(u"flashScreen"));
        QVERIFY(!fromRawValue<AutomationActionType>(u"osc"));
        QVERIFY(!fromRawValue<AutomationTriggerType>(u"Message"));
        QVERIFY(!fromRawValue<AutomationExecutionLogic>(u""));
    }

    // Pins the default of the optional keys, which a rule stored without them will show. Changing
    // a default here would change how such rules behave after an update.
    void requiredKeysOnlyReadWithDefaultsAndMigrate() {
        const std::optional<AutomationRule> rule = read(requiredKeysOnly());
        QVERIFY(rule);
        QCOMPARE(uuidString(rule->id), kRuleId);
        QCOMPARE(rule->name, QStringLiteral("未命名规则"));
        QCOMPARE(rule->triggerType, AutomationTriggerType::message);
        QVERIFY(!rule->filterChannelId);
        QCOMPARE(rule->executionLogic, AutomationExecutionLogic::cancelAndRestart);
        QCOMPARE(rule->quickMatch, false);
        QCOMPARE(rule->midiTriggerEventType, AutomationMIDIEventType::noteOn);
        QCOMPARE(rule->midiTriggerChannel, 1);
        QCOMPARE(rule->midiTriggerNote, 60);
        QCOMPARE(rule->midiTriggerVelocity, 127);
        QVERIFY(!rule->flashColorRed && !rule->flashColorGreen && !rule->flashColorBlue);
        QCOMPARE(rule->flashDuration, 0.15);
        QCOMPARE(rule->flashCount, 2);
        QCOMPARE(rule->flashCooldownSeconds, 1.0);
        QCOMPARE(rule->flashOpacity, 0.6);
        QVERIFY(!rule->flashText);
        QCOMPARE(rule->flashTextFontSize, 64.0);

        // With no sequence stored, the rule's own action becomes its single step. The OSC and MIDI
        // values are copied from the rule (channel 2, note 61, velocity 100), while the delay
        // starts at 0. The trigger's own channel, note and velocity (1, 60, 127) stay separate and
        // must not end up in the step.
        QCOMPARE(rule->actionSequence.size(), 1);
        const AutomationActionStep& step = rule->actionSequence.first();
        QVERIFY(!step.id.isNull());
        QCOMPARE(step.operation, AutomationActionType::osc);
        QCOMPARE(step.delayMs, 0);
        QCOMPARE(step.oscAddress, QStringLiteral("/cue/1/start"));
        QCOMPARE(step.oscHost, QStringLiteral("localhost"));
        QCOMPARE(step.oscPort, 53000);
        QCOMPARE(step.midiChannel, 2);
        QCOMPARE(step.midiNote, 61);
        QCOMPARE(step.midiVelocity, 100);
        QCOMPARE(step.midiEventType, AutomationMIDIEventType::noteOn);
        QCOMPARE(step.markReadUseCurrentSelection, true);
        QVERIFY(!step.targetChannelId && !step.markReadChannelId);
        QCOMPARE(step.flashDuration, 0.15);
        QCOMPARE(step.flashCount, 2);
        QCOMPARE(step.flashOpacity, 0.6);

        // A rule still in the one-action form gets a new step id at every reading.
        QVERIFY(read(requiredKeysOnly())->actionSequence.first().id != step.id);
    }

    // An Undefined value in the table means that the key is left out altogether, which is a
    // different input from a stored null. Both end at noteOn.
    void migrationTakesTheTriggerEventType_data() {
        QTest::addColumn<QJsonValue>("eventType");
        QTest::addColumn<AutomationMIDIEventType>("expected");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined)
                                << AutomationMIDIEventType::noteOn;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << AutomationMIDIEventType::noteOn;
        QTest::newRow("controlChange") << QJsonValue(QStringLiteral("controlChange"))
                                       << AutomationMIDIEventType::controlChange;
    }
    // The one-action form has no event type for its MIDI action, so the step made from it takes
    // the trigger's: a controlChange trigger gives a controlChange step.
    void migrationTakesTheTriggerEventType() {
        QFETCH(QJsonValue, eventType);
        QFETCH(AutomationMIDIEventType, expected);
        QJsonObject o = requiredKeysOnly();
        o.insert(QStringLiteral("actionType"), QStringLiteral("MIDI"));
        if (!eventType.isUndefined())
            o.insert(QStringLiteral("midiTriggerEventType"), eventType);
        const std::optional<AutomationRule> rule = read(o);
        QVERIFY(rule);
        QCOMPARE(rule->actionSequence.size(), 1);
        QCOMPARE(rule->actionSequence.first().operation, AutomationActionType::midi);
        QCOMPARE(rule->actionSequence.first().midiEventType, expected);
    }

    // Whether a rule is migrated depends on the key, not on the number of steps. An empty array
    // means a rule without steps: it stays empty although the one-action keys are there, and it is
    // written as an empty array so that the next reading doesn't bring a step back. A null counts
    // as absent, so that rule is migrated and gets one step.
    void actionSequenceKeyDecidesMigration() {
        QJsonObject empty = requiredKeysOnly();
        empty.insert(QStringLiteral("actionSequence"), QJsonArray{});
        const std::optional<AutomationRule> emptyRule = read(empty);
        QVERIFY(emptyRule);
        QVERIFY(emptyRule->actionSequence.isEmpty());
        const QJsonObject written = *emptyRule->toJson();
        QVERIFY(written.value(QStringLiteral("actionSequence")).isArray());
        QVERIFY(written.value(QStringLiteral("actionSequence")).toArray().isEmpty());

        QJsonObject null = requiredKeysOnly();
        null.insert(QStringLiteral("actionSequence"), QJsonValue::Null);
        QCOMPARE(read(null)->actionSequence.size(), 1);
    }

    // Each row spoils one key of an otherwise readable rule and names the error expected. For a
    // required key, being absent and being null are told apart: keyNotFound against valueNotFound.
    void unreadableRules_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");  // Undefined: remove the key
        QTest::addColumn<int>("code");
        for (const char* key : {"id", "triggerPhrase", "actionType", "isEnabled", "oscAddress",
                                "oscHost", "oscPort", "midiChannel", "midiNote", "midiVelocity"}) {
            QTest::addRow("missing %s", key)
                << QString::fromLatin1(key) << QJsonValue(QJsonValue::Undefined)
                << int(AutomationCodingError::keyNotFound);
            QTest::addRow("null %s", key)
                << QString::fromLatin1(key) << QJsonValue(QJsonValue::Null)
                << int(AutomationCodingError::valueNotFound);
        }
        // The two codes split by what is wrong. A value of the right JSON type whose content can't
        // be used, such as an unknown action name or a malformed id, is dataCorrupted. A value of
        // the wrong type is typeMismatch, and that includes 1.5 where a whole number is needed.
        const int corrupt = AutomationCodingError::dataCorrupted;
        const int type = AutomationCodingError::typeMismatch;
        QTest::newRow("case name flashScreen")
            << "actionType" << QJsonValue("flashScreen") << corrupt;
        QTest::newRow("lower-case osc") << "actionType" << QJsonValue("osc") << corrupt;
        QTest::newRow("lower-case midi") << "actionType" << QJsonValue("midi") << corrupt;
        QTest::newRow("triggerType letter case")
            << "triggerType" << QJsonValue("Message") << corrupt;
        QTest::newRow("malformed id") << "id" << QJsonValue("not-a-uuid") << corrupt;
        // QUuid's own parser accepts braces, so the reader has to be stricter than a plain
        // conversion for this row to fail.
        QTest::newRow("braced id") << "id" << QJsonValue("{" + kRuleId + "}") << corrupt;
        QTest::newRow("port as text") << "oscPort" << QJsonValue("53000") << type;
        QTest::newRow("fractional port") << "oscPort" << QJsonValue(1.5) << type;
        QTest::newRow("name as number") << "name" << QJsonValue(3) << type;
        // Nothing is converted between types: 1 is not taken for true, nor the text "53000" for a
        // port.
        QTest::newRow("quickMatch as number") << "quickMatch" << QJsonValue(1) << type;
        QTest::newRow("cooldown as text") << "flashCooldownSeconds" << QJsonValue("1") << type;
        QTest::newRow("sequence as object")
            << "actionSequence" << QJsonValue(QJsonObject{}) << type;
    }
    // Besides the code, the error must carry the coding domain, some description and a location
    // that names the spoiled key, so that a bad rule can be tracked down.
    void unreadableRules() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(int, code);
        QJsonObject o = requiredKeysOnly();
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        std::optional<MurmelotError> error;
        QVERIFY(!AutomationRule::fromJson(o, &error));
        QVERIFY(error);
        QCOMPARE(error->domain, QString::fromLatin1(AutomationCodingError::kDomain));
        QCOMPARE(error->code, code);
        QVERIFY(!error->description.isEmpty());
        QVERIFY2(error->location.contains(key), qPrintable(error->location));
    }

    // For optional keys a null means the same as no key at all, in contrast to the required ones,
    // where it is an error.
    void nullOptionalKeysReadAsDefaults() {
        QJsonObject o = requiredKeysOnly();
        for (const char* key :
             {"name", "triggerType", "filterChannelId", "executionLogic", "quickMatch",
              "midiControlChange", "midiInputDeviceID", "midiTriggerChannel", "flashColorRed",
              "flashDuration", "flashText", "flashTextFontSize"})
            o.insert(QLatin1String(key), QJsonValue::Null);
        const std::optional<AutomationRule> rule = read(o);
        QVERIFY(rule);
        QCOMPARE(rule->triggerType, AutomationTriggerType::message);
        QCOMPARE(rule->name, QStringLiteral("未命名规则"));
        QCOMPARE(rule->midiTriggerChannel, 1);
        QVERIFY(!rule->midiControlChange && !rule->flashColorRed && !rule->flashText);
    }

    void stepWithoutRequiredKeyFailsItsRule_data() {
        QTest::addColumn<QString>("key");
        for (const char* key :
             {"id", "operation", "delayMs", "oscAddress", "oscHost", "oscPort", "midiChannel",
              "midiNote", "midiVelocity", "midiEventType", "markReadUseCurrentSelection",
              "flashDuration", "flashCount", "flashOpacity"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    // Removes one required key from a step and follows the error outwards through the rule and the
    // list.
    void stepWithoutRequiredKeyFailsItsRule() {
        QFETCH(QString, key);
        QJsonObject step = fullStep();
        // Shows that the complete step reads, so the failure below can only come from the key
        // removed next.
        QVERIFY(AutomationActionStep::fromJson(step));
        step.remove(key);
        QJsonObject o = requiredKeysOnly();
        // The good step comes first so that the index in the location is put to the test: without
        // oscPort, for example, it must read "actionSequence[1].oscPort".
        o.insert(QStringLiteral("actionSequence"), QJsonArray{fullStep(), step});
        std::optional<MurmelotError> error;
        QVERIFY(!AutomationRule::fromJson(o, &error));
        QVERIFY(AutomationCodingError::is(*error, AutomationCodingError::keyNotFound));
        QCOMPARE(error->location, QStringLiteral("actionSequence[1].") + key);

        // One unreadable rule makes the whole stored array unreadable.
        std::optional<MurmelotError> listError;
        QVERIFY(!AutomationRule::listFromJson(QJsonArray{requiredKeysOnly(), o}, &listError));
        // Each level puts its own position in front, so the same example becomes
        // "[1].actionSequence[1].oscPort" when the rule is second in the list.
        QVERIFY(listError->location.startsWith(QStringLiteral("[1].actionSequence[1].")));
    }

    // Reading checks types but not ranges. Channel 0, a negative flash count and port 70000, which
    // is above the 65535 a UDP port can hold, come through as they are, so code that uses these
    // fields can't take them to be in range.
    void valuesAreTakenUnchanged() {
        QJsonObject o = requiredKeysOnly();
        o.insert(QStringLiteral("midiTriggerChannel"), 0);
        o.insert(QStringLiteral("oscPort"), 70000);
        o.insert(QStringLiteral("flashCount"), -4);
        const std::optional<AutomationRule> rule = read(o);
        QCOMPARE(rule->midiTriggerChannel, 0);
        QCOMPARE(rule->oscPort, 70000);
        QCOMPARE(rule->flashCount, -4);
    }

    // The three colour parts are independent optionals. When only red is stored, green and blue
    // must stay absent; writing them as 0 would turn a partial colour into a complete one.
    void partialColourIsWrittenAsStored() {
        QJsonObject o = requiredKeysOnly();
        o.insert(QStringLiteral("flashColorRed"), 0.25);
        const QJsonObject written = *read(o)->toJson();
        QCOMPARE(written.value(QStringLiteral("flashColorRed")).toDouble(), 0.25);
        QVERIFY(!written.contains(QStringLiteral("flashColorGreen")));
        QVERIFY(!written.contains(QStringLiteral("flashColorBlue")));
    }

    // Fills in the optional keys of the rule and its step. The values that have a default are set
    // to something else (16 for the trigger channel instead of 1, 5.5 for the cooldown instead of
    // 1.0), so that a field forgotten in reading or writing can't pass unnoticed.
    void writeThenReadGivesBackEveryField() {
        QJsonObject stepObject = fullStep();
        stepObject.insert(QStringLiteral("midiInputDeviceID"), QStringLiteral("-12345"));
        stepObject.insert(QStringLiteral("midiControlChange"), 7);
        stepObject.insert(QStringLiteral("midiControlValue"), 64);
        stepObject.insert(QStringLiteral("midiProgramChange"), 5);
        // Given in lower case on purpose: ids are read in either case but written in upper case,
        // so this is one of two places where the output differs from the input.
        stepObject.insert(QStringLiteral("targetChannelId"), kRuleId.toLower());
        stepObject.insert(QStringLiteral("markReadChannelId"), kStepId);

        QJsonObject o = requiredKeysOnly();
        o.insert(QStringLiteral("name"), QStringLiteral("Lights"));
        o.insert(QStringLiteral("triggerType"), QStringLiteral("midi"));
        o.insert(QStringLiteral("filterChannelId"), kStepId);
        o.insert(QStringLiteral("actionSequence"), QJsonArray{stepObject});
        o.insert(QStringLiteral("isEnabled"), false);
        o.insert(QStringLiteral("executionLogic"), QStringLiteral("ignoreWhileRunning"));
        o.insert(QStringLiteral("quickMatch"), true);
        o.insert(QStringLiteral("midiControlChange"), 1);
        o.insert(QStringLiteral("midiControlValue"), 2);
        o.insert(QStringLiteral("midiProgramChange"), 3);
        o.insert(QStringLiteral("midiInputDeviceID"), QStringLiteral("42"));
        o.insert(QStringLiteral("midiTriggerEventType"), QStringLiteral("programChange"));
        o.insert(QStringLiteral("midiTriggerChannel"), 16);
        o.insert(QStringLiteral("midiTriggerNote"), 9);
        o.insert(QStringLiteral("midiTriggerVelocity"), 8);
        o.insert(QStringLiteral("flashColorRed"), 1.0);
        o.insert(QStringLiteral("flashColorGreen"), 0.5);
        o.insert(QStringLiteral("flashColorBlue"), 0.0);
        o.insert(QStringLiteral("flashDuration"), 0.3);
        o.insert(QStringLiteral("flashCount"), 4);
        o.insert(QStringLiteral("flashCooldownSeconds"), 5.5);
        o.insert(QStringLiteral("flashOpacity"), 0.9);
        o.insert(QStringLiteral("flashText"), QStringLiteral("开灯"));
        o.insert(QStringLiteral("flashTextFontSize"), 80.0);
        // The other difference: a key the reader doesn't know is no error, but it isn't kept and
        // is lost at the next writing.
        o.insert(QStringLiteral("someFutureKey"), QStringLiteral("dropped"));

        const std::optional<AutomationRule> first = read(o);
        QVERIFY(first);
        const QJsonObject written = *first->toJson();
        QVERIFY(!written.contains(QStringLiteral("someFutureKey")));
        QCOMPARE(
            written.value(QStringLiteral("actionSequence"))[0][QStringLiteral("targetChannelId")]
                .toString(),
            kRuleId);  // written upper-case
        // The expected object is the input with those two differences applied. Comparing whole
        // objects also catches keys that are written without having been in the input. The rule's
        // own OSC and MIDI keys remain in it, so they are still written beside the sequence.
        QJsonObject expected = o;
        expected.remove(QStringLiteral("someFutureKey"));
        QJsonObject expectedStep = stepObject;
        expectedStep.insert(QStringLiteral("targetChannelId"), kRuleId);
        expected.insert(QStringLiteral("actionSequence"), QJsonArray{expectedStep});
        QCOMPARE(written, expected);
        // A second pass must change nothing: once written, a rule keeps its form.
        QCOMPARE(*read(written)->toJson(), written);
    }

    // JSON has no way to express NaN or infinity. The rows place such a value in the rule itself
    // and in one of its steps, as both levels must refuse it.
    void nonFiniteRealsCannotBeWritten_data() {
        QTest::addColumn<bool>("inStep");
        QTest::newRow("rule cooldown") << false;
        QTest::newRow("step duration") << true;
    }
    void nonFiniteRealsCannotBeWritten() {
        QFETCH(bool, inStep);
        // The rule comes from the one-action form, so migration has given it the one step that
        // first() needs below.
        AutomationRule rule = *read(requiredKeysOnly());
        if (inStep)
            rule.actionSequence.first().flashDuration = std::nan("");
        else
            rule.flashCooldownSeconds = INFINITY;
        std::optional<MurmelotError> error;
        // The whole list fails with invalidValue, so the caller gets no partial array that it
        // might store over good rules.
        QVERIFY(!AutomationRule::listToJson({rule}, &error));
        QVERIFY(AutomationCodingError::is(*error, AutomationCodingError::invalidValue));
    }
};

QTEST_GUILESS_MAIN(TestAutomationRule)
#include "tst_automation_rule.moc"
