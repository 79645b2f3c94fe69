// The automation page (empty, and with message and MIDI cards whose summaries wrap) and the
// rule editor with every step editor, rendered into the settings window.
#include "automation_scenes.h"

#include <QDir>
#include <QEventLoop>
#include <QScrollArea>
#include <QTimer>
#include <cstdio>

#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/settings_window.h"
#include "automation/automation_manager.h"
#include "automation/automation_page_state.h"
#include "automation/rule_editor_state.h"
#include "automation/ui/automation_page.h"
#include "automation/ui/rule_editor_dialog.h"
#include "model/channel_manager.h"
#include "platform/notification_center.h"

namespace {

// Runs a nested event loop for `ms` milliseconds, so that queued work, layout and painting are
// handled while the caller waits. The timer is bound to `loop`, whose quit() ends exec().
void settleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits 50 ms before the grab, so state set just before the call can reach the widget. The result
// is printed here, which leaves callers only the failure to count.
bool write(QWidget* widget, const QString& path) {
    settleFor(50);
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Returns two rules whose order matters: the caller takes first() as the rule triggered by a
// phrase and last() as the one triggered by MIDI. Both refer to `channel`, the first as its filter
// and the second as a step target, so the caller puts that channel in the channel list beforehand.
QList<AutomationRule> sampleRules(bool english, const QUuid& channel) {
    AutomationRule message;
    message.id = QUuid::createUuid();
    message.name = english ? QStringLiteral("Standby for the house lights and the follow spots")
                           : QStringLiteral("灯光与追光准备");
    message.triggerPhrase =
        english ? QStringLiteral("stand by lights") : QStringLiteral("灯光准备");
    message.filterChannelId = channel;
    message.quickMatch = true;
    AutomationActionStep osc = RuleEditorState::newStep(AutomationActionType::osc);
    osc.oscAddress = QStringLiteral("/cue/12/start");
    osc.oscHost = QStringLiteral("192.168.10.24");
    AutomationActionStep flash = RuleEditorState::newStep(AutomationActionType::flashScreen);
    flash.delayMs = 500;
    AutomationActionStep markRead =
        RuleEditorState::newStep(AutomationActionType::markMessagesRead);
    message.actionSequence = {osc, flash, markRead};
    message.flashText = english ? QStringLiteral("Standby") : QStringLiteral("准备");
    message.flashColorRed = 0.95;
    message.flashColorGreen = 0.2;
    message.flashColorBlue = 0.15;

    AutomationRule midi;
    midi.id = QUuid::createUuid();
    // This name does not follow `english`, so both languages render the same text here.
    midi.name = QStringLiteral("未命名规则");
    midi.triggerType = AutomationTriggerType::midi;
    midi.midiTriggerEventType = AutomationMIDIEventType::controlChange;
    midi.midiTriggerChannel = 3;
    midi.midiTriggerNote = 7;
    midi.midiTriggerVelocity = 100;
    midi.midiInputDeviceID = QStringLiteral("-1826378201");
    midi.isEnabled = false;
    AutomationActionStep note = RuleEditorState::newStep(AutomationActionType::midi);
    note.midiEventType = AutomationMIDIEventType::programChange;
    note.midiNote = 12;
    AutomationActionStep select = RuleEditorState::newStep(AutomationActionType::selectChannel);
    select.targetChannelId = channel;
    midi.actionSequence = {note, select,
                           RuleEditorState::newStep(AutomationActionType::showWindow)};
    return {message, midi};
}

}  // namespace

// Works on the live managers: each scene replaces their rules or channels, and the lists kept at
// the start are put back at the end. A failed picture only raises the count and never returns
// early, so the restoring lines are still reached.
int renderAutomationScenes(AppServices& services, SettingsWindow& settings, const QString& outDir,
                           const QString& suffix, bool english) {
    // `suffix` has to end in an image extension, because save() is given no format and Qt chooses
    // it from the file name.
    auto file = [&](const char* base) {
        return QDir(outDir).filePath(QString::fromLatin1(base) + suffix);
    };
    int failures = 0;
    AutomationManager& automation = services.automationManager();
    // A copy, so the setRules() calls below leave it unchanged for the restore at the end.
    const QList<AutomationRule> kept = automation.rules();
    settings.state().select(SettingsSection::automation);
    automation.setRules({});
    failures += write(&settings, file("automation-empty")) ? 0 : 1;

    Channel stage;
    stage.id = QUuid::createUuid();
    stage.name = english ? QStringLiteral("Stage Manager") : QStringLiteral("舞台监督");
    stage.abbreviation = QStringLiteral("SM");
    ChannelManager& channels = services.channelManager();
    const QList<Channel> keptChannels = channels.channels();
    // The channel goes in before the rules that carry its id. The sum is a new list, so
    // `keptChannels` still holds the state without it.
    channels.setChannels(keptChannels + QList<Channel>{stage});
    const QList<AutomationRule> rules = sampleRules(english, stage.id);
    automation.setRules(rules);
    failures += write(&settings, file("automation-cards")) ? 0 : 1;

    // The editor with one step of every kind that has an editor.
    AutomationRule every = rules.first();
    // `every` is a copy of the first sample rule and keeps its id, name and trigger, so the editor
    // opens on a rule that the manager already holds. Only the steps are replaced.
    every.actionSequence.clear();
    for (const AutomationActionType type :
         {AutomationActionType::osc, AutomationActionType::midi, AutomationActionType::flashScreen,
          AutomationActionType::markMessagesRead, AutomationActionType::clearMessages,
          AutomationActionType::selectChannel, AutomationActionType::showWindow}) {
        every.actionSequence.append(RuleEditorState::newStep(type));
    }
    // The indexes follow the order of the loop above: 0 is osc, 1 is midi and 5 is selectChannel.
    // Reordering that list means changing these three lines too.
    every.actionSequence[0].oscAddress = QStringLiteral("/cue/12/start");
    every.actionSequence[1].midiInputDeviceID = QStringLiteral("-1826378201");
    every.actionSequence[5].targetChannelId = stage.id;
    // The editors live on the stack although `settings` is their parent. Each is destroyed on
    // return, before its parent, and takes itself off the parent's child list, so it is not
    // deleted twice.
    RuleEditorDialog editor(every, automation, &channels, services.settings(),
                            NotificationCenter::defaultCenter(), {}, &settings);
    editor.show();
    failures += write(&editor, file("automation-editor")) ? 0 : 1;
    // Grabs the widget inside the scroll area, not the area itself, so the picture also covers
    // steps that lie outside the visible part.
    if (auto* scroll = editor.findChild<QScrollArea*>())
        failures += write(scroll->widget(), file("automation-editor-steps")) ? 0 : 1;
    editor.hide();

    // A MIDI trigger with its device, learning.
    RuleEditorDialog midiEditor(rules.last(), automation, &channels, services.settings(),
                                NotificationCenter::defaultCenter(), {}, &settings);
    // Toggled before show(), so the picture already has the learning state.
    midiEditor.state().toggleMIDILearning();
    midiEditor.show();
    failures += write(&midiEditor, file("automation-editor-midi")) ? 0 : 1;
    midiEditor.hide();

    // A new rule refused at a full list: the editor stays, saying why beside its buttons.
    QList<AutomationRule> many = rules;
    // Starts from the two sample rules, so the loop adds kMaxRules - 2 copies. Each copy gets its
    // own id, as they would otherwise all share that of the first rule.
    while (many.size() < AutomationManager::kMaxRules) {
        AutomationRule copy = rules.first();
        copy.id = QUuid::createUuid();
        many.append(copy);
    }
    automation.setRules(many);
    RuleEditorDialog fullEditor(AutomationPageState::newRule(english), automation, &channels,
                                services.settings(), NotificationCenter::defaultCenter(), {},
                                &settings);
    // The new rule gets a phrase and a step before save(), so what is refused is a filled-in rule.
    // The list has to be full by then, hence setRules(many) above.
    fullEditor.state().editFields([english](RuleEditorState::Fields& f) {
        f.triggerPhrase = english ? QStringLiteral("curtain") : QStringLiteral("开幕");
    });
    fullEditor.state().addActionStep(AutomationActionType::flashScreen);
    fullEditor.state().save();
    fullEditor.show();
    failures += write(&fullEditor, file("automation-editor-list-full")) ? 0 : 1;
    fullEditor.hide();

    automation.setRules(kept);
    channels.setChannels(keptChannels);
    return failures;
}
