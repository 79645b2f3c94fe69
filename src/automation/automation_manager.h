#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <mutex>
#include <optional>

#include "automation/automation_rule.h"
#include "automation/midi_incoming_event.h"
#include "platform/clock.h"
#include "platform/setting_key.h"
#include "platform/stored_record_list.h"
#include "platform/stored_record_texts.h"
#include "platform/uuid_key.h"

class AutomationRuleRun;
class MIDIController;
class MIDIBackend;
class OSCClient;
class ScreenFlasher;
class SettingsStore;

// The automation engine: the operator's rule list and its storage, matching of recognised
// text and incoming MIDI against the rules, and the runs of the rules that fire (OSC and
// MIDI messages, screen flash, commands to the transcript windows).
//
// Thread rules: a main-thread object. Every operation runs on the main thread, except
// checkRecognizedText() and triggerRule(), which also accept other threads: their matching
// state is guarded, and the rule that fires is handed to the main thread to run. Incoming
// MIDI reaches handleMIDIEvent() on the main thread.
class AutomationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AutomationRule> rules READ rules WRITE setRules NOTIFY rulesChanged)

public:
    // A stored record list (compact JSON array data).
    static inline const SettingKey<QByteArray> kRules{"com.murmelot.automationRules"};
    // What the stored list or a backup may hold. A backup with more is refused whole; a stored
    // list loads its first kMaxRules rules and those past them are set aside alone. The list in
    // memory never passes it either (addRule(), setRules()), so that what a run saves is what
    // the next start loads; a change the settings file has no room for is refused too, stored
    // before it is published.
    static constexpr qsizetype kMaxRules = 10000;

    // Why a change was refused; nothing was changed or saved.
    enum class Refusal {
        listFull,          // kMaxRules rules already
        settingsFileFull,  // the settings file has no room for it (StoredRecordList::write)
    };
    static constexpr const char* kUIActionNotification = "AutomationUIActionTriggered";
    static constexpr const char* kMIDIEventNotification = "AutomationMIDIEventCaptured";

    // Makes the OSC client and the MIDI controller (on `midiBackend`, which must not be
    // null), loads the stored rules, then routes incoming MIDI to the rules and connects
    // every MIDI source present now.
    AutomationManager(Clock& clock, SettingsStore& store, std::unique_ptr<MIDIBackend> midiBackend,
                      QObject* parent = nullptr);
    ~AutomationManager() override;

    // The rules in display order, which is also the order matching tries them.
    const QList<AutomationRule>& rules() const { return m_rules; }
    // Replaces the whole list without saving (backup restore); the caller then calls
    // saveRules(). Running sequences keep their own copy. A list over kMaxRules is refused:
    // false, nothing changed.
    bool setRules(const QList<AutomationRule>& rules);

    OSCClient& oscClient() { return *m_oscClient; }
    MIDIController& midiController() { return *m_midiController; }

    // The window side that draws flashes; not owned. Unset it before it is destroyed.
    void setScreenFlasher(ScreenFlasher* flasher) { m_screenFlasher = flasher; }

    // Matches one recognised text (partial or final) of a channel, or of no channel,
    // against the enabled text rules and runs the first that fires. True when a rule ran
    // or was handed over to run; on a final text also when a quick rule that already
    // fired on a partial text of this utterance accepts the channel.
    bool checkRecognizedText(const QString& text, const std::optional<QUuid>& channelId,
                             bool isFinal);
    // Forgets the last partial and final texts and the quick rules fired in the current
    // utterance; the recognisers call it after every final text.
    void resetUtteranceState();
    // Posts "AutomationMIDIEventCaptured" and runs the first enabled MIDI rule that
    // equals the event.
    void handleMIDIEvent(const MIDIIncomingEvent& event);

    // executeRule() on the main thread: at once there, else later (and true at once).
    bool triggerRule(const AutomationRule& rule);
    // Starts a run of the rule, or refuses it (empty sequence, running with
    // ignoreWhileRunning, flash cooldown) and returns false.
    bool executeRule(const AutomationRule& rule);
    // Performs one step; called by runs.
    void executeStep(const AutomationActionStep& step, const AutomationRule& rule);

    // Appends and saves.
    std::optional<Refusal> addRule(const AutomationRule& rule);
    // Replace the rule with the same id (toggle: its switch) and save; unknown id: no change,
    // no save, no refusal.
    std::optional<Refusal> updateRule(const AutomationRule& rule);
    // Removes the rule with the same id, stopping its run, and saves; settingsFileFull (nothing
    // changed, the run goes on) when the store refuses the shorter list (see
    // ChannelManager::deleteChannel()).
    std::optional<Refusal> deleteRule(const AutomationRule& rule);
    std::optional<Refusal> toggleRule(const AutomationRule& rule);
    // Runs the given rule at once whatever its switch and trigger, without cooldown or
    // execution-logic refusal; false only for an empty sequence.
    bool testRule(const AutomationRule& rule);

    // Writes the whole list under kRules, whatever room the settings file has: a caller that
    // publishes a list first checks the room first (a backup restored, see storedText()). The
    // store keeps the file within its bound.
    void saveRules();
    // The text the list is stored as (StoredRecordList::text); nullopt (with a "❌" line) when
    // a rule cannot be encoded (nothing is then stored).
    static std::optional<QByteArray> storedText(const QList<AutomationRule>& rules);

    // True while a run of the rule owns its entry and has not been cancelled.
    bool isRuleRunning(const QUuid& ruleId) const;
    QString lastAutomationCheckedPartialText() const;
    QString lastAutomationCheckedFinalText() const;
    UuidSet quickTriggeredRuleIdsInCurrentUtterance() const;

    // Removes every whitespace, newline and punctuation character; all others stay.
    static QString normalizeForMatching(const QString& text);
    // The first 1, 2 or 3 characters (grapheme clusters) of a normalised phrase of 1,
    // 2–3 or 4 and more characters; "" for "".
    static QString quickMatchPrefix(const QString& phrase);

signals:
    void rulesChanged();

private:
    void loadRules();
    // Writes `list` under kRules within `maxFileBytes`: false when the settings file has no
    // room for it. A list that cannot be encoded is not stored (the "❌" lines say so).
    bool storeRules(const QList<AutomationRule>& list,
                    qint64 maxFileBytes = StoredRecordList::kMaxFileBytes);
    void rulesDidChange();
    void flashWindowForRule(const AutomationRule& rule, const AutomationActionStep& step);
    void finishRuleRun(const QUuid& ruleId, const QUuid& token);
    void stopRun(const QUuid& ruleId);
    void performMIDIStep(const AutomationActionStep& step);
    void postUIAction(const AutomationActionStep& step);

    Clock& m_clock;
    SettingsStore& m_store;
    // The stored text of the list as last made, with each rule's own text (main thread).
    StoredRecordTexts<AutomationRule> m_storedTexts;
    QList<AutomationRule> m_rules;
    std::unique_ptr<OSCClient> m_oscClient;
    std::unique_ptr<MIDIController> m_midiController;
    ScreenFlasher* m_screenFlasher = nullptr;

    // A rule with what matching derives from its phrase, worked out once per change of the
    // rule list rather than on every recognised text.
    struct MatchEntry {
        AutomationRule rule;
        QString phrase;  // normalised, lower-case
        QString quickPrefix;
        QString mismatchLine;        // printed for every text the rule does not match
        qsizetype phraseLength = 0;  // in graphemes
        bool quickPrefixUsable = false;
    };
    static QList<MatchEntry> matchEntries(const QList<AutomationRule>& rules);

    // Matching state, shared with recognisers that call from their own queues.
    mutable std::mutex m_matchMutex;
    QList<MatchEntry> m_matchRules;  // derived from m_rules
    QString m_lastAutomationCheckedPartialText;
    QString m_lastAutomationCheckedFinalText;
    UuidSet m_quickTriggeredRuleIdsInCurrentUtterance;

    // Main thread only.
    UuidHash<Clock::Duration> m_lastTriggerAt;  // monotonic start of the last flash run
    UuidHash<std::shared_ptr<AutomationRuleRun>> m_runningRuleTasks;
    UuidHash<QUuid> m_runningRuleTaskTokens;
    // Every run that has not finished, by token: cancelled and restarted runs too, until
    // their clean-up has run.
    UuidHash<std::shared_ptr<AutomationRuleRun>> m_liveRuns;
};
