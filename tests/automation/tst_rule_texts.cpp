// The words of a rule card: display name, trigger lines, step lines, number formats,
// duplicate and delete texts, in both interface languages.
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

#include "automation/rule_editor_state.h"
#include "automation/rule_texts.h"
#include "model/channel_manager.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"

namespace {

// Compares the strings that RuleTexts builds for a rule card, character for character, with the
// English or Chinese text expected. The setup registers one channel in a manager backed by
// temporary storage, and context() bundles that manager with a language flag and one MIDI device
// for the calls that need lookups. Table-driven tests take their rows from the matching _data
// slot, while the others change a single rule step by step, so their assertions depend on the
// order of the lines.
const QUuid kStageId = QUuid::fromString(QStringLiteral("6f1c2a3b-0d4e-4f50-8a6b-7c8d9e0f1a2b"));
// Not registered with the channel manager, so looking it up fails the way a deleted channel would.
const QUuid kGoneId = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));

// Steps start from the editor's own defaults, and the expected texts rely on them: localhost:53000
// for OSC, for example, or velocity 127 for MIDI. Changing a default there changes strings here.
AutomationActionStep step(AutomationActionType operation) {
    return RuleEditorState::newStep(operation);
}

// Sets only a fresh id and the steps. Everything else keeps the AutomationRule defaults, which
// several expected texts spell out.
AutomationRule ruleWith(QList<AutomationActionStep> steps) {
    AutomationRule rule;
    rule.id = QUuid::createUuid();
    rule.actionSequence = std::move(steps);
    return rule;
}

}  // namespace

class TestRuleTexts : public QObject {
    Q_OBJECT

private:
    // Declared first so that it is destroyed last: members go in reverse order, so the manager
    // goes before the store it was built on, and the folder holding the settings path goes after
    // both.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<ChannelManager> m_channels;

    // The manager is passed as a plain pointer that the fixture still owns, so a context must not
    // outlive the fixture. Device id 12345 resolves to "Pads"; other ids count as not connected.
    RuleTexts::Context context(bool english) const {
        return RuleTexts::Context{
            english, m_channels.get(), {{QStringLiteral("12345"), QStringLiteral("Pads"), 7}}};
    }

private slots:
    // Qt Test runs this once before the first test, so the manager exists by the time context()
    // reads it.
    void initTestCase() {
        m_store = std::make_unique<SettingsStore>(m_dir.filePath(QStringLiteral("s.json")));
        m_channels = std::make_unique<ChannelManager>(*m_store);
        Channel stage;
        stage.id = kStageId;
        stage.name = QStringLiteral("Stage");
        // Shown in brackets after the name, giving "Stage [SL]" in the expected texts.
        stage.abbreviation = QStringLiteral("SL");
        m_channels->addChannel(stage);
    }

    void displayName_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh placeholder, en") << "未命名规则" << true << "Untitled Rule";
        QTest::newRow("zh placeholder, zh") << "未命名规则" << false << "未命名规则";
        // Translation goes one way: a stored Chinese placeholder becomes English in the English
        // interface, but a stored English one is left as it is.
        QTest::newRow("en placeholder stays in zh") << "Untitled Rule" << false << "Untitled Rule";
        QTest::newRow("test rule, en") << "测试规则" << true << "Test Rule";
        // The whole name must match the placeholder. With " 2" added it counts as the user's own
        // name and stays untranslated.
        QTest::newRow("prefix only") << "未命名规则 2" << true << "未命名规则 2";
        QTest::newRow("empty") << "" << true << "";
    }
    void displayName() {
        QFETCH(QString, stored);
        QFETCH(bool, english);
        QFETCH(QString, shown);
        QCOMPARE(RuleTexts::displayName(stored, english), shown);
    }

    void triggerLines() {
        AutomationRule rule = ruleWith({});
        // A phrase of spaces alone counts as missing and gives the no-keyword text.
        rule.triggerPhrase = QStringLiteral("   ");
        QCOMPARE(RuleTexts::messageTriggerSummary(rule, false),
                 QStringLiteral("消息触发: （未填写关键词）"));
        QCOMPARE(RuleTexts::messageTriggerSummary(rule, true),
                 QStringLiteral("Message trigger: (no keyword)"));
        // Trimming only decides whether the phrase is blank; the text shown keeps its outer spaces
        // inside the quotes.
        rule.triggerPhrase = QStringLiteral(" go ");
        QCOMPARE(RuleTexts::messageTriggerSummary(rule, true),
                 QStringLiteral("Message trigger: 「 go 」"));

        QCOMPARE(
            RuleTexts::messageTriggerDetails(rule, context(true)),
            QStringLiteral(
                "Channel filter: Any Channel · Quick match: Off · Execution: Cancel and restart"));
        rule.quickMatch = true;
        rule.executionLogic = AutomationExecutionLogic::ignoreWhileRunning;
        rule.filterChannelId = kStageId;
        QCOMPARE(
            RuleTexts::messageTriggerDetails(rule, context(false)),
            QStringLiteral("限定频道: Stage [SL] · 快速识别: 开 · 执行逻辑: 正在执行中则忽略"));
        // A filter that is set but cannot be resolved must read as deleted, not as "Any Channel",
        // which is the text for no filter at all.
        rule.filterChannelId = kGoneId;
        QCOMPARE(RuleTexts::channelFilterText(rule, context(true)),
                 QStringLiteral("Deleted Channel"));
        QCOMPARE(RuleTexts::channelFilterText(rule, context(false)), QStringLiteral("已删除通道"));
        rule.filterChannelId = kStageId;
        // Without a manager even the registered id cannot be resolved, so the result is the same
        // deleted text rather than a crash.
        QCOMPARE(RuleTexts::channelFilterText(rule, RuleTexts::Context{true, nullptr, {}}),
                 QStringLiteral("Deleted Channel"));

        rule.midiTriggerEventType = AutomationMIDIEventType::noteOn;
        QCOMPARE(RuleTexts::midiTriggerSummary(rule, true),
                 QStringLiteral("NOTE ON • Channel 1 • Note 60 • Velocity 127"));
        // A control change trigger still labels its numbers as note and velocity. The event name
        // stays English in both languages; only the labels around it are translated.
        rule.midiTriggerEventType = AutomationMIDIEventType::controlChange;
        rule.midiTriggerChannel = 3;
        rule.midiTriggerNote = 7;
        rule.midiTriggerVelocity = 300;  // shown unclamped
        QCOMPARE(RuleTexts::midiTriggerSummary(rule, false),
                 QStringLiteral("CONTROL CHANGE • 通道 3 • 音符 7 • 力度 300"));
    }

    // The expected value is optional because "no line" differs from an empty line: an unset or
    // blank device id yields no value.
    void listenLine_data() {
        QTest::addColumn<std::optional<QString>>("deviceId");
        QTest::addColumn<std::optional<QString>>("line");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("blank") << std::optional<QString>(QStringLiteral("  "))
                               << std::optional<QString>();
        QTest::newRow("listed") << std::optional<QString>(QStringLiteral("12345"))
                                << std::optional<QString>(QStringLiteral("Listen on: Pads"));
        // An unlisted id is shown untrimmed, so its leading space plus the one after the colon
        // makes two.
        QTest::newRow("gone: the id itself")
            << std::optional<QString>(QStringLiteral(" 999"))
            << std::optional<QString>(QStringLiteral("Listen on:  999"));
    }
    void listenLine() {
        QFETCH(std::optional<QString>, deviceId);
        QFETCH(std::optional<QString>, line);
        AutomationRule rule = ruleWith({});
        rule.triggerType = AutomationTriggerType::midi;
        rule.midiInputDeviceID = deviceId;
        QCOMPARE(RuleTexts::midiListenDeviceText(rule, context(true)), line);
    }

    void duplicateKeepsEverythingButIdAndName() {
        AutomationRule rule =
            ruleWith({step(AutomationActionType::osc), step(AutomationActionType::midi)});
        rule.name = QStringLiteral("Cue");
        rule.isEnabled = false;
        const AutomationRule copy = RuleTexts::duplicatedRule(rule, true);
        QVERIFY(copy.id != rule.id && !copy.id.isNull());
        QCOMPARE(copy.name, QStringLiteral("Cue Copy"));
        QCOMPARE(copy.isEnabled, false);
        // Step ids are copied along with the steps, so a step id alone does not tell the original
        // rule from its copy.
        QCOMPARE(copy.actionSequence.at(0).id, rule.actionSequence.at(0).id);
        QCOMPARE(copy.actionSequence.at(1).id, rule.actionSequence.at(1).id);
        // A second copy of the same rule gets yet another id, so the id is not derived from the
        // source.
        QVERIFY(RuleTexts::duplicatedRule(rule, true).id != copy.id);
        QCOMPARE(RuleTexts::duplicatedRule(rule, false).name, QStringLiteral("Cue 副本"));
    }

    void deleteAlert() {
        AutomationRule rule = ruleWith({});
        rule.triggerPhrase = QStringLiteral("go");
        QCOMPARE(RuleTexts::deleteAlertMessage(rule, true),
                 QStringLiteral("Delete rule \"go\"? This action cannot be undone."));
        QCOMPARE(RuleTexts::deleteAlertMessage(rule, false),
                 QStringLiteral("确定要删除规则「go」吗？此操作无法撤销。"));
        // An empty phrase leaves empty quotes here; the no-keyword text of the trigger summary is
        // not used.
        rule.triggerPhrase.clear();
        QCOMPARE(RuleTexts::deleteAlertMessage(rule, true),
                 QStringLiteral("Delete rule \"\"? This action cannot be undone."));
    }

    void formatSeconds_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 1.0 << "1";
        QTest::newRow("half") << 2.5 << "2.5";
        // 12.5 lies exactly between 12 and 13, and the tie goes to the even digit, giving 12.
        // Rounding halves up would give 13.
        QTest::newRow("ten and more: no decimals, C rounding") << 12.5 << "12";
        // 0.25 is exact in binary, so this is a true tie and goes to the even 0.2. The 0.15 below
        // is stored slightly under its decimal value and so rounds down without a tie.
        QTest::newRow("C rounding of a tie") << 0.25 << "0.2";
        QTest::newRow("0.15 is below the tie") << 0.15 << "0.1";
        // Values that round to a whole number drop the decimal: 3.0004 gives "3", not "3.0".
        QTest::newRow("almost whole") << 3.0004 << "3";
        QTest::newRow("fifteen") << 15.0 << "15";
    }
    void formatSeconds() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(RuleTexts::formatSeconds(seconds), text);
    }

    // Each row stores its own copy of the rule, so a step can be edited and reused for the next
    // row. Later rows therefore inherit the earlier edits, and moving one can change its expected
    // text.
    void stepText_data() {
        QTest::addColumn<AutomationRule>("rule");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("text");

        AutomationActionStep osc = step(AutomationActionType::osc);
        osc.oscAddress = QStringLiteral("/cue/1/start");
        osc.delayMs = 500;
        QTest::newRow("osc, en")
            << ruleWith({osc}) << true
            << "Step 1: wait 500 ms, then OSC → /cue/1/start @ localhost:53000";
        QTest::newRow("osc, zh") << ruleWith({osc}) << false
                                 << "步骤 1: 执行前等待 500 ms，随后 OSC → 地址 /cue/1/start，主机 "
                                    "localhost，端口 53000";
        AutomationActionStep bare = step(AutomationActionType::osc);
        // A cleared host is shown as localhost, and the negative delay below adds no waiting text,
        // just like zero.
        bare.oscHost.clear();
        bare.delayMs = -4;
        QTest::newRow("osc, empty address and host")
            << ruleWith({bare}) << true << "Step 1: OSC → (empty address) @ localhost:53000";
        bare.delayMs = 1;
        QTest::newRow("one ms")
            << ruleWith({bare}) << true
            << "Step 1: wait 1 ms, then OSC → (empty address) @ localhost:53000";

        AutomationActionStep midi = step(AutomationActionType::midi);
        // Out-of-range values are clamped for display: channel 20 becomes 16 and note 200 becomes
        // 127. The trigger summary, in contrast, shows its velocity of 300 as stored.
        midi.midiChannel = 20;
        midi.midiNote = 200;
        QTest::newRow("midi clamped")
            << ruleWith({midi}) << true
            << "Step 1: MIDI → NOTE ON, ch 16, note 127, velocity 127 (default MIDI destination)";
        // The lower bound of the channel: 0 is shown as 1. With no controller or value of its own,
        // the step takes CC 7 from the note and 100 from the velocity.
        midi.midiChannel = 0;
        midi.midiEventType = AutomationMIDIEventType::controlChange;
        midi.midiNote = 7;
        midi.midiVelocity = 100;
        midi.midiInputDeviceID = QStringLiteral("12345");
        QTest::newRow("cc from note and velocity, listed device")
            << ruleWith({midi}) << true
            << "Step 1: MIDI → CONTROL CHANGE, ch 1, CC 7, value 100 (device Pads)";
        // Once set, the step's own controller and value win over note and velocity; 300 is clamped
        // to 127, while 64 passes through.
        midi.midiControlChange = 300;
        midi.midiControlValue = 64;
        QTest::newRow("cc from its own controller and value, clamped")
            << ruleWith({midi}) << true
            << "Step 1: MIDI → CONTROL CHANGE, ch 1, CC 127, value 64 (device Pads)";
        // The program number is still unset, so note 7 is used and the controller set above is
        // ignored. An unlisted output device falls back to the default destination text, whereas
        // the listen line shows the raw id.
        midi.midiEventType = AutomationMIDIEventType::programChange;
        midi.midiInputDeviceID = QStringLiteral("777");
        QTest::newRow("program, zh, device gone")
            << ruleWith({midi}) << false
            << "步骤 1: MIDI → PROGRAM CHANGE，通道 1，Program 7（默认 MIDI 输出目标）";
        midi.midiProgramChange = 12;
        QTest::newRow("program from its own number")
            << ruleWith({midi}) << true
            << "Step 1: MIDI → PROGRAM CHANGE, ch 1, program 12 (default MIDI destination)";

        const AutomationActionStep flash = step(AutomationActionType::flashScreen);
        QTest::newRow("flash, default look") << ruleWith({flash}) << true
                                             << "Step 1: Flash window → white overlay, opacity "
                                                "60%, no overlay text, duration 0.1 s × 2";
        AutomationActionStep faint = flash;
        // Opacity and count have a floor of 1, so zeros are shown as 1% and × 1.
        faint.flashOpacity = 0;
        faint.flashCount = 0;
        // Colour, text and font size belong to the rule, while opacity and count belong to the
        // step. That is why stepLine needs both.
        AutomationRule coloured = ruleWith({faint});
        // Components are limited to 0..1 and scaled to 255: 2.0 gives 255, -1 gives 0, and 0.5
        // gives 127.5, rounded to 128.
        coloured.flashColorRed = 2.0;
        coloured.flashColorGreen = -1;
        coloured.flashColorBlue = 0.5;
        // Unlike the trigger phrase, the overlay text is trimmed. The font size 72.5 rounds up to
        // 73, whereas formatSeconds sends ties to the even digit.
        coloured.flashText = QStringLiteral(" Go ");
        coloured.flashTextFontSize = 72.5;
        QTest::newRow("flash, colour and text") << coloured << true
                                                << "Step 1: Flash window → RGB(255,0,128), opacity "
                                                   "1%, text \"Go\", font 73 pt, duration "
                                                   "0.1 s × 1";
        // An infinite size has no usable integer form, so 64 is shown instead.
        coloured.flashTextFontSize = std::numeric_limits<double>::infinity();
        QTest::newRow("flash, zh, font not finite")
            << coloured << false
            << "步骤 1: 闪烁窗口 → RGB(255,0,128)，不透明度 1%，叠字「Go」，字号 64 pt，单次 0.1 "
               "秒 × 1 次";
        // Finite but too large for a 32-bit int, so it is capped at the int maximum instead of
        // falling back to 64.
        coloured.flashTextFontSize = 1e20;
        QTest::newRow("flash, font beyond 32 bits")
            << coloured << true
            << "Step 1: Flash window → RGB(255,0,128), opacity 1%, text \"Go\", font 2147483647 "
               "pt, "
               "duration 0.1 s × 1";

        AutomationActionStep markRead = step(AutomationActionType::markMessagesRead);
        QTest::newRow("mark read, current")
            << ruleWith({markRead}) << true
            << "Step 1: Mark messages read (currently selected channel)";
        markRead.markReadUseCurrentSelection = false;
        // For this step an unknown channel is shown by its id, in upper case and without braces,
        // instead of the deleted-channel text used by the trigger filter.
        markRead.markReadChannelId = kGoneId;
        QTest::newRow("mark read, deleted channel")
            << ruleWith({markRead}) << true
            << "Step 1: Mark messages read (channel: 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D)";
        AutomationActionStep clear = step(AutomationActionType::clearMessages);
        // Current selection is off and no channel id is set, which gives the "no channel
        // specified" wording.
        clear.markReadUseCurrentSelection = false;
        QTest::newRow("clear, all, zh")
            << ruleWith({clear}) << false << "步骤 1: 清空消息（未指定频道）";
        AutomationActionStep select = step(AutomationActionType::selectChannel);
        QTest::newRow("select, none")
            << ruleWith({select}) << true << "Step 1: Select channel → (no channel)";
        select.targetChannelId = kStageId;
        QTest::newRow("select, named")
            << ruleWith({select}) << false << "步骤 1: 选择频道 → Stage [SL]";
    }
    // The index passed is zero-based: 0 produces "Step 1". Every row needs at least one step,
    // since first() requires a non-empty list.
    void stepText() {
        QFETCH(AutomationRule, rule);
        QFETCH(bool, english);
        QFETCH(QString, text);
        QCOMPARE(RuleTexts::stepLine(0, rule.actionSequence.first(), rule, context(english)), text);
    }

    void summary() {
        AutomationRule rule = ruleWith({});
        rule.flashCooldownSeconds = 2.5;
        // With no steps the result is this sentence alone: no heading and no cooldown line,
        // although a cooldown of 2.5 is set.
        QCOMPARE(RuleTexts::actionSequenceSummary(rule, context(true)),
                 QStringLiteral("No action steps"));
        QCOMPARE(RuleTexts::actionSequenceSummary(rule, context(false)),
                 QStringLiteral("无动作步骤"));

        // Two flash steps around another kind show that the cooldown appears once, after all the
        // steps, because it belongs to the whole rule.
        rule.actionSequence = {step(AutomationActionType::flashScreen),
                               step(AutomationActionType::showWindow),
                               step(AutomationActionType::flashScreen)};
        QCOMPARE(RuleTexts::actionSequenceSummary(rule, context(true)).split('\n'),
                 QStringList({"Action sequence",
                              "Step 1: Flash window → white overlay, opacity 60%, no overlay text, "
                              "duration 0.1 s × 2",
                              "Step 2: Show main window",
                              "Step 3: Flash window → white overlay, opacity 60%, no overlay text, "
                              "duration 0.1 s × 2",
                              "Flash cooldown (rule): 2.5 s"}));
        rule.flashCooldownSeconds = 1.0;
        QVERIFY(RuleTexts::actionSequenceSummary(rule, context(false))
                    .endsWith(QStringLiteral("\n闪烁冷静期（整条规则）: 1 秒")));
        // The cooldown is still set to 1.0, but without a flash step its line is left out, and no
        // newline trails the last step.
        rule.actionSequence = {step(AutomationActionType::hideWindow)};
        QCOMPARE(RuleTexts::actionSequenceSummary(rule, context(true)),
                 QStringLiteral("Action sequence\nStep 1: Hide main window"));
    }
};

// Runs the tests without a GUI application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestRuleTexts)
#include "tst_rule_texts.moc"
