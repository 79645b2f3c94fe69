/*
 * Checks what happens once a rule is told to run: when its steps are performed, how a second
 * trigger is treated, how delays, flashes and cooldowns are timed, and what UI, MIDI and OSC steps
 * send out. A test gets a manager on an unused settings file from fresh(), starts a rule, and
 * moves the fake clock with advance(), so long delays cost no real time. UI steps arrive as
 * notifications and are kept in m_performed with the clock's time. The harness is dropped after
 * each test, which makes references returned by fresh() valid only within it.
 */
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <limits>

#include "automation/automation_rule_run.h"
#include "automation/screen_flasher.h"
#include "automation_test_rules.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/uuid_text.h"

using namespace automation_test;
using namespace std::chrono_literals;

namespace {

// One UI notification as the observer received it. The time is the fake clock's uptime on arrival,
// so subtracting two of them gives the gap between two steps.
struct Performed {
    QString action;
    Clock::Duration at;
    QVariantMap info;
};

// Stands in for the window side and keeps copies of the rule and step of each flash request, so a
// test can tell which step asked for it.
class RecordingFlasher : public ScreenFlasher {
public:
    void flashWindowForRule(const AutomationRule& rule, const AutomationActionStep& step) override {
        flashes.append({rule, step});
    }
    QList<std::pair<AutomationRule, AutomationActionStep>> flashes;
};

const QString kUIAction = QString::fromLatin1(AutomationManager::kUIActionNotification);

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot it
// is named after, and cleanup() runs after each row.
class TestAutomationExecution : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the settings files in m_dir, so that a harness made by fresh() does not load what an
    // earlier test stored.
    int m_round = 0;
    std::unique_ptr<Harness> m_h;
    QList<Performed> m_performed;  // UI steps as the transcript windows receive them

    // Starts over with no recorded steps, a new harness and the given rules. The observer reads
    // the time through m_h, so m_h has to be in place whenever a step is performed.
    AutomationManager& fresh(const QList<AutomationRule>& rules = {}) {
        m_performed.clear();
        m_h = std::make_unique<Harness>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round)));
        AutomationManager& manager = m_h->make();
        manager.setRules(rules);
        NotificationCenter::defaultCenter().observe(
            kUIAction, &manager, [this](const Notification& n) {
                m_performed.append({n.userInfo.value(QStringLiteral("action")).toString(),
                                    m_h->clock.uptime(), n.userInfo});
            });
        return manager;
    }
    // Lets the clock move and every run react (starts and clean-ups are turns of the loop).
    void advance(Clock::Duration by) {
        // A run just started is only a posted event. Draining first lets it set its delay at the
        // present time; without this, the delay would begin after the clock had already moved.
        drainEvents();
        m_h->clock.advance(by);
        drainEvents();
    }
    QStringList actions() const {
        QStringList list;
        for (const Performed& p : m_performed)
            list.append(p.action);
        return list;
    }

private slots:
    // Lets posted work finish while the clock and store still exist, then destroys the harness.
    void cleanup() {
        drainEvents();
        m_h.reset();
    }

    void emptySequenceIsRefused() {
        AutomationRule rule = textRule(QStringLiteral("go"));
        // textRule() fills in a default step when it is given none, so the sequence is emptied by
        // hand. The refusal holds for testRule() as well as for executeRule().
        rule.actionSequence.clear();
        AutomationManager& manager = fresh({rule});
        ConsoleCapture console;
        QVERIFY(!manager.executeRule(rule));
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral("ℹ️ 规则无动作步骤，跳过执行")});
        QVERIFY(!manager.isRuleRunning(rule.id));
        QVERIFY(!manager.testRule(rule));
    }

    void runStartsOnALaterTurnAndCleansUp() {
        const AutomationRule rule = textRule(QStringLiteral("go"));
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        QVERIFY(m_performed.isEmpty());  // the caller's turn finishes first
        QVERIFY(manager.isRuleRunning(rule.id));
        drainEvents();
        QCOMPARE(actions(), QStringList{QStringLiteral("showWindow")});
        // A rule without delays starts, performs its step and gives up its running entry within
        // one drain.
        QVERIFY(!manager.isRuleRunning(rule.id));
    }

    // The only step is due at 1000 ms. A trigger at 500 ms is refused, and one straight after the
    // step at 1000 ms is accepted, so the running entry is gone by then.
    void ignoreWhileRunningRefusesUntilTheRunHasEnded() {
        AutomationRule rule = textRule(QStringLiteral("go"), false,
                                       {uiStep(AutomationActionType::scrollMessagesUp, 1000)});
        rule.executionLogic = AutomationExecutionLogic::ignoreWhileRunning;
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        advance(500ms);
        ConsoleCapture console;
        QVERIFY(!manager.executeRule(rule));
        QVERIFY(console.contains(
            QStringLiteral("⏭️ 规则正在执行，忽略新触发: \"go\"")));
        advance(500ms);
        QCOMPARE(m_performed.size(), 1);
        QVERIFY(manager.executeRule(rule));
    }

    // textRule() leaves the execution logic at its default, which cancels the current run and
    // starts a new one. The new run counts the first delay from its beginning rather than taking
    // over the 500 ms already waited.
    void restartDuringTheFirstDelayBeginsAgain() {
        const AutomationRule rule = textRule(QStringLiteral("go"), false,
                                             {uiStep(AutomationActionType::scrollMessagesUp, 1000),
                                              uiStep(AutomationActionType::scrollMessagesDown)});
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        advance(500ms);
        ConsoleCapture console;
        QVERIFY(manager.executeRule(rule));
        QVERIFY(console.contains(QStringLiteral("🔁 规则正在执行，取消并重新执行: \"go\"")));
        advance(0ms);  // the old run's clean-up: the new run keeps its entries
        QVERIFY(manager.isRuleRunning(rule.id));
        advance(999ms);
        QVERIFY(m_performed.isEmpty());  // the first run never performs its first step
        advance(1ms);
        QCOMPARE(actions(), (QStringList{QStringLiteral("scrollMessagesUp"),
                                         QStringLiteral("scrollMessagesDown")}));
        // The restart came at 500 ms and waits the full 1000 ms again: 999 ms later the clock
        // shows 1499 ms and nothing has happened, and the next millisecond performs both steps.
        QCOMPARE(m_performed.first().at, Clock::Duration(1500ms));
        QVERIFY(!manager.isRuleRunning(rule.id));
    }

    void flashCooldown_data() {
        QTest::addColumn<double>("cooldown");
        QTest::addColumn<bool>("withFlash");
        QTest::addColumn<QList<int>>("secondsOfTries");
        QTest::addColumn<QList<bool>>("accepted");
        // Tries are given in seconds from the start. The one at 3 s is refused and the one at 5 s
        // accepted, which shows that the limit itself counts as over and that a refused try does
        // not start the cooldown again.
        QTest::newRow("5 s") << 5.0 << true << QList<int>{0, 3, 5}
                             << QList<bool>{true, false, true};
        QTest::newRow("0 s") << 0.0 << true << QList<int>{0, 0, 0} << QList<bool>{true, true, true};
        QTest::newRow("negative") << -2.0 << true << QList<int>{0, 0} << QList<bool>{true, true};
        // The cooldown value is the same as in the first row, but it holds back only a rule that
        // has a flash step.
        QTest::newRow("no flash step")
            << 5.0 << false << QList<int>{0, 1, 2} << QList<bool>{true, true, true};
    }
    void flashCooldown() {
        QFETCH(double, cooldown);
        QFETCH(bool, withFlash);
        QFETCH(QList<int>, secondsOfTries);
        QFETCH(QList<bool>, accepted);
        AutomationRule rule =
            textRule(QStringLiteral("go"), false,
                     {withFlash ? flashStep(1, 0.05) : uiStep(AutomationActionType::showWindow)});
        rule.flashCooldownSeconds = cooldown;
        AutomationManager& manager = fresh({rule});
        int at = 0;
        for (int i = 0; i < secondsOfTries.size(); ++i) {
            // Turns the times from the start into gaps: tries at 0, 3 and 5 s advance the clock by
            // 0, 3 and 2 s.
            advance(std::chrono::seconds(secondsOfTries[i] - at));
            at = secondsOfTries[i];
            ConsoleCapture console;
            QCOMPARE(manager.executeRule(rule), accepted[i]);
            // The expected line spells out a cooldown of 5.0 s, so a new row with a refusal must
            // use that value or bring its own text.
            if (!accepted[i])
                QCOMPARE(console.lines(),
                         QStringList{QStringLiteral(
                             "🧊 冷静时间内跳过闪烁: \"go\" (cooldown=5.0s)")});
        }
    }

    void testRuleIgnoresCooldownRunningStateAndSwitch() {
        AutomationRule rule =
            textRule(QStringLiteral("go"), false,
                     {flashStep(2, 0.15), uiStep(AutomationActionType::hideWindow)});
        // Four settings that would hold back a normal trigger: a long cooldown, ignoring while
        // running, the rule switched off, and a MIDI trigger.
        rule.flashCooldownSeconds = 60;
        rule.executionLogic = AutomationExecutionLogic::ignoreWhileRunning;
        rule.isEnabled = false;
        rule.triggerType = AutomationTriggerType::midi;
        AutomationManager& manager = fresh({rule});
        ConsoleCapture console;
        QVERIFY(manager.testRule(rule));
        advance(100ms);
        QVERIFY(manager.testRule(rule));  // running and inside the cooldown
        QCOMPARE(console.count(QStringLiteral("🧪 测试规则: go")), 2);
        advance(600ms);
        // One hideWindow and not two: the second test cancelled the first. Two pulses of 0.15 s
        // take 600 ms, so the run begun at 100 ms reaches its second step at 700 ms, which is the
        // present time.
        QCOMPARE(actions(), QStringList{QStringLiteral("hideWindow")});
    }

    void delays_data() {
        QTest::addColumn<qint64>("delayMs");
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("negative behaves as 0") << qint64(-100) << 0;
        QTest::newRow("1.5 s") << qint64(1500) << 1500;
    }
    void delays() {
        QFETCH(qint64, delayMs);
        QFETCH(int, expectedMs);
        // A delay counts from the end of the step before it. With the first step at 200 ms, the
        // 1.5 s row performs the second at 1700 ms, while a negative delay performs it in the same
        // advance as the first.
        const AutomationRule rule =
            textRule(QStringLiteral("go"), false,
                     {uiStep(AutomationActionType::scrollMessagesUp, 200),
                      uiStep(AutomationActionType::scrollMessagesDown, delayMs)});
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        advance(200ms);
        if (expectedMs > 0) {
            QCOMPARE(m_performed.size(), 1);
            // Stops one millisecond short to show that the step does not come early.
            advance(std::chrono::milliseconds(expectedMs - 1));
            QCOMPARE(m_performed.size(), 1);
            advance(1ms);
        }
        QCOMPARE(m_performed.size(), 2);
        QCOMPARE(m_performed[1].at - m_performed[0].at,
                 Clock::Duration(std::chrono::milliseconds(expectedMs)));
    }

    void flashThenOscWaitsForThePulses() {
        QUdpSocket receiver;
        // Port 0 lets the system pick a free port, which the OSC step then takes from localPort().
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        const AutomationRule rule = textRule(
            QStringLiteral("go"), false,
            {flashStep(2, 0.15), oscStep(QStringLiteral("/after/flash"), receiver.localPort())});
        AutomationManager& manager = fresh({rule});
        RecordingFlasher flasher;
        manager.setScreenFlasher(&flasher);
        ConsoleCapture console;
        QVERIFY(manager.executeRule(rule));
        advance(0ms);
        QVERIFY(console.contains(QStringLiteral("💡 闪烁窗口")));
        QCOMPARE(flasher.flashes.size(), 1);
        QCOMPARE(flasher.flashes.first().second.id, rule.actionSequence.first().id);
        // Each pulse counts its duration twice, once on and once off: 2 x 0.15 s x 2 is 600 ms. At
        // 599 ms the OSC step must still be waiting.
        advance(599ms);
        QVERIFY(!console.contains(QStringLiteral("📡 发送OSC消息:")));
        QVERIFY(manager.isRuleRunning(rule.id));
        advance(1ms);
        QVERIFY(console.contains(QStringLiteral("📡 发送OSC消息:")));
        QVERIFY(console.contains(QStringLiteral("   地址: /after/flash")));
        QVERIFY(console.contains(QStringLiteral("   主机: localhost")));
        // The datagram crosses a real socket that the fake clock does not drive, so this is a wait
        // in real time.
        QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 10000);
        // The manager lives until cleanup() and holds a plain pointer, while the flasher is a
        // local that ends with this function.
        manager.setScreenFlasher(nullptr);
    }

    void lastFlashKeepsTheRuleRunning() {
        AutomationRule rule = textRule(QStringLiteral("go"), false, {flashStep(2, 0.15)});
        rule.executionLogic = AutomationExecutionLogic::ignoreWhileRunning;
        // With no cooldown, the refusal at 300 ms can only come from the run still being active.
        // The pulses belong to the run even though no step follows them, so the rule is free again
        // at 600 ms.
        rule.flashCooldownSeconds = 0;
        AutomationManager& manager = fresh({rule});
        ConsoleCapture console;
        QVERIFY(manager.executeRule(rule));
        advance(300ms);
        QVERIFY(!manager.executeRule(rule));
        advance(300ms);
        QVERIFY(manager.executeRule(rule));
        // Without a window side, the flash says so.
        advance(0ms);
        QVERIFY(console.contains(QStringLiteral("⚠️ 未找到可闪烁的主窗口")));
    }

    void flashWaitUsesTheStepsOwnValues() {
        AutomationRule rule = textRule(QStringLiteral("go"), false,
                                       {flashStep(0, 0), uiStep(AutomationActionType::showWindow)});
        // Values on the rule that must not be used: they would give 3 x 0.3 s x 2, or 1.8 s. The
        // step's own zeros are raised to the minimum wait of 20 ms.
        rule.flashCount = 3;
        rule.flashDuration = 0.3;
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        advance(19ms);
        QVERIFY(m_performed.isEmpty());
        advance(1ms);
        QCOMPARE(actions(), QStringList{QStringLiteral("showWindow")});
    }

    void waitsAreClampedToWhatATimerHolds_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<double>("duration");
        QTest::addColumn<qint64>("expectedNs");
        const qint64 max = AutomationRuleRun::maximumWait().count();
        QTest::newRow("2 x 0.15") << qint64(2) << 0.15 << qint64(600'000'000);
        QTest::newRow("floors") << qint64(-5) << -1.0 << qint64(20'000'000);
        // NaN compares false with everything, so it has to be caught on purpose; it ends at the
        // minimum wait, while infinity ends at the maximum.
        QTest::newRow("NaN duration") << qint64(1) << std::nan("") << qint64(20'000'000);
        QTest::newRow("infinite duration") << qint64(1) << qInf() << max;
        QTest::newRow("huge count") << std::numeric_limits<qint64>::max() << 5.0 << max;
        QTest::newRow("huge duration") << qint64(2) << 1e300 << max;
    }
    void waitsAreClampedToWhatATimerHolds() {
        QFETCH(qint64, count);
        QFETCH(double, duration);
        QFETCH(qint64, expectedNs);
        AutomationActionStep step = flashStep(count, duration);
        const qint64 wait = AutomationRuleRun::waitAfterFlash(step).count();
        // One nanosecond of tolerance, because durations such as 0.15 have no exact binary form.
        QVERIFY2(std::llabs(wait - expectedNs) <= 1, qPrintable(QString::number(wait)));
        // Turning this many milliseconds into nanoseconds would overflow 64 bits, so the delay has
        // to be limited before it is converted. The smallest value checks the other end, where a
        // negative delay becomes zero.
        step.delayMs = std::numeric_limits<qint64>::max();
        QCOMPARE(AutomationRuleRun::delayBefore(step), AutomationRuleRun::maximumWait());
        step.delayMs = std::numeric_limits<qint64>::min();
        QCOMPARE(AutomationRuleRun::delayBefore(step), Clock::Duration::zero());
    }

    void hugeWaitsKeepTheRunAliveAndCancellable() {
        AutomationActionStep flash = flashStep(std::numeric_limits<qint64>::max(), qInf());
        const AutomationRule rule = textRule(
            QStringLiteral("go"), false,
            {flash, uiStep(AutomationActionType::showWindow, std::numeric_limits<qint64>::max())});
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        advance(std::chrono::hours(24 * 20));  // the flash wait is cut to about 24.8 days
        QVERIFY(manager.isRuleRunning(rule.id));
        manager.deleteRule(rule);
        // Both waits are cut to the same maximum, together about 50 days. Ten years is far past
        // that, so the second step would have been performed had the deletion not cancelled the
        // run.
        advance(std::chrono::hours(24 * 365 * 10));
        QVERIFY(m_performed.isEmpty());
    }

    void stopsOfARunningRule_data() {
        QTest::addColumn<int>("how");  // 0 delete, 1 switch off, 2 restore a new list
        QTest::newRow("delete") << 0;
        QTest::newRow("switch off") << 1;
        QTest::newRow("restore keeps running") << 2;
    }
    // The first step is performed at once and the second is due 1000 ms later; the change comes at
    // 500 ms. Deleting or switching off ends the run within the call, before any turn of the loop.
    // Replacing the list does not touch runs, so the second step still comes although its rule is
    // no longer listed.
    void stopsOfARunningRule() {
        QFETCH(int, how);
        const AutomationRule rule =
            textRule(QStringLiteral("go"), false,
                     {uiStep(AutomationActionType::scrollMessagesUp),
                      uiStep(AutomationActionType::scrollMessagesDown, 1000)});
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        advance(500ms);
        QCOMPARE(m_performed.size(), 1);
        if (how == 0)
            manager.deleteRule(rule);
        if (how == 1)
            manager.toggleRule(rule);
        if (how == 2)
            manager.setRules({});
        QCOMPARE(manager.isRuleRunning(rule.id), how == 2);
        advance(1000ms);
        QCOMPARE(m_performed.size(), how == 2 ? 2 : 1);
    }

    void uiStepsPostTheirParameters_data() {
        QTest::addColumn<AutomationActionStep>("step");
        QTest::addColumn<QVariantMap>("expected");
        const QUuid channel = QUuid::createUuid();
        const QString channelText = uuidString(channel);

        AutomationActionStep select = uiStep(AutomationActionType::selectChannel);
        // Without a target the key is left out of the map altogether, not sent with an empty
        // value.
        QTest::newRow("select without target")
            << select << QVariantMap{{"action", QStringLiteral("selectChannel")}};
        select.targetChannelId = channel;
        QTest::newRow("select with target")
            << select
            << QVariantMap{{"action", QStringLiteral("selectChannel")},
                           {"targetChannelId", channelText}};

        AutomationActionStep clear = uiStep(AutomationActionType::clearMessages);
        clear.markReadUseCurrentSelection = false;
        clear.markReadChannelId = channel;
        // The step's markReadUseCurrentSelection travels here under the name
        // clearUseCurrentSelection, and the channel set on the step is not passed on.
        QTest::newRow("clear never names a channel")
            << clear
            << QVariantMap{{"action", QStringLiteral("clearMessages")},
                           {"clearUseCurrentSelection", false}};

        AutomationActionStep mark = uiStep(AutomationActionType::markMessagesRead);
        QTest::newRow("mark read, current selection")
            << mark
            << QVariantMap{{"action", QStringLiteral("markMessagesRead")},
                           {"markReadUseCurrentSelection", true}};
        mark.markReadUseCurrentSelection = false;
        mark.markReadChannelId = channel;
        QTest::newRow("mark read, one channel")
            << mark
            << QVariantMap{{"action", QStringLiteral("markMessagesRead")},
                           {"markReadUseCurrentSelection", false},
                           {"markReadChannelId", channelText}};
        // These actions take no parameters. Both channel fields are set all the same, to show that
        // they do not slip into the map.
        for (AutomationActionType t :
             {AutomationActionType::increaseFontSize, AutomationActionType::decreaseFontSize,
              AutomationActionType::selectPreviousChannel, AutomationActionType::selectNextChannel,
              AutomationActionType::scrollMessagesUp, AutomationActionType::scrollMessagesDown,
              AutomationActionType::scrollToCurrentMessage, AutomationActionType::showWindow,
              AutomationActionType::hideWindow}) {
            AutomationActionStep plain = uiStep(t);
            plain.targetChannelId = channel;
            plain.markReadChannelId = channel;
            QTest::newRow(qPrintable(rawValue(t))) << plain << QVariantMap{{"action", rawValue(t)}};
        }
    }
    void uiStepsPostTheirParameters() {
        QFETCH(AutomationActionStep, step);
        QFETCH(QVariantMap, expected);
        const AutomationRule rule = textRule(QStringLiteral("go"), false, {step});
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        advance(0ms);
        QCOMPARE(m_performed.size(), 1);
        // Compares the whole map, so an extra key fails the test just as a missing one does.
        QCOMPARE(m_performed.first().info, expected);
    }

    void midiStepsSendThroughTheController_data() {
        QTest::addColumn<AutomationActionStep>("step");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        AutomationActionStep s = uiStep(AutomationActionType::midi);
        s.midiChannel = 2;
        s.midiNote = 64;
        s.midiVelocity = 90;
        s.midiEventType = AutomationMIDIEventType::noteOn;
        // The low half of the status byte is the channel less one, so channel 2 gives 91 for a
        // note on; 64 and 90 follow as 40 and 5A in hex.
        QTest::newRow("note on") << s << QByteArray::fromHex("91405A")
                                 << QStringLiteral("   事件: NOTE ON, 音符: 64, 力度: 90");
        s.midiEventType = AutomationMIDIEventType::noteOff;
        // The step still holds velocity 90, but a note off is sent with velocity 0.
        QTest::newRow("note off") << s << QByteArray::fromHex("814000")
                                  << QStringLiteral("   事件: NOTE OFF, 音符: 64");
        s.midiEventType = AutomationMIDIEventType::controlChange;
        QTest::newRow("cc falls back to note and velocity")
            << s << QByteArray::fromHex("B1405A")
            << QStringLiteral("   事件: CONTROL CHANGE, CC: 64, 值: 90");
        s.midiControlChange = 7;
        s.midiControlValue = 100;
        QTest::newRow("cc") << s << QByteArray::fromHex("B10764")
                            << QStringLiteral("   事件: CONTROL CHANGE, CC: 7, 值: 100");
        s.midiEventType = AutomationMIDIEventType::programChange;
        // s carries its fields from row to row, so control number 7 is still set here. The program
        // nevertheless comes from the note, 64, and the message has two bytes instead of three.
        QTest::newRow("program falls back to note")
            << s << QByteArray::fromHex("C140")
            << QStringLiteral("   事件: PROGRAM CHANGE, Program: 64");
        s.midiProgramChange = 5;
        QTest::newRow("program") << s << QByteArray::fromHex("C105")
                                 << QStringLiteral("   事件: PROGRAM CHANGE, Program: 5");
    }
    void midiStepsSendThroughTheController() {
        QFETCH(AutomationActionStep, step);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        const AutomationRule rule = textRule(QStringLiteral("go"), false, {step});
        AutomationManager& manager = fresh({rule});
        ConsoleCapture console;
        QVERIFY(manager.executeRule(rule));
        advance(0ms);
        QVERIFY(console.contains(QStringLiteral("🎹 发送MIDI消息:")));
        QVERIFY(console.contains(QStringLiteral("   通道: 2")));
        QVERIFY(console.contains(line));
        const QList<FakeMIDIBackend::Sent> sent = m_h->world->sent();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().bytes, bytes);
    }

    void managerGoneWhileRunsWait() {
        const AutomationRule rule =
            textRule(QStringLiteral("go"), false, {uiStep(AutomationActionType::showWindow, 1000)});
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.executeRule(rule));
        QVERIFY(manager.executeRule(rule));  // a restart leaves a cancelled run winding down
        // No turn of the loop has passed, so the start of the new run is still posted when the
        // manager goes. The clock then moves past the 1000 ms delay, and nothing may be performed.
        m_h->manager.reset();
        m_h->clock.advance(2s);
        drainEvents();
        QVERIFY(m_performed.isEmpty());
    }
};

// Runs on a QCoreApplication, without a window system. The moc output is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestAutomationExecution)
#include "tst_automation_execution.moc"
