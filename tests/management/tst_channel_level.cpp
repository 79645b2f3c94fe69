/*
 * Tests how input samples become a meter level and how that level maps onto a bar. The
 * table-driven tests check the pure steps: buffer RMS, peak folding, and the scale's position,
 * zone and drag value. The others run a ChannelInputLevelMonitor on fake hardware and a fake
 * clock: start opens a stream, feedCycle delivers a buffer that is folded into a peak, and publish
 * moves the clock on so that level() shows it. Hardware and clock live as long as the test object,
 * so a monitor must give back its stream and timers before the next test counts them.
 */
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <vector>

#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "level_test_audio.h"
#include "management/channel_input_level_monitor.h"
#include "management/level_scale.h"

using Zone = LevelScale::Zone;
// Lets Zone be a column of a test table, whose cells are stored as QVariant.
Q_DECLARE_METATYPE(LevelScale::Zone)

class TestChannelLevel : public QObject {
    Q_OBJECT

    FakeAudioHardware m_hardware;
    FakeClock m_clock;

    // Fed buffers show in level() once this much fake time has passed, so each test feeds first
    // and then publishes.
    void publish() { m_clock.advance(ChannelInputLevelMonitor::kPublishInterval); }

private slots:
    // Runs before every test function and table row; it restores the device list to one source
    // with 4 inputs.
    void init() {
        m_hardware.sourceList = {FakeAudioHardware::makeSource(1, "four", "Four", 4)};
        m_hardware.defaultUid = "four";
    }

    void rmsOfABuffer() {
        const std::vector<float> samples{0.5f, -0.5f, 0.25f, -0.25f};
        // Squares 0.25 + 0.25 + 0.0625 + 0.0625 = 0.625, divided by 4 is 0.15625, and the root is
        // 0.39528. Scaling and rounding compares four decimals instead of exact floats.
        QCOMPARE(qRound(ChannelInputLevelMonitor::bufferRMS(samples) * 10000), 3953);
        // An empty buffer has no mean to divide for and must give 0, not NaN.
        QCOMPARE(ChannelInputLevelMonitor::bufferRMS({}), 0.0f);
    }

    void peakFolding_data() {
        QTest::addColumn<float>("previous");
        QTest::addColumn<float>("rms");
        QTest::addColumn<float>("expected");
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("a rise is taken at once") << 0.1f << 0.5f << 0.5f;
        // The new peak is the larger of the RMS and 0.95 times the previous peak: max(0, 0.5 *
        // 0.95) = 0.475.
        QTest::newRow("a fall decays by 0.95") << 0.5f << 0.0f << 0.475f;
        // If infinity were taken as a rise, 0.95 times it would still be infinity and the meter
        // could never fall again.
        QTest::newRow("infinity counts as silence") << 0.5f << inf << 0.475f;
        QTest::newRow("NaN counts as silence")
            << 0.5f << std::numeric_limits<float>::quiet_NaN() << 0.475f;
        QTest::newRow("above full scale counts as 1") << 0.0f << 7.0f << 1.0f;
    }

    void peakFolding() {
        QFETCH(float, previous);
        QFETCH(float, rms);
        QFETCH(float, expected);
        QCOMPARE(ChannelInputLevelMonitor::foldPeak(previous, rms), expected);
    }

    // The position is logarithmic over three decades, width * (log10(level) + 3) / 3, held within
    // 0 and the width. For 0.2 and width 1000 that is (-0.699 + 3) / 3 * 1000 = 767.0.
    void scaleGeometry_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expectedX");
        QTest::addColumn<Zone>("zone");
        QTest::newRow("silence sits at the left end") << 0.0 << 300.0 << 0.0 << Zone::green;
        QTest::newRow("0.001 is the left end") << 0.001 << 300.0 << 0.0 << Zone::green;
        QTest::newRow("full scale fills") << 1.0 << 300.0 << 300.0 << Zone::red;
        QTest::newRow("over full scale fills") << 4.0 << 300.0 << 300.0 << Zone::red;
        QTest::newRow("0.012 near a third") << 0.012 << 1000.0 << 359.7 << Zone::green;
        QTest::newRow("0.05 stays green") << 0.05 << 1000.0 << 566.3 << Zone::green;
        QTest::newRow("0.2 is yellow") << 0.2 << 1000.0 << 767.0 << Zone::yellow;
        QTest::newRow("-6 dBFS is orange") << 0.5 << 1000.0 << 899.7 << Zone::orange;
        QTest::newRow("width 0.5 counts as 1") << 1.0 << 0.5 << 1.0 << Zone::red;
    }

    void scaleGeometry() {
        QFETCH(double, level);
        QFETCH(double, width);
        QFETCH(double, expectedX);
        QFETCH(Zone, zone);
        const LevelScale scale = LevelScale::editorScale();
        // The expected positions are rounded to one decimal, hence a tolerance of 0.1 rather than
        // equality.
        QVERIFY2(std::abs(scale.x(level, width) - expectedX) < 0.1,
                 qPrintable(QString::number(scale.x(level, width))));
        QCOMPARE(scale.markerZone(level), zone);
    }

    // The inverse of the position, 10^(3 * fraction - 3), clamped to 0.001 to 0.05. The upper
    // limit is reached at about 0.5663 of the width, so everything to the right of it gives 0.05.
    void dragSetsThreshold_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("exactlyMax");
        QTest::newRow("leading edge") << 0.0 << "0.001" << false;
        QTest::newRow("left of the bar") << -0.3 << "0.001" << false;
        // 10^-1.302 is 0.04989: it already reads 0.050 but is still below the limit. At 0.567 the
        // result would be 0.05023 and is clamped to exactly 0.05.
        QTest::newRow("0.566 of the width") << 0.566 << "0.050" << false;
        QTest::newRow("0.567 of the width") << 0.567 << "0.050" << true;
        QTest::newRow("right end") << 1.0 << "0.050" << true;
        QTest::newRow("beyond the bar") << 3.0 << "0.050" << true;
    }

    void dragSetsThreshold() {
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QFETCH(bool, exactlyMax);
        const LevelScale scale = LevelScale::editorScale();
        const double value = scale.thresholdAt(fraction * 400, 400);
        QCOMPARE(LevelScale::thresholdText(value), text);
        QCOMPARE(value == 0.05, exactlyMax);
        QVERIFY(value >= 0.001 && value <= 0.05);
    }

    void silenceTakes135BuffersToReachTheLeftEnd() {
        ChannelInputLevelMonitor monitor(m_hardware, m_clock);
        monitor.start(QStringLiteral("four"), 2);
        QVERIFY(monitor.isCapturing());
        feedCycle(m_hardware, 4, 2, 1.0f);
        publish();
        QCOMPARE(monitor.level(), 1.0);
        // From a peak of 1, 134 silent buffers leave 0.95^134 = 0.001035, just above the left end
        // of the scale; one more leaves 0.000983.
        for (int i = 0; i < 134; ++i)
            feedCycle(m_hardware, 4, 2, 0.0f);
        publish();
        QVERIFY2(monitor.level() >= 0.001, qPrintable(QString::number(monitor.level())));
        feedCycle(m_hardware, 4, 2, 0.0f);
        publish();
        QVERIFY2(monitor.level() < 0.001, qPrintable(QString::number(monitor.level())));
    }

    void onlyTheChosenInputMoves() {
        ChannelInputLevelMonitor monitor(m_hardware, m_clock);
        monitor.start(QStringLiteral("four"), 3);
        // Input 1 is loud while the monitor listens to input 3, so mixing the inputs of a buffer
        // would show here.
        feedCycle(m_hardware, 4, 1, 0.8f);
        publish();
        QCOMPARE(monitor.level(), 0.0);
        feedCycle(m_hardware, 4, 3, 0.25f);
        publish();
        QCOMPARE(monitor.level(), 0.25);
    }

    void anInfiniteSampleDecays() {
        ChannelInputLevelMonitor monitor(m_hardware, m_clock);
        monitor.start(QStringLiteral("four"), 1);
        feedCycle(m_hardware, 4, 1, 0.5f);
        feedCycle(m_hardware, 4, 1, std::numeric_limits<float>::infinity());
        publish();
        // The factor has to be the float 0.95f. It differs from the double 0.95 by about 1e-8,
        // more than QCOMPARE tolerates between doubles.
        QCOMPARE(monitor.level(), 0.5 * 0.95f);
        for (int i = 0; i < 200; ++i)
            feedCycle(m_hardware, 4, 1, 0.0f);
        publish();
        QVERIFY(monitor.level() < 0.001);
    }

    void startAndStop() {
        ChannelInputLevelMonitor monitor(m_hardware, m_clock);
        monitor.start(QStringLiteral("four"), 1);
        // Starting again without a stop must close the first stream, or two would be open.
        monitor.start(QStringLiteral("four"), 2);
        QCOMPARE(m_hardware.openStreams(), 1);
        feedCycle(m_hardware, 4, 2, 0.3f);
        publish();
        QVERIFY(monitor.level() > 0);

        // A restart begins from silence.
        monitor.start(QStringLiteral("four"), 4);
        // No publish in between: start itself resets the level that is already showing.
        QCOMPARE(monitor.level(), 0.0);

        monitor.stop();
        QCOMPARE(m_hardware.openStreams(), 0);
        QCOMPARE(monitor.level(), 0.0);
        QCOMPARE(m_clock.activeTimers(), 0);
        // A second stop must be harmless.
        monitor.stop();
        QVERIFY(!monitor.isCapturing());
    }

    void inputBeyondTheDeviceStaysAtZero() {
        ChannelInputLevelMonitor monitor(m_hardware, m_clock);
        // Inputs count from 1, so 5 is the first one this device lacks. The start has to fail
        // without leaving a stream open.
        monitor.start(QStringLiteral("four"), 5);
        QVERIFY(!monitor.isCapturing());
        QCOMPARE(m_hardware.openStreams(), 0);
        QCOMPARE(monitor.level(), 0.0);
        monitor.start(QStringLiteral("missing"), 1);
        QVERIFY(!monitor.isCapturing());
    }

    void publishesOnlyWhileCapturingAndOnlyChanges() {
        ChannelInputLevelMonitor monitor(m_hardware, m_clock);
        QSignalSpy changed(&monitor, &ChannelInputLevelMonitor::levelChanged);
        QCOMPARE(m_clock.activeTimers(), 0);
        monitor.start(QStringLiteral("four"), 1);
        // The number of timers is the monitor's own affair, so it is remembered here and compared
        // later rather than fixed.
        const int running = m_clock.activeTimers();
        QVERIFY(running > 0);
        for (int i = 0; i < 30; ++i)
            publish();
        QCOMPARE(changed.count(), 0);  // silence published as silence: no redraw
        {
            // Destroyed while still capturing, without a stop: its destructor must cancel its own
            // timers and leave those of the first monitor running.
            ChannelInputLevelMonitor destroyed(m_hardware, m_clock);
            destroyed.start(QStringLiteral("four"), 2);
        }
        QCOMPARE(m_clock.activeTimers(), running);
    }
};

// Runs on a QCoreApplication, without a display. The moc file follows because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestChannelLevel)
#include "tst_channel_level.moc"
