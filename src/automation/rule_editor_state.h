#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "automation/automation_manager.h"
#include "automation/automation_rule.h"
#include "model/rgba_color.h"

class ChannelManager;
class NotificationCenter;
class SettingsStore;

// The rule editor's working copy of one rule: the form's fields, the action sequence with
// its selection and drag, the rule-level flash look, MIDI learn, and the conversions to
// the rule that Save stores and to the temporary rule Test Sequence runs. Nothing reaches
// the rule store before save(); the sheet only draws this state and forwards input to it.
//
// Whole numbers of the form (legacy output fields, MIDI trigger numbers) are held as text
// and read only when a rule is built: an optional sign and ASCII digits within 64 bits,
// anything else takes the field's default.
//
// Steps are addressed by id, so a row whose step was removed or moved changes nothing else.
//
// Thread rules: main thread only. handleMIDILearnEvent() takes the user info of the
// notification, which the notification centre delivers on the main thread.
class RuleEditorState : public QObject {
    Q_OBJECT

public:
    // The form's own fields. Edited through editFields(); the sequence, selection and drag
    // have operations of their own below.
    struct Fields {
        QString ruleName;
        QString triggerPhrase;
        AutomationTriggerType triggerType = AutomationTriggerType::message;
        std::optional<QUuid> filterChannelId;
        bool isEnabled = true;
        AutomationExecutionLogic executionLogic = AutomationExecutionLogic::cancelAndRestart;
        bool quickMatch = false;
        // The rule's single-action fields, carried from load to save; no control shows them.
        QString oscAddress = QStringLiteral("/cue/1/start");
        QString oscHost = QStringLiteral("localhost");
        QString oscPort = QStringLiteral("53000");
        QString midiChannel = QStringLiteral("1");
        QString midiNote = QStringLiteral("60");
        QString midiVelocity = QStringLiteral("127");
        QString midiControlChange;
        QString midiControlValue;
        QString midiProgramChange;
        // The MIDI trigger.
        QString midiInputDeviceID;  // empty: no device chosen
        AutomationMIDIEventType midiTriggerEventType = AutomationMIDIEventType::noteOn;
        QString midiTriggerChannel = QStringLiteral("1");
        QString midiTriggerNote = QStringLiteral("60");
        QString midiTriggerVelocity = QStringLiteral("127");
        bool isMIDILearning = false;
        QString midiLearnHint;
        // The one flash look of every flash step of the rule.
        RgbaColor flashColor{1, 1, 1, 1};
        double flashDuration = 0.15;
        qint64 flashCount = 2;
        double flashCooldownSeconds = 1.0;
        qint64 flashOpacityPercent = 60;
        QString flashText;
        double flashTextFontSize = 64.0;
    };

    // The longest delay the engine can wait (in milliseconds counted in nanoseconds in an
    // unsigned 64-bit number).
    static constexpr qint64 kMaxDelayMs = 18'446'744'073'709;

    // `rule` is the rule the sheet is for (a new, unstored rule included); none starts from
    // the new-rule values and saves under a fresh id. `channels` may be null. The store is
    // read for the interface language.
    RuleEditorState(std::optional<AutomationRule> rule, AutomationManager& automation,
                    const ChannelManager* channels, SettingsStore& settings,
                    QObject* parent = nullptr);

    const std::optional<AutomationRule>& rule() const { return m_rule; }
    AutomationManager& automationManager() const { return m_automation; }
    const ChannelManager* channelManager() const { return m_channels; }
    bool isEnglish() const;

    // Loads the given rule when its id differs from the current one's (any edits are lost).
    void setRule(const std::optional<AutomationRule>& rule);
    // Fills the state from the rule, or with the new-rule values without one. Leaves MIDI
    // learn, its hint and the dragged step alone.
    void loadRuleState();
    void loadFromRule(const AutomationRule& rule);

    const Fields& fields() const { return m_fields; }
    void editFields(const std::function<void(Fields&)>& edit);

    const QList<AutomationActionStep>& actionSequence() const { return m_sequence; }
    int selectedActionStepIndex() const { return m_selectedIndex; }
    std::optional<QUuid> draggingActionStepID() const { return m_draggingId; }
    // The step with `id` (the first, should ids repeat); nullopt when none has it.
    std::optional<AutomationActionStep> step(const QUuid& id) const;
    int indexOfStep(const QUuid& id) const;

    // Sequence operations.
    void addActionStep(AutomationActionType operation);
    void removeActionStep(int index);
    void duplicateActionStep(int index);
    void selectActionStep(int index);
    // Drag and drop of step rows: a drag carries the step's id; entering another row moves
    // the dragged step to that row's place; the end of any drag forgets the dragged id.
    void beginActionStepDrag(const QUuid& id);
    void dropEntered(const QUuid& targetStepId);
    void endActionStepDrag();

    // Step fields, by the step's id; an id no step has changes nothing.
    void setStepOperation(const QUuid& id, AutomationActionType operation);
    double delaySeconds(const QUuid& id) const;
    // Takes x seconds as whole milliseconds (negative gives 0); false, changing nothing,
    // for a value whose milliseconds are not finite or longer than the engine can wait.
    bool setDelaySeconds(const QUuid& id, double seconds);
    void setStepOscAddress(const QUuid& id, const QString& address);
    void setStepOscHost(const QUuid& id, const QString& host);
    // The port field's keystroke: the digits of the text (any script) as a number; empty
    // stores 0; a number above 65535 is not stored. True when stored.
    bool setStepOscPortText(const QUuid& id, const QString& text);
    void setStepMidiDevice(const QUuid& id, const std::optional<QString>& sourceId);
    void setStepMidiEventType(const QUuid& id, AutomationMIDIEventType type);
    void setStepMidiChannel(const QUuid& id, qint64 channel);
    void setStepMidiNote(const QUuid& id, qint64 note);          // clamped to 0…127
    void setStepMidiVelocity(const QUuid& id, qint64 velocity);  // clamped to 0…127
    // Clamped to 0.1…5 s (not a number: 0.1), into the step and the rule-level duration.
    void setStepFlashDuration(const QUuid& id, double seconds);
    // Clamped to 1…10, into the step and the rule-level count.
    void setStepFlashCount(const QUuid& id, qint64 count);
    void setStepTargetChannel(const QUuid& id, const std::optional<QUuid>& channelId);
    // The mark-read and clear steps' choice: the current selection or all channels. Either
    // choice clears the step's channel id.
    void setStepTargetScope(const QUuid& id, bool currentSelection);

    // Rule-level flash look.
    // Clamped to 1…100, then written as a fraction into every flash step.
    void setFlashOpacityPercent(qint64 percent);
    void setFlashTextFontSize(double points);   // clamped to 34…200
    void setFlashCooldownSeconds(double secs);  // clamped to 0…300

    // MIDI learn.
    void toggleMIDILearning();
    void handleMIDILearnEvent(const QVariantMap& userInfo);
    // Hands every "AutomationMIDIEventCaptured" of `notifications` to handleMIDILearnEvent()
    // while this state lives (the centre delivers on the main thread whoever posts).
    void observeMIDILearn(NotificationCenter& notifications);

    // All of: a name, a phrase for a message trigger, a device for a MIDI trigger, a step.
    bool canSave() const;
    AutomationRule buildSavedRule() const;
    // Stores the built rule (replacing the rule with its id, else appending it) and asks to
    // close. Does nothing while canSave() is false. A rule the store refuses (a new one at
    // AutomationManager::kMaxRules, or any the settings file has no room for) is not stored:
    // the editor stays with saveRefused() set and formChanged() emitted.
    void save();
    // The last save() was refused; false again after a save that wrote.
    bool saveRefused() const { return m_refusal.has_value(); }
    // Why it was refused.
    std::optional<AutomationManager::Refusal> refusal() const { return m_refusal; }
    AutomationRule buildTestRule() const;
    // Runs the temporary rule at once; the state and the store stay as they are.
    void testSequence();
    // Removes the edited rule from the store and asks to close; a deletion the store refuses
    // keeps the editor open with the refusal, as a refused save does.
    void deleteAndClose();
    void cancel();

    // The flash colour's components when a step flashes, else nullopt.
    std::optional<RgbaColor> flashColorComponents() const;

    // Text readings of the form.
    static std::optional<qint64> readWholeNumber(QStringView text);
    // The keystroke filter of a bounded number field: the digits of the text; empty stays
    // empty; a number is clamped (an overlong one gives the maximum).
    static QString filterNumberFieldText(const QString& text, qint64 minimum, qint64 maximum);
    // The text after one click of the field's stepper (`delta` ±1).
    static QString stepNumberFieldText(const QString& text, qint64 minimum, qint64 maximum,
                                       int delta);
    // The new step the Add Action menu appends.
    static AutomationActionStep newStep(AutomationActionType operation);

signals:
    void formChanged();                 // any field of Fields
    void sequenceChanged();             // steps added, removed or moved, or a new sequence loaded
    void stepChanged(const QUuid& id);  // fields of one step
    void selectionChanged();
    void closeRequested();

private:
    AutomationActionStep* mutableStep(const QUuid& id);
    void changeStep(const QUuid& id, const std::function<void(AutomationActionStep&)>& change);
    void setSelection(int index);
    QUuid ruleIdForBuild() const;

    std::optional<AutomationRule> m_rule;
    AutomationManager& m_automation;
    const ChannelManager* m_channels;
    SettingsStore& m_settings;
    Fields m_fields;
    QList<AutomationActionStep> m_sequence;
    int m_selectedIndex = 0;
    std::optional<QUuid> m_draggingId;
    QUuid m_freshId;  // the id a rule built without `rule` gets, fixed for this editor
    std::optional<AutomationManager::Refusal> m_refusal;
};
