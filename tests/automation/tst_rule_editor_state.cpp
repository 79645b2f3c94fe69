// The rule editor's state: load, save, the temporary test rule, step operations by id,
// the step editors' readings of typed text, and MIDI learn.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <cmath>
#include <limits>
#include <thread>

#include "automation/rule_editor_state.h"
#include "automation_test_rules.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"

using namespace automation_test;
using namespace std::chrono_literals;

namespace {

using Steps = QList<AutomationActionStep>;

// The address serves as a label for steps of other kinds too, since a step carries the fields of
// every operation whatever its own is.
AutomationActionStep named(AutomationActionType operation, const QString& address) {
    AutomationActionStep step = RuleEditorState::newStep(operation);
    step.oscAddress = address;  // a readable name for order checks
    return step;
}

// Reads the labels in sequence order, so that one comparison checks the whole order.
QStringList order(const RuleEditorState& state) {
    QStringList names;
    for (const AutomationActionStep& step : state.actionSequence())
        names.append(step.oscAddress);
    return names;
}

// Stores the values as given, without limiting them, so tests can start from steps outside the
// editor's ranges, such as flash(9, 0).
AutomationActionStep flash(double duration, qint64 count, double opacity = 0.6) {
    AutomationActionStep step = RuleEditorState::newStep(AutomationActionType::flashScreen);
    step.flashDuration = duration;
    step.flashCount = count;
    step.flashOpacity = opacity;
    return step;
}

// Builds the data of a captured MIDI event. The source and the event type are text and the other
// three are numbers; tests change or remove single entries to get faulty events.
QVariantMap learnInfo(const QString& source, const QString& type) {
    return {{QStringLiteral("sourceID"), source},
            {QStringLiteral("eventType"), type},
            {QStringLiteral("channel"), 3},
            {QStringLiteral("note"), 7},
            {QStringLiteral("velocity"), 100}};
}

}  // namespace

// A test first calls fresh(), directly or through editorFor(), to get a manager with its own
// store, and then opens one or more editors on it. Edits go through the editor's methods, and the
// results are read from fields(), actionSequence() or the rule it builds. Sections follow the
// editor's work: load, save, test run, sequence, step fields and MIDI learn.
class TestRuleEditorState : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the store files, so that no test reads rules or a language left by an earlier one.
    int m_round = 0;
    // Declared after m_dir, so it is destroyed first, while the directory of its file still
    // exists.
    std::unique_ptr<Harness> m_h;

    // Replaces the harness and with it the manager, so it has to be called before the test opens
    // its editors.
    AutomationManager& fresh(const QList<AutomationRule>& rules = {}, bool english = true) {
        m_h = std::make_unique<Harness>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round)));
        // The language goes into the store before the manager and any editor are made, since
        // default names and hints depend on it.
        InterfaceText::kLanguage.write(m_h->store,
                                       english ? QStringLiteral("en") : QStringLiteral("zh"));
        AutomationManager& manager = m_h->make();
        manager.setRules(rules);
        return manager;
    }
    // Needs a harness from fresh(), whose manager and store it uses. No rule means a new one. The
    // form is then filled by an explicit loadRuleState().
    std::unique_ptr<RuleEditorState> editor(std::optional<AutomationRule> rule) {
        auto state =
            std::make_unique<RuleEditorState>(std::move(rule), *m_h->manager, nullptr, m_h->store);
        state->loadRuleState();
        return state;
    }
    // Puts the rule into the manager's list as well as into the editor, so that the editor works
    // on a stored rule.
    std::unique_ptr<RuleEditorState> editorFor(const AutomationRule& rule, bool english = true) {
        fresh({rule}, english);
        return editor(rule);
    }

private slots:
    // Runs after every test and every data row. Pending events are handled while the manager still
    // exists, and only then is it destroyed.
    void cleanup() {
        drainEvents();
        m_h.reset();
    }

    // Load

    void loadedOpacityPercent_data() {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("fromStep");
        QTest::addColumn<qint64>("percent");
        // Every value is tried as the rule's own opacity and as a flash step's opacity, which must
        // be rounded in the same way.
        for (const bool fromStep : {false, true}) {
            const char* where = fromStep ? "step" : "rule";
            // Percentages round half up and stay within 1 to 100: 0.455 is 45.5 and gives 46,
            // 0.005 is 0.5 and gives 1, 1.7 is cut to 100. A value that is not a number gives the
            // lowest, 1.
            QTest::addRow("%s 0.455", where) << 0.455 << fromStep << qint64(46);
            QTest::addRow("%s 0.125 (half up)", where) << 0.125 << fromStep << qint64(13);
            QTest::addRow("%s 0.005", where) << 0.005 << fromStep << qint64(1);
            QTest::addRow("%s 1.7", where) << 1.7 << fromStep << qint64(100);
            QTest::addRow("%s nan", where) << std::nan("") << fromStep << qint64(1);
        }
    }
    void loadedOpacityPercent() {
        QFETCH(double, opacity);
        QFETCH(bool, fromStep);
        QFETCH(qint64, percent);
        AutomationRule rule = textRule(QStringLiteral("go"));
        if (fromStep) {
            // The rule's own opacity would load as 30 percent, so the result shows that the flash
            // step has precedence.
            rule.flashOpacity = 0.3;
            rule.actionSequence = {flash(1, 3, opacity)};
        } else {
            rule.flashOpacity = opacity;
        }
        const auto state = editorFor(rule);
        QCOMPARE(state->fields().flashOpacityPercent, percent);
    }

    void loadedNamesFollowTheLanguage_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("shown");
        // A stored default name is shown in the interface language, in both directions. Only the
        // exact name is translated: "Untitled Rules" differs by one letter and stays as it is.
        QTest::newRow("zh name, en") << "未命名规则" << true << "Untitled Rule";
        QTest::newRow("en name, zh") << "Untitled Rule" << false << "未命名规则";
        QTest::newRow("test name, zh") << "Test Rule" << false << "测试规则";
        QTest::newRow("other") << "Untitled Rules" << false << "Untitled Rules";
    }
    void loadedNamesFollowTheLanguage() {
        QFETCH(QString, stored);
        QFETCH(bool, english);
        QFETCH(QString, shown);
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.name = stored;
        const auto state = editorFor(rule, english);
        QCOMPARE(state->fields().ruleName, shown);
    }

    void loadTakesTheRuleAndItsFirstSteps() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.flashDuration = 0.7;
        rule.flashCount = 4;
        // A colour counts only when all three parts are present; with blue missing, red 0.2 and
        // green 0.4 are ignored too.
        rule.flashColorRed = 0.2;
        rule.flashColorGreen = 0.4;  // blue missing: white
        rule.midiInputDeviceID = QStringLiteral("12345");
        rule.midiTriggerNote = 61;
        AutomationActionStep midi = RuleEditorState::newStep(AutomationActionType::midi);
        midi.midiControlChange = 9;
        // The MIDI step comes second, so its controller number is found only if loading looks for
        // the first step of each kind and not just at the first step.
        rule.actionSequence = {RuleEditorState::newStep(AutomationActionType::osc), midi};
        const auto state = editorFor(rule);
        const RuleEditorState::Fields& f = state->fields();
        QCOMPARE(f.flashDuration, 0.7);
        QCOMPARE(f.flashCount, qint64(4));
        QCOMPARE(f.flashColor, (RgbaColor{1, 1, 1, 1}));
        QCOMPARE(f.midiInputDeviceID, QStringLiteral("12345"));
        QCOMPARE(f.midiTriggerNote, QStringLiteral("61"));
        QCOMPARE(f.midiControlChange, QStringLiteral("9"));  // from the MIDI step
        QCOMPARE(f.oscAddress, QStringLiteral("/cue/1/start"));
        QCOMPARE(state->actionSequence().size(), 2);
        QCOMPARE(state->selectedActionStepIndex(), 0);

        // A rule with no controller anywhere does not keep the previous rule's text; another
        // rule loaded into the open editor starts on its first step.
        state->selectActionStep(1);
        AutomationRule plain = textRule(QStringLiteral("plain"));
        state->setRule(plain);
        QCOMPARE(state->fields().midiControlChange, QString());
        QCOMPARE(state->actionSequence().size(), 1);
        QCOMPARE(state->selectedActionStepIndex(), 0);
    }

    // A form opened without a rule starts with a name in the interface language, an empty address
    // and no steps. The missing step alone is enough to keep it from being saved.
    void newRuleReset() {
        fresh({}, false);
        const auto state = editor(std::nullopt);
        const RuleEditorState::Fields& f = state->fields();
        QCOMPARE(f.ruleName, QStringLiteral("未命名规则"));
        QCOMPARE(f.oscAddress, QString());
        QCOMPARE(f.oscPort, QStringLiteral("53000"));
        QCOMPARE(f.flashOpacityPercent, qint64(60));
        QVERIFY(state->actionSequence().isEmpty());
        QVERIFY(!state->canSave());
    }

    // Save

    void saveIsOff_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<bool>("midi");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("withStep");
        QTest::addColumn<bool>("canSave");
        // Saving needs a name and at least one step, plus a phrase for a message trigger or a
        // device for a MIDI trigger. Text made only of blanks counts as empty.
        QTest::newRow("all four") << "n"
                                  << "go" << false << "" << true << true;
        QTest::newRow("name of spaces") << " \n "
                                        << "go" << false << "" << true << false;
        QTest::newRow("phrase of spaces") << "n"
                                          << "   " << false << "" << true << false;
        QTest::newRow("midi without device") << "n"
                                             << "" << true << "" << true << false;
        QTest::newRow("midi with device, no phrase") << "n"
                                                     << "" << true << "1" << true << true;
        QTest::newRow("no step") << "n"
                                 << "go" << false << "" << false << false;
    }
    void saveIsOff() {
        QFETCH(QString, name);
        QFETCH(QString, phrase);
        QFETCH(bool, midi);
        QFETCH(QString, device);
        QFETCH(bool, withStep);
        QFETCH(bool, canSave);
        AutomationRule rule = textRule(QStringLiteral("go"));
        const auto state = editorFor(rule);
        // The row without a step takes away the one that came with the rule.
        if (!withStep)
            state->removeActionStep(0);
        state->editFields([&](RuleEditorState::Fields& f) {
            f.ruleName = name;
            f.triggerPhrase = phrase;
            f.triggerType = midi ? AutomationTriggerType::midi : AutomationTriggerType::message;
            f.midiInputDeviceID = device;
        });
        QCOMPARE(state->canSave(), canSave);
        // save() has to check for itself: called on an incomplete form, it must not ask for the
        // editor to close.
        QSignalSpy closed(state.get(), &RuleEditorState::closeRequested);
        state->save();
        QCOMPARE(closed.size(), canSave ? 1 : 0);
    }

    void saveWithoutFlashStepHasTheFixedLook() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        const auto state = editorFor(rule);
        // Every value here differs from the fixed look, so a form value that slipped into the
        // saved rule would be noticed.
        state->editFields([](RuleEditorState::Fields& f) {
            f.flashColor = RgbaColor{1, 0, 0, 1};
            f.flashDuration = 3;
            f.flashText = QStringLiteral("x");
            f.flashCooldownSeconds = 20;
            f.flashTextFontSize = 90;
        });
        state->setFlashOpacityPercent(20);
        const AutomationRule saved = state->buildSavedRule();
        QVERIFY(!saved.flashColorRed && !saved.flashColorGreen && !saved.flashColorBlue);
        QCOMPARE(saved.flashDuration, 0.15);
        QCOMPARE(saved.flashCount, qint64(2));
        QCOMPARE(saved.flashCooldownSeconds, 1.0);
        QCOMPARE(saved.flashOpacity, 0.6);
        QVERIFY(!saved.flashText);
        // With no flash step in the sequence the form's flash settings are left out, and the rule
        // gets the fixed look instead: no colour or text, 2 flashes of 0.15 seconds, opacity 0.6,
        // cooldown 1 and font size 64.
        QCOMPARE(saved.flashTextFontSize, 64.0);
        QVERIFY(!state->flashColorComponents());
    }

    void saveNormalisesTheFlashLook() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        // The first flash step supplies the look that the form loads, here 9 seconds and count 0,
        // both outside the allowed range.
        rule.actionSequence = {flash(9, 0), RuleEditorState::newStep(AutomationActionType::osc),
                               flash(0.5, 4)};
        const auto state = editorFor(rule);
        state->editFields([](RuleEditorState::Fields& f) {
            f.flashTextFontSize = 20;
            f.flashCooldownSeconds = -3;
            f.flashText = QStringLiteral("   ");
            f.flashColor = RgbaColor{0.25, 0.5, 1, 1};
        });
        state->setFlashOpacityPercent(45);
        AutomationRule saved = state->buildSavedRule();
        // Positions 0 and 2 hold the flash steps. Both get the form's look, limited to 5 seconds
        // and at least one flash, so the third step loses its own 0.5 seconds and 4 flashes.
        for (const int i : {0, 2}) {
            QCOMPARE(saved.actionSequence.at(i).flashDuration, 5.0);
            QCOMPARE(saved.actionSequence.at(i).flashCount, qint64(1));
            QCOMPARE(saved.actionSequence.at(i).flashOpacity, 0.45);
        }
        QCOMPARE(saved.flashDuration, 5.0);
        QCOMPARE(saved.flashCount, qint64(1));
        // The font size rises from 20 to its minimum of 34, a negative cooldown becomes 0, and a
        // text made only of blanks is saved as no text.
        QCOMPARE(saved.flashTextFontSize, 34.0);
        QCOMPARE(saved.flashCooldownSeconds, 0.0);
        QVERIFY(!saved.flashText);
        QCOMPARE(saved.flashColorBlue, std::optional<double>(1.0));
        // The editor's own sequence is not rewritten by the save.
        QCOMPARE(state->actionSequence().at(0).flashDuration, 9.0);

        // The cooldown has an upper limit as well: 1000 seconds are saved as 300.
        state->editFields([](RuleEditorState::Fields& f) { f.flashCooldownSeconds = 1000; });
        saved = state->buildSavedRule();
        QCOMPARE(saved.flashCooldownSeconds, 300.0);
    }

    void saveLegacyAndTriggerFields() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        // The rule and its MIDI step disagree on the channel. While the step exists its 5 is saved
        // in the rule's own field; once it is removed, the rule's 2 comes back.
        rule.midiChannel = 2;
        AutomationActionStep midi = RuleEditorState::newStep(AutomationActionType::midi);
        midi.midiChannel = 5;
        rule.actionSequence = {midi};
        const auto state = editorFor(rule);
        state->editFields([](RuleEditorState::Fields& f) {
            // The name is trimmed on saving, but the phrase keeps its blanks.
            f.ruleName = QStringLiteral("  Cue  ");
            f.triggerPhrase = QStringLiteral(" go ");
            // An empty trigger note is saved as 60 and a channel with a plus sign is read as 3.
            // "53a000" is not a whole number, yet the rule ends up with port 53000.
            f.midiTriggerNote.clear();
            f.midiTriggerChannel = QStringLiteral("+3");
            f.oscPort = QStringLiteral("53a000");
        });
        AutomationRule saved = state->buildSavedRule();
        QCOMPARE(saved.midiChannel, qint64(5));
        QCOMPARE(saved.name, QStringLiteral("Cue"));
        QCOMPARE(saved.triggerPhrase, QStringLiteral(" go "));
        QCOMPARE(saved.midiTriggerNote, qint64(60));
        QCOMPARE(saved.midiTriggerChannel, qint64(3));
        QCOMPARE(saved.oscPort, qint64(53000));
        // The rule's own action type follows the first step of the sequence.
        QCOMPARE(saved.actionType, AutomationActionType::midi);
        QVERIFY(!saved.midiControlChange);

        state->removeActionStep(0);
        state->addActionStep(AutomationActionType::showWindow);
        saved = state->buildSavedRule();
        QCOMPARE(saved.midiChannel, qint64(2));  // the legacy text loaded from the rule
        QCOMPARE(saved.actionType, AutomationActionType::showWindow);
    }

    void saveReplacesOrAppends() {
        AutomationRule first = textRule(QStringLiteral("first"));
        AutomationRule edited = textRule(QStringLiteral("edited"));
        // The edited rule stands first of two, so the checks can tell a replacement in place from
        // a removal followed by an append.
        AutomationManager& manager = fresh({edited, first});
        auto state = editor(edited);
        state->editFields(
            [](RuleEditorState::Fields& f) { f.triggerPhrase = QStringLiteral("new"); });
        state->save();
        QCOMPARE(manager.rules().size(), 2);
        QCOMPARE(manager.rules().at(0).id, edited.id);
        QCOMPARE(manager.rules().at(0).triggerPhrase, QStringLiteral("new"));

        // Deleted elsewhere while open: appended under its old id.
        state = editor(edited);
        manager.deleteRule(edited);
        state->save();
        QCOMPARE(manager.rules().size(), 2);
        QCOMPARE(manager.rules().at(1).id, edited.id);

        // Cancel stores nothing.
        const QByteArray stored = AutomationManager::kRules.read(m_h->store);
        state = editor(first);
        state->editFields([](RuleEditorState::Fields& f) { f.ruleName = QStringLiteral("x"); });
        state->cancel();
        QCOMPARE(AutomationManager::kRules.read(m_h->store), stored);
    }

    // Test Sequence

    void testRuleNamesAndPhrases_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<bool>("midi");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("testedName");
        QTest::addColumn<QString>("testedPhrase");
        QTest::newRow("blank name, en") << true << false << "  "
                                        << "go"
                                        << "Test Rule"
                                        << "go";
        QTest::newRow("blank name, zh") << false << false << ""
                                        << "go"
                                        << "测试规则"
                                        << "go";
        // A test rule trims the phrase as well as the name, unlike a saved rule, which keeps the
        // blanks around its phrase.
        QTest::newRow("trimmed") << true << false << " Cue "
                                 << " go "
                                 << "Cue"
                                 << "go";
        // A message trigger with a blank phrase gets "test" in its place. A MIDI trigger does not
        // need a phrase, so its empty one stays.
        QTest::newRow("empty message phrase") << true << false << "n"
                                              << " "
                                              << "n"
                                              << "test";
        QTest::newRow("midi keeps empty") << true << true << "n"
                                          << ""
                                          << "n"
                                          << "";
    }
    void testRuleNamesAndPhrases() {
        QFETCH(bool, english);
        QFETCH(bool, midi);
        QFETCH(QString, name);
        QFETCH(QString, phrase);
        QFETCH(QString, testedName);
        QFETCH(QString, testedPhrase);
        // Opens on a valid rule and then overwrites the name, phrase and trigger, so that only
        // these three differ between the rows.
        const auto state = editorFor(textRule(QStringLiteral("go")), english);
        state->editFields([&](RuleEditorState::Fields& f) {
            f.ruleName = name;
            f.triggerPhrase = phrase;
            f.triggerType = midi ? AutomationTriggerType::midi : AutomationTriggerType::message;
        });
        const AutomationRule tested = state->buildTestRule();
        QCOMPARE(tested.name, testedName);
        QCOMPARE(tested.triggerPhrase, testedPhrase);
    }

    void testRuleReadsTheEditorState() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        // A disabled rule can still be tested: the temporary rule is enabled whatever the stored
        // one says.
        rule.isEnabled = false;
        rule.actionSequence = {flash(2.0, 3)};
        const auto state = editorFor(rule);
        state->editFields([](RuleEditorState::Fields& f) {
            // The form's flash values override those in the step and are limited on the way: the
            // duration becomes 0.5 instead of the step's 2.0, and a count of 25 becomes 10.
            f.flashDuration = 0.5;
            f.flashCount = 25;
            f.flashCooldownSeconds = -4;  // passed on unclamped
            f.oscPort = QStringLiteral("53a000");
            f.midiTriggerChannel = QStringLiteral("+3");
            // A leading blank makes the note unreadable, so it becomes 60. The controller has no
            // such fallback: "a1" leaves it unset, while "12" gives program 12.
            f.midiNote = QStringLiteral(" 61");
            f.midiControlChange = QStringLiteral("a1");
            f.midiProgramChange = QStringLiteral("12");
        });
        // The setter raises 0 to 1 percent by itself, so the next line writes 0 into the field
        // directly. The 0.01 in the result then comes from the limit in buildTestRule.
        state->setFlashOpacityPercent(0);
        state->editFields([](RuleEditorState::Fields& f) { f.flashOpacityPercent = 0; });
        const AutomationRule tested = state->buildTestRule();
        QVERIFY(tested.isEnabled);
        // The temporary rule keeps the id of the real one, which lets isRuleRunning be asked about
        // it under that id.
        QCOMPARE(tested.id, rule.id);
        QCOMPARE(tested.actionSequence.first().flashDuration, 0.5);
        QCOMPARE(tested.actionSequence.first().flashCount, qint64(10));
        QCOMPARE(tested.actionSequence.first().flashOpacity, 0.01);
        QCOMPARE(tested.flashOpacity, 0.01);
        QCOMPARE(tested.flashCooldownSeconds, -4.0);
        QCOMPARE(tested.oscPort, qint64(53000));
        QCOMPARE(tested.midiTriggerChannel, qint64(3));
        QCOMPARE(tested.midiNote, qint64(60));
        QVERIFY(!tested.midiControlChange);
        QCOMPARE(tested.midiProgramChange, std::optional<qint64>(12));
        // The editor keeps its own values.
        QCOMPARE(state->actionSequence().first().flashDuration, 2.0);
    }

    void testRunsNowAndASecondTestCancelsTheFirst() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.isEnabled = false;
        AutomationManager& manager = fresh({rule});
        const auto state = editor(rule);
        state->removeActionStep(0);
        state->addActionStep(AutomationActionType::showWindow);
        // A one-second delay before the action leaves time to start a second test while the first
        // still waits.
        QVERIFY(state->setDelaySeconds(state->actionSequence().first().id, 1.0));
        // Counts how often the window action is really carried out, which neither the return
        // values nor the rule list would show.
        int shown = 0;
        NotificationCenter::defaultCenter().observe(
            QString::fromLatin1(AutomationManager::kUIActionNotification), state.get(),
            [&shown](const Notification&) { ++shown; });

        // The first run would act at 1000 ms on the harness clock. The second test starts at 600
        // ms and so acts at 1600 ms. At 1200 ms the count is still 0, which proves that the first
        // wait was cancelled, and at 1800 ms it is 1.
        state->testSequence();
        drainEvents();
        QVERIFY(manager.isRuleRunning(rule.id));  // a disabled rule runs
        m_h->clock.advance(600ms);
        drainEvents();
        state->testSequence();  // cancels the first run's wait
        drainEvents();
        m_h->clock.advance(600ms);
        drainEvents();
        QCOMPARE(shown, 0);
        m_h->clock.advance(600ms);
        drainEvents();
        QCOMPARE(shown, 1);
        QVERIFY(manager.rules().first().actionSequence.first().operation ==
                AutomationActionType::showWindow);  // nothing stored
        // The test ran an enabled copy, and the stored rule is still disabled afterwards.
        QVERIFY(!manager.rules().first().isEnabled);
    }

    // Sequence

    void newStepHasTheEditorsDefaults() {
        fresh();
        const auto state = editor(std::nullopt);
        // Every field gets a default, also those of other operations, so changing the step's
        // operation later shows usable values.
        state->addActionStep(AutomationActionType::flashScreen);
        const AutomationActionStep s = state->actionSequence().first();
        QVERIFY(!s.id.isNull());
        QCOMPARE(s.operation, AutomationActionType::flashScreen);
        QCOMPARE(s.oscHost, QStringLiteral("localhost"));
        QCOMPARE(s.oscPort, qint64(53000));
        QCOMPARE(s.midiNote, qint64(60));
        QCOMPARE(s.midiVelocity, qint64(127));
        QCOMPARE(s.flashDuration, 0.15);
        QCOMPARE(s.flashCount, qint64(2));
        QCOMPARE(s.flashOpacity, 0.6);
        QVERIFY(s.markReadUseCurrentSelection);
        // A new step goes to the end and becomes the selected one, so the index rises from 0 to 1
        // with the second step.
        QCOMPARE(state->selectedActionStepIndex(), 0);
        state->addActionStep(AutomationActionType::osc);
        QCOMPARE(state->selectedActionStepIndex(), 1);
    }

    void removeAndDuplicate() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.actionSequence = {named(AutomationActionType::osc, "A"),
                               named(AutomationActionType::osc, "B"),
                               named(AutomationActionType::osc, "C")};
        const auto state = editorFor(rule);
        // The selection is an index and not an id: with B selected at 1, removing A leaves the
        // index at 1, which is now C.
        state->selectActionStep(1);
        state->removeActionStep(0);
        QCOMPARE(order(*state), QStringList({"B", "C"}));
        QCOMPARE(state->selectedActionStepIndex(), 1);  // now highlights C
        // An index past the end or below zero is ignored.
        state->removeActionStep(5);
        state->removeActionStep(-1);
        QCOMPARE(order(*state), QStringList({"B", "C"}));
        // Removing the selected last row pulls the index back to 0. It also stays 0 when the
        // sequence becomes empty, so an index of 0 does not prove that a step exists.
        state->removeActionStep(1);
        QCOMPARE(state->selectedActionStepIndex(), 0);
        state->removeActionStep(0);
        QCOMPARE(state->selectedActionStepIndex(), 0);

        rule.actionSequence = {named(AutomationActionType::midi, "A"),
                               named(AutomationActionType::osc, "B")};
        // Goes from the rule to an empty new rule and back, so the sequence is loaded again after
        // the removals above.
        state->setRule(rule);
        state->setRule(std::nullopt);
        state->setRule(rule);
        state->duplicateActionStep(0);
        QCOMPARE(order(*state), QStringList({"A", "A", "B"}));
        // The copy stands directly after its original and becomes the selected step.
        QCOMPARE(state->selectedActionStepIndex(), 1);
        const AutomationActionStep a = state->actionSequence().at(0);
        AutomationActionStep copy = state->actionSequence().at(1);
        QVERIFY(copy.id != a.id);
        // With the ids made equal, comparing the JSON covers all the stored fields at once; the id
        // must be the only difference.
        copy.id = a.id;
        QCOMPARE(copy.toJson(), a.toJson());
        // The sequence has three steps, so index 3 is one past the end and nothing is copied.
        state->duplicateActionStep(3);
        QCOMPARE(state->actionSequence().size(), 3);
    }

    void delay_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<qint64>("delayMs");
        // Seconds are stored as whole milliseconds: 1.25 gives 1250, a negative delay gives 0, and
        // 0.0004 seconds is less than one millisecond and gives 0.
        QTest::newRow("1.25") << 1.25 << true << qint64(1250);
        QTest::newRow("negative") << -3.0 << true << qint64(0);
        QTest::newRow("below a ms") << 0.0004 << true << qint64(0);
        QTest::newRow("beyond the stepper") << 90.0 << true << qint64(90000);
        QTest::newRow("the engine's limit")
            << 18'446'744'073.709 << true << qint64(18'446'744'073'709);
        // A refused value returns false and leaves the earlier 700 ms in place; it is not cut down
        // to the limit.
        QTest::newRow("beyond the engine") << 1e11 << false << qint64(700);
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false
                                  << qint64(700);
        QTest::newRow("not a number") << std::nan("") << false << qint64(700);
    }
    void delay() {
        QFETCH(double, seconds);
        QFETCH(bool, taken);
        QFETCH(qint64, delayMs);
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.actionSequence.first().delayMs = 700;
        const auto state = editorFor(rule);
        const QUuid id = rule.actionSequence.first().id;
        QCOMPARE(state->setDelaySeconds(id, seconds), taken);
        QCOMPARE(state->actionSequence().first().delayMs, delayMs);
        // An unknown step id is refused as well, and the delay of the existing step does not
        // change.
        QCOMPARE(state->setDelaySeconds(QUuid::createUuid(), 2.0), false);
        QCOMPARE(state->actionSequence().first().delayMs, delayMs);
    }

    void dragReorders() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.actionSequence = {
            named(AutomationActionType::osc, "A"), named(AutomationActionType::osc, "B"),
            named(AutomationActionType::osc, "C"), named(AutomationActionType::osc, "D")};
        const QUuid a = rule.actionSequence.at(0).id;
        const QUuid b = rule.actionSequence.at(1).id;
        const QUuid c = rule.actionSequence.at(2).id;
        const QUuid d = rule.actionSequence.at(3).id;
        const auto state = editorFor(rule);

        // Entering a row does nothing until a drag has begun.
        state->dropEntered(c);  // no drag going
        QCOMPARE(order(*state), QStringList({"A", "B", "C", "D"}));
        state->beginActionStepDrag(a);
        // The dragged step takes the index its target had. A moves down to C's index 2 and lands
        // after it; later it moves up to B's index 0 and lands before it. The order changes while
        // the drag is still going on, and the selection follows the dragged step.
        state->dropEntered(c);
        QCOMPARE(order(*state), QStringList({"B", "C", "A", "D"}));
        QCOMPARE(state->selectedActionStepIndex(), 2);
        state->dropEntered(a);  // its own row
        QCOMPARE(state->selectedActionStepIndex(), 2);
        state->dropEntered(b);
        QCOMPARE(order(*state), QStringList({"A", "B", "C", "D"}));
        QCOMPARE(state->selectedActionStepIndex(), 0);
        // Ending the drag forgets the dragged id, so a late drop event cannot move anything.
        state->endActionStepDrag();
        QVERIFY(!state->draggingActionStepID());
        state->dropEntered(d);  // after the drag ended nothing moves
        QCOMPARE(order(*state), QStringList({"A", "B", "C", "D"}));

        state->beginActionStepDrag(b);
        state->dropEntered(d);
        QCOMPARE(order(*state), QStringList({"A", "C", "D", "B"}));
        QCOMPARE(state->selectedActionStepIndex(), 3);
        // An id that is not in the sequence can be set as the dragged one, but there is nothing to
        // move, so the order stays.
        state->beginActionStepDrag(QUuid::createUuid());  // a step removed meanwhile
        state->dropEntered(a);
        QCOMPARE(order(*state), QStringList({"A", "C", "D", "B"}));
    }

    void stepFieldsByIdSurviveOperationChanges() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        rule.actionSequence = {named(AutomationActionType::osc, "/a"),
                               named(AutomationActionType::osc, "/b")};
        const auto state = editorFor(rule);
        const QUuid first = rule.actionSequence.at(0).id;
        const QUuid second = rule.actionSequence.at(1).id;
        state->setStepOscHost(first, QStringLiteral("10.0.0.9"));
        // Switching to MIDI and back keeps the host and address, since changing the operation
        // leaves the other fields of the step alone.
        state->setStepOperation(first, AutomationActionType::midi);
        state->setStepOperation(first, AutomationActionType::osc);
        QCOMPARE(state->step(first)->oscHost, QStringLiteral("10.0.0.9"));
        QCOMPARE(state->step(first)->oscAddress, QStringLiteral("/a"));

        // A row whose step was removed changes nothing else.
        state->removeActionStep(0);
        // The spy starts after the removal, so it counts only signals caused by the late edits.
        QSignalSpy changed(state.get(), &RuleEditorState::stepChanged);
        state->setStepOscAddress(first, QStringLiteral("/gone"));
        QVERIFY(!state->setStepOscPortText(first, QStringLiteral("9")));
        // For an existing flash step this also changes the form's shared duration. With an unknown
        // id neither may change, so the form keeps 0.15.
        state->setStepFlashDuration(first, 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(state->step(second)->oscAddress, QStringLiteral("/b"));
        QCOMPARE(state->fields().flashDuration, 0.15);
    }

    // Step editors

    void portField_data() {
        QTest::addColumn<QStringList>("keystrokes");  // the field's text after each key
        QTest::addColumn<qint64>("port");
        // Only the digits of the typed text count, so "80a80" is read as 8080.
        QTest::newRow("8, 0, a, 8, 0")
            << QStringList({"8", "80", "80a", "80a8", "80a80"}) << qint64(8080);
        QTest::newRow("full-width digits") << QStringList({"８０８０"}) << qint64(8080);
        // A number that cannot be a port leaves the last good one in place, here the 80 typed
        // before. It is not limited to the highest port.
        QTest::newRow("above the range keeps the port")
            << QStringList({"80", "70000"}) << qint64(80);
        QTest::newRow("overlong keeps the port")
            << QStringList({"81", "99999999999999999999999"}) << qint64(81);
        // Emptying the field stores 0 instead of keeping the 8.
        QTest::newRow("emptied") << QStringList({"8", ""}) << qint64(0);
        QTest::newRow("signs and blanks") << QStringList({" -12 "}) << qint64(12);
    }
    void portField() {
        QFETCH(QStringList, keystrokes);
        QFETCH(qint64, port);
        const auto state = editorFor(textRule(QStringLiteral("go")));
        const QUuid id = state->actionSequence().first().id;
        // All the stages of typing are applied in turn, because a refused text keeps the port that
        // the stage before it set.
        for (const QString& text : keystrokes)
            state->setStepOscPortText(id, text);
        QCOMPARE(state->step(id)->oscPort, port);
    }

    void midiAndFlashFieldsClamp() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        AutomationActionStep midi = RuleEditorState::newStep(AutomationActionType::midi);
        // A loaded value outside the MIDI range is shown as it is; the limits apply only when the
        // field is set.
        midi.midiNote = 300;
        // The flash steps stand at 1, 2 and 4 with an OSC step between them, so a change meant for
        // all of them must go past steps of other kinds.
        rule.actionSequence = {midi, flash(1, 2), flash(1, 2),
                               RuleEditorState::newStep(AutomationActionType::osc), flash(1, 2)};
        const auto state = editorFor(rule);
        const QUuid m = midi.id;
        QCOMPARE(state->step(m)->midiNote, qint64(300));  // kept until changed
        state->setStepMidiVelocity(m, 200);
        state->setStepMidiNote(m, -5);
        QCOMPARE(state->step(m)->midiVelocity, qint64(127));
        QCOMPARE(state->step(m)->midiNote, qint64(0));

        // Opacity is one setting for the whole rule: the setter writes it to the form and to every
        // flash step. 45 percent is stored in the steps as 0.45.
        state->setFlashOpacityPercent(45);
        QCOMPARE(state->fields().flashOpacityPercent, qint64(45));
        for (const int i : {1, 2, 4})
            QCOMPARE(state->actionSequence().at(i).flashOpacity, 0.45);
        state->setFlashOpacityPercent(0);
        QCOMPARE(state->fields().flashOpacityPercent, qint64(1));
        state->setFlashOpacityPercent(150);
        QCOMPARE(state->fields().flashOpacityPercent, qint64(100));

        const QUuid f = state->actionSequence().at(2).id;
        // Both the step and the form's shared value are limited to 0.1 to 5 seconds.
        state->setStepFlashDuration(f, 0.05);
        QCOMPARE(state->step(f)->flashDuration, 0.1);
        QCOMPARE(state->fields().flashDuration, 0.1);
        state->setStepFlashDuration(f, 7);
        QCOMPARE(state->step(f)->flashDuration, 5.0);
        QCOMPARE(state->fields().flashDuration, 5.0);
        // The flash count stays within 1 to 10, so 0 becomes 1 and 11 becomes 10.
        state->setStepFlashCount(f, 0);
        QCOMPARE(state->fields().flashCount, qint64(1));
        state->setStepFlashCount(f, 11);
        QCOMPARE(state->step(f)->flashCount, qint64(10));
        state->setFlashTextFontSize(20);
        QCOMPARE(state->fields().flashTextFontSize, 34.0);
        state->setFlashCooldownSeconds(305);
        QCOMPARE(state->fields().flashCooldownSeconds, 300.0);
    }

    void targetScope() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        AutomationActionStep markRead =
            RuleEditorState::newStep(AutomationActionType::markMessagesRead);
        markRead.markReadUseCurrentSelection = false;
        markRead.markReadChannelId = QUuid::createUuid();  // set by a restored backup
        rule.actionSequence = {markRead};
        const auto state = editorFor(rule);
        QVERIFY(state->step(markRead.id)->markReadChannelId);  // kept until a choice
        // Any choice of scope drops the stored channel id, even when the scope itself does not
        // change.
        state->setStepTargetScope(markRead.id, false);
        QVERIFY(!state->step(markRead.id)->markReadUseCurrentSelection);
        QVERIFY(!state->step(markRead.id)->markReadChannelId);
        state->setStepTargetScope(markRead.id, true);
        QVERIFY(state->step(markRead.id)->markReadUseCurrentSelection);
    }

    void numberField_data() {
        QTest::addColumn<QStringList>("keystrokes");
        QTest::addColumn<int>("stepperClick");  // 0: none
        QTest::addColumn<QString>("text");
        // Letters are left out and the rest is limited to 0 to 127: "1a2" gives 12 and "300" gives
        // 127.
        QTest::newRow("1, a, 2") << QStringList({"1", "1a", "1a2"}) << 0 << "12";
        QTest::newRow("3, 0, 0") << QStringList({"3", "30", "300"}) << 0 << "127";
        QTest::newRow("emptied") << QStringList({"3", ""}) << 0 << "";
        // An empty field counts as 0 for the stepper, so one click up gives 1.
        QTest::newRow("empty then up") << QStringList({""}) << 1 << "1";
        QTest::newRow("up at the top") << QStringList({"127"}) << 1 << "127";
        QTest::newRow("down from 5") << QStringList({"5"}) << -1 << "4";
        // A number too long for any integer gives the maximum. This differs from the port field,
        // which keeps its former value in that case.
        QTest::newRow("overlong") << QStringList({"123456789012345678901234"}) << 0 << "127";
        QTest::newRow("full-width") << QStringList({"７"}) << 0 << "7";
    }
    void numberField() {
        QFETCH(QStringList, keystrokes);
        QFETCH(int, stepperClick);
        QFETCH(QString, text);
        QString field;
        for (const QString& typed : keystrokes)
            field = RuleEditorState::filterNumberFieldText(typed, 0, 127);
        // The click works on the filtered text and stays within the same limits, so a step up from
        // 127 remains 127.
        if (stepperClick != 0)
            field = RuleEditorState::stepNumberFieldText(field, 0, 127, stepperClick);
        QCOMPARE(field, text);
    }

    void readWholeNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("value");
        QTest::newRow("plain") << "53000" << std::optional<qint64>(53000);
        QTest::newRow("plus") << "+3" << std::optional<qint64>(3);
        QTest::newRow("minus") << "-7" << std::optional<qint64>(-7);
        // This reading is strict where the typed-field filters are lenient: blanks, letters and
        // full-width digits make the whole text unreadable instead of being left out or converted.
        QTest::newRow("blank") << " 61" << std::optional<qint64>();
        QTest::newRow("letter") << "53a000" << std::optional<qint64>();
        QTest::newRow("sign only") << "-" << std::optional<qint64>();
        QTest::newRow("full-width") << "８" << std::optional<qint64>();
        // One more than the largest qint64 is refused, while the largest itself is read.
        QTest::newRow("overflow") << "9223372036854775808" << std::optional<qint64>();
        QTest::newRow("max") << "9223372036854775807"
                             << std::optional<qint64>(std::numeric_limits<qint64>::max());
    }
    void readWholeNumber() {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, value);
        QCOMPARE(RuleEditorState::readWholeNumber(text), value);
    }

    // MIDI learn

    void learnTwiceShowsThenClearsTheHint() {
        fresh();
        const auto state = editor(std::nullopt);
        // The same call starts and stops learning; the second call also removes the hint, as no
        // event has been learned.
        state->toggleMIDILearning();
        QVERIFY(state->fields().isMIDILearning);
        QCOMPARE(state->fields().midiLearnHint, QStringLiteral("Send a MIDI event now..."));
        state->toggleMIDILearning();
        QVERIFY(!state->fields().isMIDILearning);
        QCOMPARE(state->fields().midiLearnHint, QString());
    }

    void learnTakesTheFirstValidEvent_data() {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<bool>("learned");
        QTest::newRow("not learning") << learnInfo("12345", "controlChange") << false;
        QTest::newRow("no user info") << QVariantMap() << false;
        // The event type is compared exactly, so "NoteOn" is not accepted.
        QTest::newRow("event type case differs") << learnInfo("12345", "NoteOn") << false;
        QVariantMap numericSource = learnInfo("12345", "controlChange");
        // The source id must be text; the same number stored as an integer is refused.
        numericSource.insert(QStringLiteral("sourceID"), 12345);
        QTest::newRow("source id not text") << numericSource << false;
        QTest::newRow("control change") << learnInfo("12345", "controlChange") << true;
    }
    void learnTakesTheFirstValidEvent() {
        QFETCH(QVariantMap, info);
        QFETCH(bool, learned);
        fresh({}, false);
        const auto state = editor(std::nullopt);
        // The first row hands in a valid event without starting to learn, to show that events are
        // ignored at other times.
        if (QByteArray(QTest::currentDataTag()) != "not learning")
            state->toggleMIDILearning();
        const bool wasLearning = state->fields().isMIDILearning;
        state->handleMIDILearnEvent(info);
        const RuleEditorState::Fields& f = state->fields();
        if (!learned) {
            // A refused event leaves learning as it was, so the editor goes on waiting for a valid
            // one.
            QCOMPARE(f.isMIDILearning, wasLearning);
            QCOMPARE(f.triggerType, AutomationTriggerType::message);
            return;
        }
        // A learned event turns the rule into a MIDI trigger and fills the trigger fields, with
        // its numbers written as text as the form holds them. Learning ends with it.
        QCOMPARE(f.triggerType, AutomationTriggerType::midi);
        QCOMPARE(f.midiInputDeviceID, QStringLiteral("12345"));
        QCOMPARE(f.midiTriggerEventType, AutomationMIDIEventType::controlChange);
        QCOMPARE(f.midiTriggerChannel, QStringLiteral("3"));
        QCOMPARE(f.midiTriggerNote, QStringLiteral("7"));
        QCOMPARE(f.midiTriggerVelocity, QStringLiteral("100"));
        QVERIFY(!f.isMIDILearning);
        QCOMPARE(f.midiLearnHint, QStringLiteral("已学习到 MIDI 事件"));
    }

    // The capture notification is posted on the MIDI receive thread; the state changes on
    // the main thread, and a missing velocity reads 127.
    void learnFromTheReceiveThread() {
        fresh();
        const auto state = editor(std::nullopt);
        state->observeMIDILearn(NotificationCenter::defaultCenter());
        state->toggleMIDILearning();
        QVariantMap info = learnInfo(QStringLiteral("42"), QStringLiteral("noteOff"));
        // Leaves the velocity out, so that the editor has to supply its default of 127.
        info.remove(QStringLiteral("velocity"));
        QThread* handledOn = nullptr;
        // Notes the thread on which the change of the form is handled, to be compared with the
        // test's own thread.
        connect(state.get(), &RuleEditorState::formChanged, state.get(),
                [&handledOn] { handledOn = QThread::currentThread(); });
        std::thread poster([info] {
            NotificationCenter::defaultCenter().post(
                QString::fromLatin1(AutomationManager::kMIDIEventNotification), {}, info);
        });
        // The post has finished once join returns. The wait below then runs the event loop, which
        // work handed to the main thread needs in order to arrive.
        poster.join();
        QTRY_VERIFY_WITH_TIMEOUT(!state->fields().isMIDILearning, 20000);
        QCOMPARE(handledOn, QThread::currentThread());
        QCOMPARE(state->fields().midiTriggerVelocity, QStringLiteral("127"));
        QCOMPARE(state->fields().midiLearnHint, QStringLiteral("MIDI event learned"));
    }
};

QTEST_GUILESS_MAIN(TestRuleEditorState)
#include "tst_rule_editor_state.moc"
