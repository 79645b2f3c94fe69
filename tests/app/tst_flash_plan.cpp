// The look and rhythm of a screen flash, and its pulses on a fake clock.
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "app/flash_plan.h"
#include "automation/automation_action_step.h"
#include "automation/automation_rule.h"
#include "fake_clock.h"

namespace {
// Marks an unset colour component in the rows, and doubles as a non-finite step value further
// down.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using std::chrono::milliseconds;
}  // namespace

// The first three tests build a plan with FlashPlan::make() and check its fields. The last two
// fill a FlashPlan by hand and run FlashPulse on a FakeClock, so no real time passes and each edge
// can be checked to the millisecond.
class TestFlashPlan : public QObject {
    Q_OBJECT

private slots:
    void colourIsWhiteUnlessAllThreeAreSet_data() {
        QTest::addColumn<QList<double>>("rgb");  // NaN: unset
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("all three") << QList<double>{0.2, 0.4, 0.6} << QList<double>{0.2, 0.4, 0.6};
        // One missing component discards the other two: red 1.0 and green 0.0 are dropped, and the
        // result is full white.
        QTest::newRow("no blue") << QList<double>{1.0, 0.0, kNaN} << QList<double>{1, 1, 1};
        QTest::newRow("none") << QList<double>{kNaN, kNaN, kNaN} << QList<double>{1, 1, 1};
        // Each component is bounded to 0..1 by itself: -1.0 becomes 0.0, 2.0 becomes 1.0, and 0.5
        // stays.
        QTest::newRow("out of range")
            << QList<double>{-1.0, 2.0, 0.5} << QList<double>{0.0, 1.0, 0.5};
    }

    void colourIsWhiteUnlessAllThreeAreSet() {
        QFETCH(QList<double>, rgb);
        QFETCH(QList<double>, expected);
        AutomationRule rule;
        // NaN compares unequal even to itself, so it has to be found with std::isnan.
        auto set = [](double v) { return std::isnan(v) ? std::nullopt : std::optional(v); };
        rule.flashColorRed = set(rgb[0]);
        rule.flashColorGreen = set(rgb[1]);
        rule.flashColorBlue = set(rgb[2]);
        const FlashPlan plan = FlashPlan::make(rule, AutomationActionStep());
        QCOMPARE(plan.red, expected[0]);
        QCOMPARE(plan.green, expected[1]);
        QCOMPARE(plan.blue, expected[2]);
    }

    void stepReplacesTheRuleAndValuesAreBounded_data() {
        QTest::addColumn<double>("stepValue");
        QTest::addColumn<double>("ruleValue");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("count");
        // The same two numbers feed opacity, duration and count of step and rule.
        QTest::newRow("zero and zero") << 0.0 << 0.0 << 0.05 << 0.05 << 1;
        // The count is cut to a whole number before it is stored: 0.5 and 0.3 both become 0, so
        // neither step nor rule sets a count and the minimum of 1 applies.
        QTest::newRow("step wins") << 0.5 << 0.3 << 0.5 << 0.5 << 1;
        QTest::newRow("rule when step unset") << 0.0 << 0.3 << 0.3 << 0.3 << 1;
        QTest::newRow("two") << 2.0 << 0.0 << 1.0 << 2.0 << 2;
        // A step value below zero counts as unset, like zero. The rule's 3.0 is then used: opacity
        // is capped at 1.0, while 3 seconds and 3 pulses are within bounds.
        QTest::newRow("negative step") << -1.0 << 3.0 << 1.0 << 3.0 << 3;
        // NaN and infinity are passed over in step and rule alike, which leaves the lower bounds.
        // Infinity is not treated as a very large value.
        QTest::newRow("not finite")
            << kNaN << std::numeric_limits<double>::infinity() << 0.05 << 0.05 << 1;
        // Shows the upper bounds: opacity 1.0, 10 seconds a pulse and 100 pulses.
        QTest::newRow("huge") << 1e9 << 0.0 << 1.0 << 10.0 << 100;
    }

    void stepReplacesTheRuleAndValuesAreBounded() {
        QFETCH(double, stepValue);
        QFETCH(double, ruleValue);
        QFETCH(double, opacity);
        QFETCH(double, seconds);
        QFETCH(int, count);
        AutomationRule rule;
        rule.flashOpacity = ruleValue;
        rule.flashDuration = ruleValue;
        // Converting a non-finite double to an integer is undefined in C++, so such a row stores
        // 0, the unset count.
        rule.flashCount = std::isfinite(ruleValue) ? qint64(ruleValue) : 0;
        AutomationActionStep step;
        step.flashOpacity = stepValue;
        step.flashDuration = stepValue;
        step.flashCount = std::isfinite(stepValue) ? qint64(stepValue) : 0;
        const FlashPlan plan = FlashPlan::make(rule, step);
        QCOMPARE(plan.opacity, opacity);
        QCOMPARE(plan.pulseSeconds, seconds);
        QCOMPARE(plan.pulseCount, count);
    }

    void textIsTrimmedAndBlankTextMakesNoLabel_data() {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("label");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("labelSize");
        QTest::newRow("text") << std::optional<QString>(" Places! \n")
                              << std::optional<QString>("Places!") << 64.0 << 64.0;
        // Text that is empty after trimming gives no label at all. The optionals are compared
        // whole, so an empty string would not match.
        QTest::newRow("blank") << std::optional<QString>(" \n\t ") << std::optional<QString>()
                               << 64.0 << 64.0;
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>() << 64.0
                              << 64.0;
        // A font size of 2.0 is raised to the minimum of 10.0.
        QTest::newRow("tiny size")
            << std::optional<QString>("Go") << std::optional<QString>("Go") << 2.0 << 10.0;
    }

    void textIsTrimmedAndBlankTextMakesNoLabel() {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QString>, label);
        QFETCH(double, size);
        QFETCH(double, labelSize);
        AutomationRule rule;
        rule.flashText = text;
        rule.flashTextFontSize = size;
        const FlashPlan plan = FlashPlan::make(rule, AutomationActionStep());
        QCOMPARE(plan.text, label);
        QCOMPARE(plan.textSize, labelSize);
    }

    void pulsesFadeInAndOutThenFinishAfterTheWholeLength() {
        FakeClock clock;
        FlashPlan plan;
        plan.pulseCount = 2;
        plan.pulseSeconds = 0.25;
        // pulseSeconds is the length of one fade, and a pulse has two: 2 pulses x 2 fades x 250 ms
        // = 1000 ms.
        QCOMPARE(plan.totalDuration(), milliseconds(1000));
        FlashPulse pulse(clock, plan);
        QStringList events;
        connect(&pulse, &FlashPulse::fadeIn, this, [&](int n, double s) {
            // A failing QCOMPARE returns only from this lambda. The test is still marked as
            // failed, but the body below runs on.
            QCOMPARE(s, 0.25);
            events << QStringLiteral("in %1").arg(n);
        });
        connect(&pulse, &FlashPulse::fadeOut, this,
                [&](int n, double) { events << QStringLiteral("out %1").arg(n); });
        connect(&pulse, &FlashPulse::finished, this, [&] { events << QStringLiteral("end"); });

        pulse.start();
        // A second start while running must neither restart the flash nor announce the first pulse
        // again.
        pulse.start();
        QCOMPARE(events, QStringList{"in 1"});
        // One millisecond short of the 250 ms fade, so the fade-out must not have begun.
        clock.advance(milliseconds(249));
        QCOMPARE(events, QStringList{"in 1"});
        clock.advance(milliseconds(1));
        // This single step goes from 250 to 750 ms and crosses two edges: the second fade-in at
        // 500 and its fade-out at 750.
        clock.advance(milliseconds(500));
        QCOMPARE(events, (QStringList{"in 1", "out 1", "in 2", "out 2"}));
        // At 999 ms the last fade-out is still under way. The end is due when that fade is over,
        // not when it begins.
        clock.advance(milliseconds(249));
        QVERIFY(pulse.isRunning());
        clock.advance(milliseconds(1));
        QCOMPARE(events, (QStringList{"in 1", "out 1", "in 2", "out 2", "end"}));
        QVERIFY(!pulse.isRunning());
        QCOMPARE(clock.activeTimers(), 0);
    }

    void stoppedFlashEndsAtOnce() {
        FakeClock clock;
        FlashPlan plan;
        plan.pulseCount = 3;
        FlashPulse pulse(clock, plan);
        QSignalSpy finished(&pulse, &FlashPulse::finished);
        QSignalSpy fadeOuts(&pulse, &FlashPulse::fadeOut);
        pulse.start();
        pulse.stop();
        pulse.stop();
        // Checked before the clock moves, so stop() itself must emit finished, and the second
        // stop() must not emit it again.
        QCOMPARE(finished.count(), 1);
        // Gives a fade-out still pending after stop() time to fire; none may arrive.
        clock.advance(std::chrono::seconds(10));
        QCOMPARE(fadeOuts.count(), 0);
        QCOMPARE(clock.activeTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFlashPlan)
#include "tst_flash_plan.moc"
