// The automation page and the rule editor at the sizes an operator reaches: 200 rules (50 of
// them MIDI rules naming a device) shown as cards, a switch turned on one of them, and an
// editor of 50 steps taking a new step, a move and a keystroke. Offscreen; each figure is
// the time until the widgets show the change (layouts done).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "automation/automation_manager.h"
#include "automation/rule_editor_state.h"
#include "automation/ui/action_step_row.h"
#include "automation/ui/automation_page.h"
#include "automation/ui/rule_card.h"
#include "automation/ui/rule_editor_dialog.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "support/silent_midi_backend.h"
#include "widgets/toggle_switch.h"

namespace {

// Builds 200 rules of two steps each. The fourth-rule test makes 50 of them MIDI rules, and their
// device IDs run through 1000, 1001 and 1002 (i = 0, 4, 8 give 1000, 1001, 1002), which are the
// three sources that Rig's lister returns. Change both places together, or cards will name a
// device that is not listed.
QList<AutomationRule> manyRules() {
    QList<AutomationRule> rules;
    for (int i = 0; i < 200; ++i) {
        AutomationRule rule = AutomationPageState::newRule(true);
        rule.name = QStringLiteral("Cue %1").arg(i);
        rule.triggerPhrase = QStringLiteral("stand by for cue number %1").arg(i);
        AutomationActionStep osc = RuleEditorState::newStep(AutomationActionType::osc);
        osc.oscAddress = QStringLiteral("/cue/%1/start").arg(i);
        AutomationActionStep flash = RuleEditorState::newStep(AutomationActionType::flashScreen);
        rule.actionSequence = {osc, flash};
        if (i % 4 == 0) {
            rule.triggerType = AutomationTriggerType::midi;
            rule.midiInputDeviceID = QStringLiteral("%1").arg(1000 + i % 3);
        }
        rules.append(rule);
    }
    return rules;
}

// Member order matters: store needs dir, and manager needs store, so they are built in that order
// and destroyed in reverse. The lister captures this to count its calls, so a Rig must stay where
// it was built and outlive any page or editor given its members.
struct Rig {
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.json"))};
    AutomationManager manager{Clock::system(), store, std::make_unique<SilentMIDIBackend>()};
    NotificationCenter center;
    int listings = 0;
    AutomationPageState::SourceLister lister = [this] {
        ++listings;
        return QList<MIDIInputSourceInfo>{{QStringLiteral("1000"), QStringLiteral("Desk"), 1},
                                          {QStringLiteral("1001"), QStringLiteral("Pads"), 2},
                                          {QStringLiteral("1002"), QStringLiteral("Keys"), 3}};
    };
    Rig() {
        // Stored before a page or dialog is built on this store, so the figures do not depend on
        // the language of the machine.
        store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en"));
        manager.setRules(manyRules());
    }
};

void settle() {
    // Handling events can queue further layout requests. The second call delivers those still
    // waiting, for all receivers (nullptr), so the timing ends with layouts done.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void pageShown(benchmark::State& state) {
    Rig rig;
    int builds = 0;
    for (auto _ : state) {
        // The page is local to the loop body, so its destruction is timed along with building and
        // showing it.
        AutomationPage page(rig.manager, nullptr, rig.store, rig.center, rig.lister);
        page.resize(560, 680);
        page.show();
        settle();
        ++builds;
        benchmark::DoNotOptimize(page.cards().size());
    }
    state.counters["listings_per_build"] = static_cast<double>(rig.listings) / builds;
}

void switchReflected(benchmark::State& state) {
    Rig rig;
    AutomationPage page(rig.manager, nullptr, rig.store, rig.center, rig.lister);
    page.resize(560, 680);
    page.show();
    settle();
    // Listings made while the page opened are subtracted below, leaving those that the clicks
    // cause.
    const int before = rig.listings;
    int switches = 0;
    for (auto _ : state) {
        // Fetched anew each round, so the loop does not rely on a card object surviving the update
        // that its own click sets off. Card 5 must stand for rule 5, as the check below compares
        // the two.
        RuleCard* card = page.cards().at(5);
        card->enableSwitch()->click();
        settle();
        if (card->enableSwitch()->isChecked() != rig.manager.rules().at(5).isEnabled)
            state.SkipWithError("the switch does not show the stored rule");
        ++switches;
    }
    // Divided by clicks here: 0 means that a switch never asks for the MIDI sources.
    state.counters["listings_per_build"] = static_cast<double>(rig.listings - before) / switches;
}

// The store's share of a switch: the manager flips the rule and writes all 200.
void switchStoredOnly(benchmark::State& state) {
    // No page exists in this case, so the gap between this figure and that of switchReflected is
    // roughly the widgets' share.
    Rig rig;
    for (auto _ : state)
        rig.manager.toggleRule(rig.manager.rules().at(100));
}

// Opens an editor on a copy of rule 0 with its steps replaced. The types cycle through values 0 to
// 14: three full rounds make 45 steps, and the last five take 0 to 4. The editor works on the
// Rig's members, so callers declare the Rig first and it is destroyed last.
std::unique_ptr<RuleEditorDialog> fiftySteps(Rig& rig) {
    AutomationRule rule = rig.manager.rules().first();
    rule.actionSequence.clear();
    for (int i = 0; i < 50; ++i) {
        const auto type = static_cast<AutomationActionType>(i % 15);
        rule.actionSequence.append(RuleEditorState::newStep(type));
    }
    auto editor = std::make_unique<RuleEditorDialog>(rule, rig.manager, nullptr, rig.store,
                                                     rig.center, rig.lister);
    editor->show();
    settle();
    return editor;
}

void editorAddStep(benchmark::State& state) {
    Rig rig;
    const auto editor = fiftySteps(rig);
    for (auto _ : state) {
        editor->state().addActionStep(AutomationActionType::osc);
        settle();
        // The removal and its layout stay outside the timing, and every round starts from 50 steps
        // again. With 51 steps the index passed is 50, the last.
        state.PauseTiming();
        editor->state().removeActionStep(static_cast<int>(editor->state().actionSequence().size()) -
                                         1);
        settle();
        state.ResumeTiming();
    }
}

void editorMoveStep(benchmark::State& state) {
    Rig rig;
    const auto editor = fiftySteps(rig);
    RuleEditorState& s = editor->state();
    for (auto _ : state) {
        // IDs are read anew each round because the previous move changed the order. The list
        // rotates but keeps its 50 steps, so rounds stay comparable.
        s.beginActionStepDrag(s.actionSequence().at(0).id);
        s.dropEntered(s.actionSequence().at(49).id);  // first to last
        s.endActionStepDrag();
        settle();
    }
}

void editorTyping(benchmark::State& state) {
    Rig rig;
    const auto editor = fiftySteps(rig);
    ActionStepRow* row = editor->row(editor->state().actionSequence().at(0).id);  // an OSC step
    // findChild returns nullptr if no child bears this name, so the step at index 0 must be of a
    // type whose row has the address field.
    auto* address = row->findChild<QLineEdit*>(QStringLiteral("oscAddressField"));
    address->setFocus();
    int typed = 0;
    for (auto _ : state) {
        // Even counts type A and odd counts delete it, so the text does not grow with the number
        // of iterations.
        QTest::keyClick(address, typed++ % 2 ? Qt::Key_Backspace : Qt::Key_A);
        settle();
    }
}

}  // namespace

// Wall-clock time is used in all these cases, so waiting, for instance on file writes, counts and
// not just CPU time.
BENCHMARK(pageShown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(switchReflected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(switchStoredOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(editorAddStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(editorMoveStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(editorTyping)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A value
    // already set is kept, so the cases can also be run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The targets are only printed for comparison; a slower result does not fail the run.
    std::printf(
        "Targets: page shown < 100 ms with one MIDI listing per build; a switch, and "
        "adding, moving and typing among 50 steps, < 16 ms each.\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
