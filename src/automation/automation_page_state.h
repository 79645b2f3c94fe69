#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "automation/automation_rule.h"
#include "automation/midi_incoming_event.h"
#include "automation/rule_texts.h"

class AutomationManager;
class ChannelManager;
class NotificationCenter;
class SettingsStore;

// The automation page: the rule list it shows as cards (the manager's, in stored order),
// the rule whose editor sheet is open, and the cards' switch, duplicate and delete. A new
// rule made here lives only in `editingRule` until the editor saves it.
//
// The MIDI sources the cards name are listed once per rebuild of the cards (when the rule
// list changes), through the lister the page is given, and only when a rule names a device.
//
// Thread rules: main thread only.
class AutomationPageState : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kAddNotification = "SettingsAddAutomation";
    using SourceLister = std::function<QList<MIDIInputSourceInfo>()>;

    // Observes "SettingsAddAutomation" on `notifications` while it lives. `channels` may be
    // null; `listSources` may be empty (no MIDI sources).
    AutomationPageState(AutomationManager& automation, const ChannelManager* channels,
                        SettingsStore& settings, NotificationCenter& notifications,
                        SourceLister listSources, QObject* parent = nullptr);

    AutomationManager& automationManager() const { return m_automation; }
    const ChannelManager* channelManager() const { return m_channels; }
    SettingsStore& settings() const { return m_settings; }
    bool isEnglish() const;

    const QList<AutomationRule>& rules() const;
    // The language, channels and MIDI sources of the current build of the cards.
    RuleTexts::Context textContext() const;
    const QList<MIDIInputSourceInfo>& midiSources() const { return m_sources; }
    // Lists the MIDI sources again (the editor's pickers, when they are shown or opened).
    QList<MIDIInputSourceInfo> listMidiSources() const;
    int sourceListings() const { return m_listings; }

    const std::optional<AutomationRule>& editingRule() const { return m_editingRule; }
    // Opens the editor for `rule` on a later turn of the event loop, after the event that
    // asked for it.
    void editRule(const AutomationRule& rule);
    // A fresh, unstored rule in the editor (replacing any rule being edited).
    void createNewRule();
    void closeEditor();

    // Flips the rule's switch and saves; the refusal (nothing changed) when the settings file
    // has no room for it.
    std::optional<AutomationManager::Refusal> toggleRule(const AutomationRule& rule);
    // Appends a copy under a fresh id, named as stored plus " Copy" / " 副本", and saves;
    // the refusal (nothing changed) when the list already holds AutomationManager::kMaxRules
    // or the settings file has no room for it.
    std::optional<AutomationManager::Refusal> duplicateRule(const AutomationRule& rule);
    // Removes the rule and saves; the refusal (nothing changed) when the settings file has no
    // room for the shorter list (AutomationManager::deleteRule()).
    std::optional<AutomationManager::Refusal> deleteRule(const AutomationRule& rule);

    // The rule the page's add request makes.
    static AutomationRule newRule(bool english);

signals:
    // The rule list changed: the cards are built again from rules() and textContext().
    void cardsChanged();
    void editingRuleChanged();

private:
    void rebuild();

    AutomationManager& m_automation;
    const ChannelManager* m_channels;
    SettingsStore& m_settings;
    SourceLister m_listSources;
    QList<MIDIInputSourceInfo> m_sources;
    int m_listings = 0;
    std::optional<AutomationRule> m_editingRule;
};
