/*
 * Keeps the state behind the automation cards and the rule editor, while the rules themselves stay
 * in AutomationManager. A rulesChanged signal leads to rebuild(), which refreshes the cached MIDI
 * sources and then emits cardsChanged, so a view can read rules() and textContext() together.
 * Edits to the list are passed to the manager and its refusal is returned unchanged. The rule
 * being edited is held apart from the list, and opening or closing the editor never writes to it.
 */
#include "automation/automation_page_state.h"

#include <QMetaObject>

#include "automation/automation_manager.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"

namespace {

// An id of only spaces counts as no device, the same as an unset one.
bool namesDevice(const std::optional<QString>& id) {
    return id && !id->trimmed().isEmpty();
}

// Whether any card of `rules` shows a MIDI source's name.
bool needsSources(const QList<AutomationRule>& rules) {
    // A device counts only where MIDI is in use: an id left on a rule with a message trigger, or
    // on an OSC step, does not cause a listing.
    for (const AutomationRule& rule : rules) {
        if (rule.triggerType == AutomationTriggerType::midi && namesDevice(rule.midiInputDeviceID))
            return true;
        for (const AutomationActionStep& step : rule.actionSequence) {
            if (step.operation == AutomationActionType::midi && namesDevice(step.midiInputDeviceID))
                return true;
        }
    }
    return false;
}

}  // namespace

AutomationPageState::AutomationPageState(AutomationManager& automation,
                                         const ChannelManager* channels, SettingsStore& settings,
                                         NotificationCenter& notifications,
                                         SourceLister listSources, QObject* parent)
    : QObject(parent),
      m_automation(automation),
      m_channels(channels),
      m_settings(settings),
      m_listSources(std::move(listSources)) {
    notifications.observe(QString::fromLatin1(kAddNotification), this,
                          [this](const Notification&) { createNewRule(); });
    connect(&m_automation, &AutomationManager::rulesChanged, this, &AutomationPageState::rebuild);
    // Fills the source cache for the rules already loaded. The signal it emits reaches no outside
    // listener yet, so a view must read the first state itself.
    rebuild();
}

bool AutomationPageState::isEnglish() const {
    return InterfaceText::isEnglish(m_settings);
}

const QList<AutomationRule>& AutomationPageState::rules() const {
    return m_automation.rules();
}

RuleTexts::Context AutomationPageState::textContext() const {
    return RuleTexts::Context{isEnglish(), m_channels, m_sources};
}

QList<MIDIInputSourceInfo> AutomationPageState::listMidiSources() const {
    // Calling an empty std::function throws, so a page without a lister gets an empty list.
    return m_listSources ? m_listSources() : QList<MIDIInputSourceInfo>();
}

void AutomationPageState::rebuild() {
    if (needsSources(rules())) {
        // The cache is replaced before cardsChanged goes out, because listeners read it through
        // textContext() while they rebuild.
        m_sources = listMidiSources();
        ++m_listings;
    } else {
        m_sources.clear();
    }
    emit cardsChanged();
}

void AutomationPageState::editRule(const AutomationRule& rule) {
    QMetaObject::invokeMethod(
        this,
        [this, rule] {
            // The rule is captured by value, since the caller's reference may be gone when the
            // queued call runs. With this object as context, Qt drops the call if the page is
            // destroyed first.
            m_editingRule = rule;
            emit editingRuleChanged();
        },
        Qt::QueuedConnection);
}

void AutomationPageState::createNewRule() {
    m_editingRule = newRule(isEnglish());
    emit editingRuleChanged();
}

void AutomationPageState::closeEditor() {
    // Closing an editor that is not open emits nothing.
    if (!m_editingRule)
        return;
    m_editingRule.reset();
    emit editingRuleChanged();
}

std::optional<AutomationManager::Refusal> AutomationPageState::toggleRule(
    const AutomationRule& rule) {
    return m_automation.toggleRule(rule);
}

std::optional<AutomationManager::Refusal> AutomationPageState::duplicateRule(
    const AutomationRule& rule) {
    return m_automation.addRule(RuleTexts::duplicatedRule(rule, isEnglish()));
}

std::optional<AutomationManager::Refusal> AutomationPageState::deleteRule(
    const AutomationRule& rule) {
    return m_automation.deleteRule(rule);
}

AutomationRule AutomationPageState::newRule(bool english) {
    AutomationRule rule;
    // The id is fresh on each call, so two rules made in a row stay distinct.
    rule.id = QUuid::createUuid();
    rule.name = RuleTexts::untitledRuleName(english);
    rule.triggerPhrase.clear();
    rule.triggerType = AutomationTriggerType::message;
    rule.actionType = AutomationActionType::osc;
    rule.isEnabled = true;
    rule.executionLogic = AutomationExecutionLogic::cancelAndRestart;
    rule.quickMatch = false;
    rule.oscAddress = QStringLiteral("/cue/1/start");
    rule.oscHost = QStringLiteral("localhost");
    rule.oscPort = 53000;
    rule.midiChannel = 1;
    rule.midiNote = 60;
    rule.midiVelocity = 127;
    rule.midiTriggerEventType = AutomationMIDIEventType::noteOn;
    rule.midiTriggerChannel = 1;
    rule.midiTriggerNote = 60;
    rule.midiTriggerVelocity = 127;
    rule.flashDuration = 0.15;
    rule.flashCount = 2;
    rule.flashCooldownSeconds = 1.0;
    rule.flashOpacity = 0.6;
    rule.flashTextFontSize = 64.0;
    return rule;
}
