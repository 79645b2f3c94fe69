/*
 * Holds the working copy of one automation rule while it is edited: the form's fields, the list of
 * action steps and the selected step. Loading fills these from a rule or with defaults, the
 * setters change them and announce it by signal, and the build methods turn them back into a rule
 * for saving or testing. Steps are addressed by id where they are edited and by index where they
 * are selected, removed or copied. The automation manager sees a change when save() or
 * deleteAndClose() hands it over; if it refuses, the refusal is kept and the editor stays open.
 * Nothing is loaded on construction, so loadRuleState() has to run before the form shows the rule.
 */
#include "automation/rule_editor_state.h"

#include <QMetaType>
#include <algorithm>
#include <cmath>

#include "automation/automation_manager.h"
#include "automation/rule_texts.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"

namespace {

// The digits of a text, of any script, as ASCII digits; other characters are dropped.
QString asciiDigits(const QString& text) {
    // Signs are dropped with all other characters, so "-5" gives "5" and "12a3" gives "123". The
    // text is walked as UCS-4 because some scripts have their digits outside the BMP, where one
    // digit takes two QChars.
    QString digits;
    for (const char32_t c : text.toUcs4()) {
        const int value = QChar::digitValue(c);
        if (value >= 0 && value <= 9)
            digits.append(QChar(u'0' + value));
    }
    return digits;
}

// More digits than this cannot be a signed 64-bit number's.
constexpr qsizetype kMaxDigits = 18;

// NaN needs its own case: each comparison with it is false, so std::clamp would hand it back
// unchanged and it would end up in the rule.
double clampedReal(double value, double low, double high) {
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, high);
}

QString decimal(qint64 value) {
    return QString::number(value);
}

// No value becomes an empty text, which optionalNumber() reads back as no value, so an unset
// controller survives loading and saving.
QString decimal(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QString();
}

// A text that is empty gives none; one that does not read gives none as well.
std::optional<qint64> optionalNumber(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return RuleEditorState::readWholeNumber(text);
}

// QVariant::toLongLong() would also convert texts, booleans and reals. Checking the type first
// makes wholeOr() use its fallback for those instead of a converted value.
bool isWholeNumberType(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return true;
        default:
            return false;
    }
}

qint64 wholeOr(const QVariantMap& info, const QString& key, qint64 fallback) {
    const QVariant value = info.value(key);
    return isWholeNumberType(value) ? value.toLongLong() : fallback;
}

// The pointer leads into the given list and is good only while that list lives unchanged. The
// build methods therefore look steps up again after they have written to their copy.
const AutomationActionStep* firstStep(const QList<AutomationActionStep>& steps,
                                      AutomationActionType operation) {
    const auto it = std::find_if(steps.begin(), steps.end(), [operation](const auto& step) {
        return step.operation == operation;
    });
    return it == steps.end() ? nullptr : &*it;
}

// The fixed look of a rule whose sequence does not flash.
void setNoFlashLook(AutomationRule& rule) {
    rule.flashColorRed.reset();
    rule.flashColorGreen.reset();
    rule.flashColorBlue.reset();
    rule.flashDuration = 0.15;
    rule.flashCount = 2;
    rule.flashCooldownSeconds = 1.0;
    rule.flashOpacity = 0.6;
    rule.flashText.reset();
    rule.flashTextFontSize = 64.0;
}

// The alpha of the colour is not stored in the rule; loadFromRule() sets it to 1 again.
void setFlashColour(AutomationRule& rule, const RgbaColor& colour) {
    rule.flashColorRed = colour.red;
    rule.flashColorGreen = colour.green;
    rule.flashColorBlue = colour.blue;
}

std::optional<QString> trimmedOrNone(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

}  // namespace

// m_freshId is drawn once per editor, so a new rule has the same id in each test run and in the
// save that follows.
RuleEditorState::RuleEditorState(std::optional<AutomationRule> rule, AutomationManager& automation,
                                 const ChannelManager* channels, SettingsStore& settings,
                                 QObject* parent)
    : QObject(parent),
      m_rule(std::move(rule)),
      m_automation(automation),
      m_channels(channels),
      m_settings(settings),
      m_freshId(QUuid::createUuid()) {}

bool RuleEditorState::isEnglish() const {
    return InterfaceText::isEnglish(m_settings);
}

// When the same rule comes in again, only m_rule is replaced and the form keeps the user's unsaved
// edits. Two absent rules count as the same. The comparison of has_value() comes first because it
// guards the access to m_rule->id.
void RuleEditorState::setRule(const std::optional<AutomationRule>& rule) {
    const bool sameId =
        (rule.has_value() == m_rule.has_value()) && (!rule || rule->id == m_rule->id);
    m_rule = rule;
    if (!sameId)
        loadRuleState();
}

// For a new rule the fields are built from their defaults, so nothing of a rule shown before
// remains. Only the MIDI learning flag and its hint are carried over, as a load must not end a
// learning session; loadFromRule() leaves those two alone as well.
void RuleEditorState::loadRuleState() {
    if (m_rule) {
        loadFromRule(*m_rule);
        return;
    }
    Fields fresh;
    fresh.ruleName = RuleTexts::untitledRuleName(isEnglish());
    fresh.oscAddress.clear();
    fresh.isMIDILearning = m_fields.isMIDILearning;
    fresh.midiLearnHint = m_fields.midiLearnHint;
    m_fields = fresh;
    m_sequence.clear();
    m_selectedIndex = 0;
    emit sequenceChanged();
    emit selectionChanged();
    emit formChanged();
}

// The state is filled completely before the first signal, so a listener that reads other parts of
// it finds the new rule everywhere.
void RuleEditorState::loadFromRule(const AutomationRule& r) {
    const bool english = isEnglish();
    Fields& f = m_fields;
    const QList<AutomationActionStep>& steps = r.actionSequence;

    // A default name stored in either language is shown in the current one: a rule saved as
    // "Untitled Rule" gets the Chinese default name when the interface is Chinese. Names the user
    // chose are kept as they are.
    if (r.name == QStringLiteral("未命名规则") || r.name == QStringLiteral("Untitled Rule"))
        f.ruleName = RuleTexts::untitledRuleName(english);
    else if (r.name == QStringLiteral("测试规则") || r.name == QStringLiteral("Test Rule"))
        f.ruleName = RuleTexts::testRuleName(english);
    else
        f.ruleName = r.name;
    f.triggerPhrase = r.triggerPhrase;
    f.triggerType = r.triggerType;
    f.filterChannelId = r.filterChannelId;
    m_sequence = steps;
    m_selectedIndex = 0;

    // The first flash step wins over the rule's own flash values, which count only when the
    // sequence has no such step. Both pointers lead into the rule's list, not into m_sequence.
    const AutomationActionStep* flash = firstStep(steps, AutomationActionType::flashScreen);
    const AutomationActionStep* midi = firstStep(steps, AutomationActionType::midi);
    const double flashDuration = flash ? flash->flashDuration : r.flashDuration;
    const qint64 flashCount = flash ? flash->flashCount : r.flashCount;
    const double flashOpacity = flash ? flash->flashOpacity : r.flashOpacity;

    f.isEnabled = r.isEnabled;
    f.executionLogic = r.executionLogic;
    f.quickMatch = r.quickMatch;
    f.oscAddress = r.oscAddress;
    f.oscHost = r.oscHost;
    f.oscPort = decimal(r.oscPort);
    f.midiChannel = decimal(r.midiChannel);
    f.midiNote = decimal(r.midiNote);
    f.midiVelocity = decimal(r.midiVelocity);
    // Neither the rule nor its first MIDI step has a controller: empty, not whatever a rule
    // loaded before left in the field.
    f.midiControlChange = r.midiControlChange ? decimal(r.midiControlChange)
                          : midi              ? decimal(midi->midiControlChange)
                                              : QString();
    f.midiControlValue = decimal(r.midiControlValue);
    f.midiProgramChange = decimal(r.midiProgramChange);
    f.midiInputDeviceID = r.midiInputDeviceID.value_or(QString());
    f.midiTriggerEventType = r.midiTriggerEventType;
    f.midiTriggerChannel = decimal(r.midiTriggerChannel);
    f.midiTriggerNote = decimal(r.midiTriggerNote);
    f.midiTriggerVelocity = decimal(r.midiTriggerVelocity);
    // A colour needs all three components; if one is missing the field becomes white rather than a
    // mix of stored and default parts.
    if (r.flashColorRed && r.flashColorGreen && r.flashColorBlue)
        f.flashColor = RgbaColor{*r.flashColorRed, *r.flashColorGreen, *r.flashColorBlue, 1};
    else
        f.flashColor = RgbaColor{1, 1, 1, 1};
    f.flashDuration = flashDuration;
    f.flashCount = flashCount;
    f.flashOpacityPercent = RuleTexts::opacityPercent(flashOpacity);
    f.flashCooldownSeconds = r.flashCooldownSeconds;
    f.flashTextFontSize = r.flashTextFontSize;
    f.flashText = r.flashText.value_or(QString());

    emit sequenceChanged();
    emit selectionChanged();
    emit formChanged();
}

// All changes made inside one call to `edit` are announced by a single formChanged, sent even if
// the values stay the same. Listeners therefore never see half of a grouped edit.
void RuleEditorState::editFields(const std::function<void(Fields&)>& edit) {
    edit(m_fields);
    emit formChanged();
}

// The result is a copy, so writing to it does not touch the sequence; changes go through
// changeStep().
std::optional<AutomationActionStep> RuleEditorState::step(const QUuid& id) const {
    const int index = indexOfStep(id);
    if (index < 0)
        return std::nullopt;
    return m_sequence.at(index);
}

int RuleEditorState::indexOfStep(const QUuid& id) const {
    for (int i = 0; i < m_sequence.size(); ++i) {
        if (m_sequence.at(i).id == id)
            return i;
    }
    return -1;
}

// The non-const operator[] detaches the list from shared copies, such as the sequence of a rule
// built earlier, so those keep their values. The pointer must not be kept beyond the next change
// to the list.
AutomationActionStep* RuleEditorState::mutableStep(const QUuid& id) {
    const int index = indexOfStep(id);
    return index < 0 ? nullptr : &m_sequence[index];
}

// The common path of the step setters. An id that is no longer in the sequence changes nothing and
// sends no signal, so a late edit from a row already removed has no effect.
void RuleEditorState::changeStep(const QUuid& id,
                                 const std::function<void(AutomationActionStep&)>& change) {
    AutomationActionStep* target = mutableStep(id);
    if (target == nullptr)
        return;
    change(*target);
    emit stepChanged(id);
}

void RuleEditorState::setSelection(int index) {
    if (m_selectedIndex == index)
        return;
    m_selectedIndex = index;
    emit selectionChanged();
}

// Every step gets values for all kinds of action, whatever its operation, so its kind can be
// switched later without filling gaps. Port 53000, channel 1, note 60 and velocity 127 are also
// what the build methods fall back on for form text that does not read.
AutomationActionStep RuleEditorState::newStep(AutomationActionType operation) {
    AutomationActionStep step;
    step.id = QUuid::createUuid();
    step.operation = operation;
    step.delayMs = 0;
    step.oscAddress.clear();
    step.oscHost = QStringLiteral("localhost");
    step.oscPort = 53000;
    step.midiChannel = 1;
    step.midiNote = 60;
    step.midiVelocity = 127;
    step.midiEventType = AutomationMIDIEventType::noteOn;
    step.markReadUseCurrentSelection = true;
    step.flashDuration = 0.15;
    step.flashCount = 2;
    step.flashOpacity = 0.6;
    return step;
}

// An empty sequence already has index 0 selected, and the first step added gets index 0 as well.
// Without the reset to -1, setSelection() would see no difference and stay silent.
void RuleEditorState::addActionStep(AutomationActionType operation) {
    m_sequence.append(newStep(operation));
    emit sequenceChanged();
    m_selectedIndex = -1;  // always announce the new selection
    setSelection(static_cast<int>(m_sequence.size()) - 1);
}

void RuleEditorState::removeActionStep(int index) {
    if (index < 0 || index >= m_sequence.size())
        return;
    m_sequence.removeAt(index);
    emit sequenceChanged();
    const int count = static_cast<int>(m_sequence.size());
    // Keeps the index within the shorter list: with three steps and index 2 selected, removing the
    // last one gives min(2, 1) = 1. An empty list goes back to 0, the same value loading starts
    // with.
    setSelection(count == 0 ? 0 : std::min(m_selectedIndex, count - 1));
}

void RuleEditorState::duplicateActionStep(int index) {
    if (index < 0 || index >= m_sequence.size())
        return;
    AutomationActionStep copy = m_sequence.at(index);
    // The copy needs its own id because indexOfStep() stops at the first match; with a shared id,
    // edits meant for the copy would land on the original.
    copy.id = QUuid::createUuid();
    m_sequence.insert(index + 1, copy);
    emit sequenceChanged();
    setSelection(index + 1);
}

void RuleEditorState::selectActionStep(int index) {
    setSelection(index);
}

void RuleEditorState::beginActionStepDrag(const QUuid& id) {
    m_draggingId = id;
}

// The order changes while the drag is still under way, each time another row is entered. With A,
// B, C, D and A dragged onto C, from is 0 and to is 2, which gives B, C, A, D and selects index 2.
// The dragged step is remembered by id because its index changes with each move.
void RuleEditorState::dropEntered(const QUuid& targetStepId) {
    if (!m_draggingId || *m_draggingId == targetStepId)
        return;
    const int from = indexOfStep(*m_draggingId);
    const int to = indexOfStep(targetStepId);
    if (from < 0 || to < 0)
        return;
    m_sequence.move(from, to);
    emit sequenceChanged();
    setSelection(to);
}

void RuleEditorState::endActionStepDrag() {
    m_draggingId.reset();
}

// Only the kind changes. The values of the former kind stay in the step and are there again when
// the user switches back.
void RuleEditorState::setStepOperation(const QUuid& id, AutomationActionType operation) {
    changeStep(id, [operation](AutomationActionStep& s) { s.operation = operation; });
}

double RuleEditorState::delaySeconds(const QUuid& id) const {
    const std::optional<AutomationActionStep> s = step(id);
    return s ? static_cast<double>(s->delayMs) / 1000.0 : 0.0;
}

// Returns false and leaves the step alone when the value is not finite, exceeds kMaxDelayMs or the
// step is unknown. A negative delay is accepted as 0, and fractions of a millisecond are cut off:
// 1.2345 s is stored as 1234 ms.
bool RuleEditorState::setDelaySeconds(const QUuid& id, double seconds) {
    const double ms = seconds * 1000.0;
    // This has to come before the cast below, since converting a NaN or a real outside the range
    // of qint64 is undefined behaviour.
    if (!std::isfinite(ms) || ms > static_cast<double>(kMaxDelayMs))
        return false;
    if (indexOfStep(id) < 0)
        return false;
    const qint64 whole = ms < 0 ? 0 : static_cast<qint64>(std::trunc(ms));
    changeStep(id, [whole](AutomationActionStep& s) { s.delayMs = whole; });
    return true;
}

void RuleEditorState::setStepOscAddress(const QUuid& id, const QString& address) {
    changeStep(id, [&address](AutomationActionStep& s) { s.oscAddress = address; });
}

void RuleEditorState::setStepOscHost(const QUuid& id, const QString& host) {
    changeStep(id, [&host](AutomationActionStep& s) { s.oscHost = host; });
}

// Takes the digits out of whatever was typed: "80a80" gives port 8080, and a text without digits
// gives port 0. Above 65535 the result is false and the step keeps its port, so "70000" is refused
// rather than clamped.
bool RuleEditorState::setStepOscPortText(const QUuid& id, const QString& text) {
    const QString digits = asciiDigits(text);
    qint64 port = 0;
    if (!digits.isEmpty()) {
        // toLongLong() returns 0 when a number overflows, which would pass as port 0. Up to 18
        // digits always fit into qint64, so longer texts are refused before parsing.
        if (digits.size() > kMaxDigits)
            return false;
        port = digits.toLongLong();
        if (port > 65535)
            return false;
    }
    if (indexOfStep(id) < 0)
        return false;
    changeStep(id, [port](AutomationActionStep& s) { s.oscPort = port; });
    return true;
}

// An empty source id is stored as no device, so the step has a single form for "none chosen".
void RuleEditorState::setStepMidiDevice(const QUuid& id, const std::optional<QString>& sourceId) {
    std::optional<QString> device = sourceId;
    if (device && device->isEmpty())
        device.reset();
    changeStep(id, [&device](AutomationActionStep& s) { s.midiInputDeviceID = device; });
}

void RuleEditorState::setStepMidiEventType(const QUuid& id, AutomationMIDIEventType type) {
    changeStep(id, [type](AutomationActionStep& s) { s.midiEventType = type; });
}

void RuleEditorState::setStepMidiChannel(const QUuid& id, qint64 channel) {
    changeStep(id, [channel](AutomationActionStep& s) { s.midiChannel = channel; });
}

void RuleEditorState::setStepMidiNote(const QUuid& id, qint64 note) {
    changeStep(id,
               [note](AutomationActionStep& s) { s.midiNote = std::clamp<qint64>(note, 0, 127); });
}

void RuleEditorState::setStepMidiVelocity(const QUuid& id, qint64 velocity) {
    changeStep(id, [velocity](AutomationActionStep& s) {
        s.midiVelocity = std::clamp<qint64>(velocity, 0, 127);
    });
}

// The value goes to two places because the build methods read different ones: buildSavedRule()
// takes it from the first flash step, buildTestRule() from the form. The id is checked first so
// that an unknown step does not alter the form either. setStepFlashCount() works the same way.
void RuleEditorState::setStepFlashDuration(const QUuid& id, double seconds) {
    if (indexOfStep(id) < 0)
        return;
    const double value = clampedReal(seconds, 0.1, 5.0);
    changeStep(id, [value](AutomationActionStep& s) { s.flashDuration = value; });
    editFields([value](Fields& f) { f.flashDuration = value; });
}

void RuleEditorState::setStepFlashCount(const QUuid& id, qint64 count) {
    if (indexOfStep(id) < 0)
        return;
    const qint64 value = std::clamp<qint64>(count, 1, 10);
    changeStep(id, [value](AutomationActionStep& s) { s.flashCount = value; });
    editFields([value](Fields& f) { f.flashCount = value; });
}

void RuleEditorState::setStepTargetChannel(const QUuid& id, const std::optional<QUuid>& channelId) {
    changeStep(id, [&channelId](AutomationActionStep& s) { s.targetChannelId = channelId; });
}

// The chosen channel is dropped on each call, in both directions, so a step switched to a fixed
// channel starts without one.
void RuleEditorState::setStepTargetScope(const QUuid& id, bool currentSelection) {
    changeStep(id, [currentSelection](AutomationActionStep& s) {
        s.markReadUseCurrentSelection = currentSelection;
        s.markReadChannelId.reset();
    });
}

// Opacity is one setting for the whole rule: every flash step gets it, as a fraction, so 60
// percent becomes 0.6.
void RuleEditorState::setFlashOpacityPercent(qint64 percent) {
    const qint64 value = std::clamp<qint64>(percent, 1, 100);
    m_fields.flashOpacityPercent = value;
    QList<QUuid> changed;
    for (AutomationActionStep& s : m_sequence) {
        if (s.operation == AutomationActionType::flashScreen) {
            s.flashOpacity = static_cast<double>(value) / 100.0;
            changed.append(s.id);
        }
    }
    // The signals wait until the loop over m_sequence is done. A slot may change the sequence,
    // which would invalidate the loop's iterators, so the ids are collected in a list of their
    // own.
    for (const QUuid& id : changed)
        emit stepChanged(id);
    emit formChanged();
}

void RuleEditorState::setFlashTextFontSize(double points) {
    editFields([points](Fields& f) { f.flashTextFontSize = clampedReal(points, 34, 200); });
}

void RuleEditorState::setFlashCooldownSeconds(double secs) {
    editFields([secs](Fields& f) { f.flashCooldownSeconds = clampedReal(secs, 0, 300); });
}

// The hint is stored as finished text, in the language that is set at this moment, and is emptied
// when learning is switched off.
void RuleEditorState::toggleMIDILearning() {
    const bool english = isEnglish();
    editFields([english](Fields& f) {
        f.isMIDILearning = !f.isMIDILearning;
        f.midiLearnHint = f.isMIDILearning ? (english ? QStringLiteral("Send a MIDI event now...")
                                                      : QStringLiteral("请发送一个 MIDI 事件…"))
                                           : QString();
    });
}

// Learns the trigger from one MIDI event. The event must carry a text source id and a known event
// type; otherwise it is ignored and learning goes on with the next one. A missing or non-integer
// channel, note or velocity does not reject the event but becomes 1, 60 or 127.
void RuleEditorState::handleMIDILearnEvent(const QVariantMap& userInfo) {
    if (!m_fields.isMIDILearning || userInfo.isEmpty())
        return;
    const QVariant source = userInfo.value(QStringLiteral("sourceID"));
    const QVariant eventType = userInfo.value(QStringLiteral("eventType"));
    if (source.metaType().id() != QMetaType::QString ||
        eventType.metaType().id() != QMetaType::QString)
        return;
    const std::optional<AutomationMIDIEventType> type =
        fromRawValue<AutomationMIDIEventType>(eventType.toString());
    if (!type)
        return;
    const qint64 channel = wholeOr(userInfo, QStringLiteral("channel"), 1);
    const qint64 note = wholeOr(userInfo, QStringLiteral("note"), 60);
    const qint64 velocity = wholeOr(userInfo, QStringLiteral("velocity"), 127);
    const bool english = isEnglish();
    editFields([&](Fields& f) {
        f.triggerType = AutomationTriggerType::midi;
        f.midiInputDeviceID = source.toString();
        f.midiTriggerEventType = *type;
        f.midiTriggerChannel = decimal(channel);
        f.midiTriggerNote = decimal(note);
        f.midiTriggerVelocity = decimal(velocity);
        // Ends the session in the same edit that stores the trigger, so further events from the
        // device do not overwrite it until learning is switched on again.
        f.isMIDILearning = false;
        f.midiLearnHint =
            english ? QStringLiteral("MIDI event learned") : QStringLiteral("已学习到 MIDI 事件");
    });
}

// The observer is registered whether or not learning is on; handleMIDILearnEvent() drops the
// events that arrive outside a session.
void RuleEditorState::observeMIDILearn(NotificationCenter& notifications) {
    notifications.observe(QString::fromLatin1(AutomationManager::kMIDIEventNotification), this,
                          [this](const Notification& n) { handleMIDILearnEvent(n.userInfo); });
}

// A rule needs a name that is not blank and at least one step. A message trigger also needs a
// phrase and a MIDI trigger a device; what is missing for the other trigger type does not block
// saving.
bool RuleEditorState::canSave() const {
    const Fields& f = m_fields;
    if (f.ruleName.trimmed().isEmpty())
        return false;
    if (f.triggerType == AutomationTriggerType::message && f.triggerPhrase.trimmed().isEmpty())
        return false;
    if (f.triggerType == AutomationTriggerType::midi && f.midiInputDeviceID.isEmpty())
        return false;
    return !m_sequence.isEmpty();
}

QUuid RuleEditorState::ruleIdForBuild() const {
    return m_rule ? m_rule->id : m_freshId;
}

// Works on a copy of the sequence, so building leaves the editor's own steps as they are. For the
// OSC and MIDI values of the rule, the first step of that kind comes first, then the form's text,
// then a default: without an OSC step, an unreadable port text gives 53000.
AutomationRule RuleEditorState::buildSavedRule() const {
    const Fields& f = m_fields;
    AutomationRule rule;
    rule.id = ruleIdForBuild();
    QList<AutomationActionStep> steps = m_sequence;

    const AutomationActionStep* flash = firstStep(steps, AutomationActionType::flashScreen);
    if (flash == nullptr) {
        setNoFlashLook(rule);
    } else {
        // These are read out before the loop below, because iterating over the non-const `steps`
        // can detach it and leave `flash` pointing at the other copy. Duration and count come from
        // the first flash step and opacity from the form, and all flash steps are saved with this
        // one look.
        const double duration = clampedReal(flash->flashDuration, 0.1, 5.0);
        const qint64 count = std::clamp<qint64>(flash->flashCount, 1, 10);
        const double opacity =
            clampedReal(static_cast<double>(f.flashOpacityPercent) / 100.0, 0.01, 1.0);
        rule.flashDuration = duration;
        rule.flashCount = count;
        rule.flashOpacity = opacity;
        rule.flashCooldownSeconds = clampedReal(f.flashCooldownSeconds, 0, 300);
        rule.flashTextFontSize = clampedReal(f.flashTextFontSize, 34, 200);
        rule.flashText = trimmedOrNone(f.flashText);
        setFlashColour(rule, f.flashColor);
        for (AutomationActionStep& s : steps) {
            if (s.operation == AutomationActionType::flashScreen) {
                s.flashDuration = duration;
                s.flashCount = count;
                s.flashOpacity = opacity;
            }
        }
    }

    const AutomationActionStep* osc = firstStep(steps, AutomationActionType::osc);
    const AutomationActionStep* midi = firstStep(steps, AutomationActionType::midi);
    rule.actionType = steps.isEmpty() ? AutomationActionType::osc : steps.first().operation;
    rule.oscAddress = osc ? osc->oscAddress : f.oscAddress;
    rule.oscHost = osc ? osc->oscHost : f.oscHost;
    rule.oscPort = osc ? osc->oscPort : readWholeNumber(f.oscPort).value_or(53000);
    rule.midiChannel = midi ? midi->midiChannel : readWholeNumber(f.midiChannel).value_or(1);
    rule.midiNote = midi ? midi->midiNote : readWholeNumber(f.midiNote).value_or(60);
    rule.midiVelocity = midi ? midi->midiVelocity : readWholeNumber(f.midiVelocity).value_or(127);
    // The controller values are optional in the step too, so a MIDI step without one falls through
    // to the form's text, and an empty text leaves the rule without one.
    rule.midiControlChange = midi && midi->midiControlChange ? midi->midiControlChange
                                                             : optionalNumber(f.midiControlChange);
    rule.midiControlValue = midi && midi->midiControlValue ? midi->midiControlValue
                                                           : optionalNumber(f.midiControlValue);
    rule.midiProgramChange = midi && midi->midiProgramChange ? midi->midiProgramChange
                                                             : optionalNumber(f.midiProgramChange);

    rule.name = f.ruleName.trimmed();
    rule.triggerPhrase = f.triggerPhrase;
    rule.triggerType = f.triggerType;
    rule.filterChannelId = f.filterChannelId;
    rule.isEnabled = f.isEnabled;
    rule.executionLogic = f.executionLogic;
    rule.quickMatch = f.quickMatch;
    rule.actionSequence = steps;
    rule.midiInputDeviceID =
        f.midiInputDeviceID.isEmpty() ? std::nullopt : std::optional<QString>(f.midiInputDeviceID);
    rule.midiTriggerEventType = f.midiTriggerEventType;
    rule.midiTriggerChannel = readWholeNumber(f.midiTriggerChannel).value_or(1);
    rule.midiTriggerNote = readWholeNumber(f.midiTriggerNote).value_or(60);
    rule.midiTriggerVelocity = readWholeNumber(f.midiTriggerVelocity).value_or(127);
    return rule;
}

// Does nothing while canSave() is false. On success the editor asks to be closed; on a refusal it
// stays open with all edits, and formChanged lets the view pick up m_refusal.
void RuleEditorState::save() {
    if (!canSave())
        return;
    const AutomationRule rule = buildSavedRule();
    const QList<AutomationRule>& stored = m_automation.rules();
    // The rule may have been deleted elsewhere since the editor opened. It is then added again
    // under its old id instead of updated.
    const bool stillStored = m_rule && std::any_of(stored.begin(), stored.end(),
                                                   [&](const auto& r) { return r.id == rule.id; });
    m_refusal = stillStored ? m_automation.updateRule(rule) : m_automation.addRule(rule);
    if (m_refusal) {
        emit formChanged();
        return;
    }
    emit closeRequested();
}

// Builds a rule that can run even from an unfinished form, so it does not ask canSave(). A blank
// name gets the test name, and a message trigger without a phrase gets "test". The rule's own OSC
// and MIDI values come from the form's text here, while the steps carry theirs along unchanged.
AutomationRule RuleEditorState::buildTestRule() const {
    const Fields& f = m_fields;
    AutomationRule rule;
    rule.id = ruleIdForBuild();
    const QString name = f.ruleName.trimmed();
    rule.name = name.isEmpty() ? RuleTexts::testRuleName(isEnglish()) : name;
    rule.triggerPhrase = f.triggerPhrase.trimmed();
    if (rule.triggerPhrase.isEmpty() && f.triggerType == AutomationTriggerType::message)
        rule.triggerPhrase = QStringLiteral("test");
    rule.triggerType = f.triggerType;
    rule.filterChannelId = f.filterChannelId;
    rule.actionType =
        m_sequence.isEmpty() ? AutomationActionType::osc : m_sequence.first().operation;
    rule.actionSequence = m_sequence;
    // Set regardless of the form, so that the rule handed over for a test is an enabled one even
    // when the user has switched it off.
    rule.isEnabled = true;
    rule.executionLogic = f.executionLogic;
    rule.quickMatch = f.quickMatch;
    rule.oscAddress = f.oscAddress;
    rule.oscHost = f.oscHost;
    rule.oscPort = readWholeNumber(f.oscPort).value_or(53000);
    rule.midiChannel = readWholeNumber(f.midiChannel).value_or(1);
    rule.midiNote = readWholeNumber(f.midiNote).value_or(60);
    rule.midiVelocity = readWholeNumber(f.midiVelocity).value_or(127);
    rule.midiControlChange = optionalNumber(f.midiControlChange);
    rule.midiControlValue = optionalNumber(f.midiControlValue);
    rule.midiProgramChange = optionalNumber(f.midiProgramChange);
    rule.midiInputDeviceID =
        f.midiInputDeviceID.isEmpty() ? std::nullopt : std::optional<QString>(f.midiInputDeviceID);
    rule.midiTriggerEventType = f.midiTriggerEventType;
    rule.midiTriggerChannel = readWholeNumber(f.midiTriggerChannel).value_or(1);
    rule.midiTriggerNote = readWholeNumber(f.midiTriggerNote).value_or(60);
    rule.midiTriggerVelocity = readWholeNumber(f.midiTriggerVelocity).value_or(127);

    if (firstStep(m_sequence, AutomationActionType::flashScreen) == nullptr) {
        setNoFlashLook(rule);
        return rule;
    }
    // Here duration and count come from the form, where setStepFlashDuration() and
    // setStepFlashCount() also put them, and are written over those of every flash step in the
    // test rule. m_sequence itself is not touched.
    const double duration = clampedReal(f.flashDuration, 0.1, 5.0);
    const qint64 count = std::clamp<qint64>(f.flashCount, 1, 10);
    const double opacity =
        clampedReal(static_cast<double>(f.flashOpacityPercent) / 100.0, 0.01, 1.0);
    for (AutomationActionStep& s : rule.actionSequence) {
        if (s.operation == AutomationActionType::flashScreen) {
            s.flashDuration = duration;
            s.flashCount = count;
            s.flashOpacity = opacity;
        }
    }
    setFlashColour(rule, f.flashColor);
    rule.flashDuration = duration;
    rule.flashCount = count;
    rule.flashCooldownSeconds = f.flashCooldownSeconds;
    rule.flashOpacity = opacity;
    rule.flashText = trimmedOrNone(f.flashText);
    rule.flashTextFontSize = f.flashTextFontSize;
    return rule;
}

void RuleEditorState::testSequence() {
    m_automation.testRule(buildTestRule());
}

// A rule that was never stored has nothing to delete, and then the editor is not closed either;
// cancel() does that. What is handed over is the rule as it was set, without the form's edits.
void RuleEditorState::deleteAndClose() {
    if (!m_rule)
        return;
    m_refusal = m_automation.deleteRule(*m_rule);
    if (m_refusal) {
        emit formChanged();
        return;
    }
    emit closeRequested();
}

void RuleEditorState::cancel() {
    emit closeRequested();
}

// No colour is given when the sequence has no flash step, even though the field still holds the
// last one.
std::optional<RgbaColor> RuleEditorState::flashColorComponents() const {
    if (firstStep(m_sequence, AutomationActionType::flashScreen) == nullptr)
        return std::nullopt;
    return m_fields.flashColor;
}

// Accepts ASCII digits with at most one sign: "+5" gives 5 and "-5" gives -5, while "--5", " 5"
// and an empty text give none. The check comes before toLongLong() because that would tolerate
// surrounding blanks. Numbers beyond qint64 give none through `ok`.
std::optional<qint64> RuleEditorState::readWholeNumber(QStringView text) {
    const QStringView digits = text.startsWith(u'+') || text.startsWith(u'-') ? text.mid(1) : text;
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Cleans a number field's text. No digits leaves the field empty rather than at the minimum, so it
// can be cleared; otherwise the number is forced into the range, so with 0 to 127 "200" becomes
// "127". More than 18 digits go to the maximum without being parsed, which avoids an overflow.
QString RuleEditorState::filterNumberFieldText(const QString& text, qint64 minimum,
                                               qint64 maximum) {
    const QString digits = asciiDigits(text);
    if (digits.isEmpty())
        return {};
    if (digits.size() > kMaxDigits)
        return decimal(maximum);
    return decimal(std::clamp(digits.toLongLong(), minimum, maximum));
}

QString RuleEditorState::stepNumberFieldText(const QString& text, qint64 minimum, qint64 maximum,
                                             int delta) {
    // Clamping before the step as well makes it count from a value in range: with 0 to 127, "200"
    // and a delta of -1 give 126, where clamping only afterwards would give 127. A text that does
    // not read starts at the minimum, so an empty field with minimum 1 and delta 1 becomes "2".
    const qint64 value = std::clamp(readWholeNumber(text).value_or(minimum), minimum, maximum);
    return decimal(std::clamp(value + delta, minimum, maximum));
}
