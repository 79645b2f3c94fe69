/*
 * Checks how sound levels and segment features are measured, and how those figures lead to the
 * verdict that a sound is a short impulse. The measuring slots build sample blocks whose results
 * can be worked out by hand. The rule slots skip the samples and feed ready-made figures to the
 * two classifiers, so a wrong verdict there points at the rules and not at the measurement.
 */
#include <QTest>
#include <cmath>
#include <vector>

#include "engines/impulsive_noise.h"

// Lets the struct travel through a QVariant, which addColumn and QFETCH rely on; it has to stand
// outside any namespace.
Q_DECLARE_METATYPE(SegmentFeatures)

namespace {

// The default peak is lower than the 0.03 that the "peak too low" row rejects, so a row meant to
// reach rule 3 has to pass its own peak.
SegmentFeatures features(double duration, float duty, float crest, float rms, float peak = 0.02f) {
    SegmentFeatures f;
    f.duration = duration;
    f.duty = duty;
    f.crest = crest;
    f.rms = rms;
    f.peak = peak;
    return f;
}

}  // namespace

class TestImpulsiveNoise : public QObject {
    Q_OBJECT

private slots:
    void levels() {
        const LevelMeasure empty = rmsAndPeak({});
        // An empty block yields zeros; dividing by its length would give NaN.
        QCOMPARE(empty.rms, 0.0f);
        QCOMPARE(empty.peak, 0.0f);
        const float block[] = {0.5f, -0.5f, 0.5f, -0.9f};
        const LevelMeasure m = rmsAndPeak(block);
        // The peak is a magnitude, so the negative sample -0.9 sets it.
        QCOMPARE(m.peak, 0.9f);
        QVERIFY(qAbs(m.rms - std::sqrt((0.25f * 3 + 0.81f) / 4)) < 1e-6f);
    }

    // Blocks of every length around the measure's inner stride, with the loudest sample at
    // its start, in its middle and in its last, unaligned samples: the level must be that of
    // the whole block, whichever part of it holds what.
    void levelsCoverTheWholeBlock_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("loudAt");
        // Lengths just below, at and above 16 and 32 leave remainders of different sizes for the
        // code that handles the tail.
        for (const int length : {1, 15, 16, 17, 31, 33, 480, 4097}) {
            for (const int loudAt : {0, length / 2, length - 1})
                QTest::addRow("%d samples, loudest at %d", length, loudAt) << length << loudAt;
        }
    }

    void levelsCoverTheWholeBlock() {
        QFETCH(int, length);
        QFETCH(int, loudAt);
        std::vector<float> block(static_cast<std::size_t>(length));
        double squares = 0;
        for (int i = 0; i < length; ++i) {
            // The background stays within ±0.05, so the one sample of -0.75 is the sole peak
            // wherever it is placed.
            block[std::size_t(i)] = i == loudAt ? -0.75f : 0.01f * float((i * 7) % 11 - 5);
            squares += double(block[std::size_t(i)]) * block[std::size_t(i)];
        }
        const LevelMeasure m = rmsAndPeak(block);
        QCOMPARE(m.peak, 0.75f);
        const double expected = std::sqrt(squares / length);
        // The tolerance is relative because the level differs widely between rows: one loud sample
        // dominates a block of 1 but hardly shows in 4097.
        QVERIFY2(std::abs(m.rms - expected) <= 5e-5 * expected,
                 qPrintable(QStringLiteral("rms %1, expected %2").arg(m.rms).arg(expected)));
    }

    void framesIncludeTheShortRemainder() {
        // 1000 samples at 16 kHz: frames of 320, 320, 320 and 40; only the last is loud.
        std::vector<float> samples(1000, 0.0f);
        for (int i = 960; i < 1000; ++i)
            samples[i] = 0.1f;
        const SegmentFeatures f = segmentFeatures(samples, 16000, 0.02f, 0.02);
        // One active frame out of four gives 0.25, so the remainder of 40 samples weighs as much
        // as a full frame.
        QCOMPARE(f.duty, 0.25f);
        QCOMPARE(f.duration, 1000.0 / 16000);
        QCOMPARE(f.peak, 0.1f);
    }

    void frameThresholdHasAFloor() {
        // T = 0.001 would give 0.00062; the floor 0.001 applies, so a frame at 0.0008 is quiet.
        std::vector<float> samples(320, 0.0008f);
        QCOMPARE(segmentFeatures(samples, 16000, 0.001f, 0.02).duty, 0.0f);
        std::fill(samples.begin(), samples.end(), 0.0011f);
        QCOMPARE(segmentFeatures(samples, 16000, 0.001f, 0.02).duty, 1.0f);
    }

    void silentAndEmptySegments() {
        const std::vector<float> zeros(8000, 0.0f);
        const SegmentFeatures f = segmentFeatures(zeros, 16000, 0.02f, 0.02);
        QCOMPARE(f.rms, 0.0f);
        QCOMPARE(f.peak, 0.0f);
        // Peak divided by level would be 0/0 for silence; the result is set to 0 here and to 1 for
        // a segment without samples.
        QCOMPARE(f.crest, 0.0f);
        QCOMPARE(f.duty, 0.0f);
        QCOMPARE(f.duration, 0.5);
        QVERIFY(!isImpulsiveNoise(f, 0.02f));

        const SegmentFeatures empty = segmentFeatures({}, 16000, 0.02f, 0.02);
        QCOMPARE(empty.crest, 1.0f);
        QCOMPARE(empty.duration, 0.0);
        QVERIFY(!isImpulsiveNoise(empty, 0.02f));
    }

    void segmentRules_data() {
        const float t = 0.02f;
        QTest::addColumn<SegmentFeatures>("f");
        QTest::addColumn<bool>("impulsive");
        QTest::newRow("0.1 s click, rule 1") << features(0.1, 0.1f, 12, 0.5f) << true;
        QTest::newRow("1.3 s skips the band, rule 1") << features(1.3, 0.1f, 12, 0.005f) << false;
        QTest::newRow("1.3 s, rule 3 applies") << features(1.3, 0.1f, 5, 0.5f * t, 0.04f) << false;
        // Duty and crest are far more impulsive here than in the rows above, yet the length alone
        // rules the segment out.
        QTest::newRow("1.35 s never") << features(1.35, 0.05f, 50, 0.001f, 0.5f) << false;
        QTest::newRow("0.8 s loud and dense") << features(0.8, 0.45f, 11, 1.1f * t) << false;
        // This row and the next differ only in duty, 0.25 against 0.15, which is what turns the
        // verdict.
        QTest::newRow("0.8 s quiet, fails rules") << features(0.8, 0.25f, 11, 0.8f * t) << false;
        QTest::newRow("0.8 s quiet, sparse, rule 1") << features(0.8, 0.15f, 11, 0.8f * t) << true;
        QTest::newRow("0.6 s rule 2") << features(0.6, 0.22f, 7.5f, 0.5f * t) << true;
        QTest::newRow("0.7 s rule 3") << features(0.7, 0.1f, 5, 0.9f * t, 0.04f) << true;
        QTest::newRow("0.7 s peak too low") << features(0.7, 0.1f, 5, 0.9f * t, 0.03f) << false;
        QTest::newRow("dense and loud wins") << features(0.5, 0.4f, 12, 1.2f * t) << false;
    }
    void segmentRules() {
        QFETCH(SegmentFeatures, f);
        QFETCH(bool, impulsive);
        QCOMPARE(isImpulsiveNoise(f, 0.02f), impulsive);
    }

    void chunkRules_data() {
        QTest::addColumn<float>("rms");
        QTest::addColumn<float>("peak");
        QTest::addColumn<bool>("impulsive");
        QTest::newRow("crest 10, quiet") << 0.01f << 0.1f << true;
        // The crest is 0.04 / 0.005 = 8. The next row has the same crest at three times the level
        // and is not impulsive, so the level decides between them.
        QTest::newRow("crest 8, very quiet, high peak") << 0.005f << 0.04f << true;
        QTest::newRow("crest 8, not quiet enough") << 0.015f << 0.12f << false;
        // Silence has no defined crest and must not pass as an impulse.
        QTest::newRow("silence") << 0.0f << 0.0f << false;
        QTest::newRow("speech-like") << 0.03f << 0.1f << false;
    }
    void chunkRules() {
        QFETCH(float, rms);
        QFETCH(float, peak);
        QFETCH(bool, impulsive);
        QCOMPARE(isImpulsiveChunk(rms, peak, 0.02f), impulsive);
    }
};

QTEST_GUILESS_MAIN(TestImpulsiveNoise)
#include "tst_impulsive_noise.moc"
