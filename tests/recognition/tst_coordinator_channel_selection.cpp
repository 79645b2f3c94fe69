/*
 * Checks how the channel selection decides and when it does so. The decision tests are
 * table-driven: a row holds one tick's input and the expected plan, and planTick() must return
 * that plan's suspend, resume and switchTo. Rows are built by changing one shared input step by
 * step, so a row often inherits levels, silence or flags from the row above, and reordering them
 * changes what they test. The timer test drives the periodic tick with a fake clock, so its
 * millisecond limits are exact.
 */
#include <QTest>

#include "fake_clock.h"
#include "recognition/coordinator_channel_selection.h"

using Plan = CoordinatorChannelSelection::TickPlan;
using Input = CoordinatorChannelSelection::TickInput;
// Lets a Plan be stored in a test data column, which keeps its values by meta type.
Q_DECLARE_METATYPE(Plan)

namespace {
const QUuid kA = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
const QUuid kB = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));
const QUuid kC = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000c}"));

// A with gate 0.012, B and C with 0.03 (their own noise gates).
float gate(const QUuid& channel) {
    // The gates differ so that one level can pass on one channel and fail on another: 0.02 is
    // above A's gate but below B's.
    return channel == kA ? 0.012f : 0.03f;
}

// Now is 100 and the last switch 0, so the minimum interval between switches is long past unless a
// row sets lastSwitchUptime itself.
Input input(std::optional<QUuid> active, UuidHash<float> rms, UuidHash<double> silence) {
    Input in;
    in.activeChannelId = active;
    in.rmsByChannel = std::move(rms);
    in.silenceSecByChannel = std::move(silence);
    in.nowUptime = 100;
    in.lastSwitchUptime = 0;
    in.levelThreshold = gate;
    return in;
}

// With the defaults, plan(false) means that the tick changes nothing.
Plan plan(bool suspend, std::optional<QUuid> resume = {}, std::optional<QUuid> switchTo = {}) {
    return Plan{suspend, resume, switchTo};
}
}  // namespace

class TestCoordinatorChannelSelection : public QObject {
    Q_OBJECT

private slots:
    void planTick_data() {
        QTest::addColumn<Input>("in");
        QTest::addColumn<Plan>("expected");

        Input in = input(kA, {{kA, 0.001f}, {kB, 0.2f}}, {{kA, 2.0}});
        // A has been silent for 2.0 s and B is far above its gate, so without the backlog flag
        // this input would call for action.
        in.isDrainingBacklog = true;
        QTest::newRow("draining: nothing at all") << in << plan(false);

        in = input(kA, {{kA, 0.001f}}, {{kA, 0.98}});
        in.utteranceLocksChannelSwitch = true;
        QTest::newRow("silent 0.98 s: no suspension") << in << plan(false);
        // The utterance lock is still set from the row before, so this also shows that the lock
        // does not hold back a suspension.
        in.silenceSecByChannel[kA] = 1.0;
        QTest::newRow("silent 1.0 s: suspended") << in << plan(true);

        in = input(kA, {{kA, 0.001f}, {kB, 0.02f}}, {{kA, 3.0}});
        in.isSessionSuspended = true;
        // The plan tells changes, not state: suspend stays false because the session is suspended
        // already.
        QTest::newRow("suspended, all below their gates: stays suspended") << in << plan(false);

        in.longestQueuedSpeech = [] { return std::optional(kB); };
        QTest::newRow("suspended, all quiet, speech queued: resumes its channel")
            << in << plan(false, kB);
        // The queue still names B, whose level of 0.02 is under its gate, so C at 0.05 shows that
        // a live level wins over queued speech.
        in.rmsByChannel[kC] = 0.05f;
        QTest::newRow("suspended: a channel above its gate before queued speech")
            << in << plan(false, kC);
        in = input(kA, {{kA, 0.001f}}, {{kA, 1.0}});
        in.longestQueuedSpeech = [] { return std::optional(kB); };
        QTest::newRow("suspension and queued speech in one tick") << in << plan(true, kB);
        // 0.6 s is short of the 1.0 s suspension, and the queue is used for a resume, not for a
        // switch.
        in.silenceSecByChannel[kA] = 0.6;
        QTest::newRow("not suspended: queued speech waits for the drain") << in << plan(false);

        in = input(kA, {{kA, 0.0f}, {kB, 0.04f}, {kC, 0.09f}}, {{kA, 3.0}});
        in.isSessionSuspended = true;
        in.lastSwitchUptime = in.nowUptime;  // no minimum interval for a resume
        QTest::newRow("suspended: resumes the louder of 0.04 and 0.09") << in << plan(false, kC);

        in = input(kA, {{kA, 0.001f}, {kB, 0.05f}}, {{kA, 1.2}});
        in.utteranceLocksChannelSwitch = true;
        QTest::newRow("suspension and resume in one tick") << in << plan(true, kB);

        in = input(kA, {{kA, 0.02f}, {kB, 0.2f}}, {{kA, 0.9}});
        // 0.9 s is long enough for a switch and too short for a suspension, which leaves the lock
        // as the reason for the empty plan.
        in.utteranceLocksChannelSwitch = true;
        QTest::newRow("utterance lock blocks a 10x louder channel") << in << plan(false);

        in = input(kA, {{kA, 0.005f}, {kB, 0.05f}}, {{kA, 0.4}});
        QTest::newRow("active silent 0.4 s: no switch") << in << plan(false);
        in.silenceSecByChannel[kA] = 0.6;
        QTest::newRow("active silent 0.6 s: switch") << in << plan(false, {}, kB);
        // Silence stays at 0.6 s from the row above, so just the interval decides here: 0.44 s is
        // too short and 0.45 s is enough.
        in.lastSwitchUptime = in.nowUptime - 0.44;
        QTest::newRow("switch 0.44 s after the last one: no") << in << plan(false);
        in.lastSwitchUptime = in.nowUptime - 0.45;
        QTest::newRow("switch 0.45 s after the last one: yes") << in << plan(false, {}, kB);

        in = input(kA, {{kA, 0.050f}, {kB, 0.055f}}, {{kA, 0.6}});
        QTest::newRow("active 0.050 above its gate, candidate 0.055: no switch")
            << in << plan(false);
        // The candidate must beat an active channel that is above its gate by a margin: 0.055 /
        // 0.050 = 1.10 is not enough, 0.056 / 0.050 = 1.12 is.
        in.rmsByChannel[kB] = 0.056f;
        QTest::newRow("candidate 0.056 (1.12x): switch") << in << plan(false, {}, kB);

        in = input(std::nullopt, {{kA, 0.02f}, {kB, 0.04f}}, {});
        QTest::newRow("no active channel: best becomes active") << in << plan(false, {}, kB);
        // The minimum interval holds even when no channel would be switched away from.
        in.lastSwitchUptime = in.nowUptime - 0.2;
        QTest::newRow("no active channel, too soon after a switch") << in << plan(false);

        in = input(kA, {{kA, 0.3f}, {kB, 0.04f}}, {{kA, 0.0}});
        QTest::newRow("best candidate is the active channel") << in << plan(false);

        in = input(kA, {{kB, 0.04f}}, {{kA, 0.7}});
        QTest::newRow("active channel without a level: switch") << in << plan(false, {}, kB);

        in = input(kA, {{kA, 0.001f}, {kB, 0.02f}}, {{kA, 0.7}});
        QTest::newRow("other channel below its own gate is no candidate") << in << plan(false);
    }
    void planTick() {
        QFETCH(Input, in);
        QFETCH(Plan, expected);
        const Plan got = CoordinatorChannelSelection::planTick(in);
        QCOMPARE(got.suspend, expected.suspend);
        QCOMPARE(got.resume, expected.resume);
        QCOMPARE(got.switchTo, expected.switchTo);
    }

    void statusLines() {
        QCOMPARE(CoordinatorChannelSelection::suspendStatusLine(),
                 QStringLiteral("系统识别：优先通道静音超 1.0s，已挂起实时识别"));
        QCOMPARE(CoordinatorChannelSelection::resumeStatusLine(QStringLiteral("Stage [ST]")),
                 QStringLiteral("系统识别：检测到发言，恢复实时通道 → Stage [ST]"));
        QCOMPARE(CoordinatorChannelSelection::switchStatusLine(QStringLiteral("FOH")),
                 QStringLiteral("系统识别：优先通道 → FOH"));
    }

    // First tick after 0.18 s, then every 0.14 s, until stopped.
    void timerTicksOnSchedule() {
        FakeClock clock;
        QObject context;
        CoordinatorChannelSelection selection;
        int ticks = 0;
        selection.start(clock, &context, [&ticks] { ++ticks; });
        QVERIFY(selection.isRunning());
        clock.advance(std::chrono::milliseconds(179));
        QCOMPARE(ticks, 0);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(ticks, 1);
        clock.advance(std::chrono::milliseconds(139));
        QCOMPARE(ticks, 1);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(ticks, 2);
        // 1400 ms holds ten periods of 140 ms, so the count goes from 2 to 12.
        clock.advance(std::chrono::milliseconds(1400));
        QCOMPARE(ticks, 12);

        // The new callback adds 100 so that the two timers can be told apart: after 180 ms the
        // count is 12 + 100 = 112, while an old timer still running would have added 1 at 140 ms.
        selection.start(clock, &context, [&ticks] { ticks += 100; });  // replaces the timer
        QCOMPARE(clock.activeTimers(), 1);
        clock.advance(std::chrono::milliseconds(180));
        QCOMPARE(ticks, 112);
        selection.stop();
        QVERIFY(!selection.isRunning());
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(ticks, 112);
        QCOMPARE(clock.activeTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCoordinatorChannelSelection)
#include "platform/uuid_key.h"
#include "tst_coordinator_channel_selection.moc"
