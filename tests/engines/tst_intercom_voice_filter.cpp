/*
 * Checks a voice filter that rewrites a block of samples in place, using outputs worked out
 * beforehand. The slots cover exact values, the dependence on the sample rate, the limiting of
 * loud input and the independence of one call from the next.
 */
#include <QTest>
#include <cmath>
#include <vector>

#include "engines/intercom_voice_filter.h"

using Samples = std::vector<float>;
Q_DECLARE_METATYPE(Samples)

class TestIntercomVoiceFilter : public QObject {
    Q_OBJECT

private slots:
    void workedValues_data() {
        QTest::addColumn<Samples>("input");
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<Samples>("expected");

        // The first output is tanh(1.55·0.5) = 0.64983. A held input then sinks towards zero, and
        // the drop to 0 swings the output negative.
        QTest::newRow("48 kHz step and drop") << Samples{0.5f, 0.5f, 0.5f, 0.0f} << 48000.0
                                              << Samples{0.64983f, 0.25043f, 0.24422f, -0.48704f};
        QTest::newRow("silence stays silent") << Samples(64, 0.0f) << 48000.0 << Samples(64, 0.0f);
        QTest::newRow("empty block") << Samples{} << 48000.0 << Samples{};
    }

    void workedValues() {
        QFETCH(Samples, input);
        QFETCH(double, sampleRate);
        QFETCH(Samples, expected);
        applyIntercomVoiceFilter(input, sampleRate);
        QCOMPARE(input.size(), expected.size());
        for (size_t i = 0; i < input.size(); ++i) {
            // The expected values are rounded to five decimals, so the comparison cannot be
            // tighter than about that.
            QVERIFY2(std::abs(input[i] - expected[i]) < 5e-5f,
                     qPrintable(QStringLiteral("sample %1: %2 != %3")
                                    .arg(i)
                                    .arg(input[i], 0, 'g', 8)
                                    .arg(expected[i], 0, 'g', 8)));
        }
    }

    // The pole is visible in the second output of a constant input: a step x gives
    // h1 = α·x and e1 = h1 − 0.92·x, so y1 = tanh(1.55·x·(α − 0.644)).
    void highPassPoleFollowsRate_data() {
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<double>("alpha");
        QTest::newRow("48 kHz") << 48000.0 << 0.97416;
        QTest::newRow("16 kHz") << 16000.0 << 0.92447;
        QTest::newRow("8 kHz") << 8000.0 << 0.85464;
        // Rates under 8 kHz share its pole, which also keeps a rate of 0 out of a division.
        QTest::newRow("below 8 kHz counts as 8 kHz") << 4000.0 << 0.85464;
        QTest::newRow("zero rate counts as 8 kHz") << 0.0 << 0.85464;
    }

    void highPassPoleFollowsRate() {
        QFETCH(double, sampleRate);
        QFETCH(double, alpha);
        Samples block{0.5f, 0.5f};
        applyIntercomVoiceFilter(block, sampleRate);
        // The first output of a step does not depend on α, so the second is compared. At 8 kHz it
        // is tanh(0.775·0.21064), about 0.162.
        const double expected = std::tanh(1.55 * 0.5 * (alpha - 0.644));
        QVERIFY2(std::abs(block[1] - expected) < 5e-5,
                 qPrintable(QStringLiteral("%1 != %2").arg(block[1]).arg(expected)));
    }

    void loudInputIsSoftLimited() {
        Samples block{40.0f, -40.0f, 1000.0f, -1000.0f, 3.0f, 0.0f};
        applyIntercomVoiceFilter(block, 48000.0);
        for (float y : block) {
            QVERIFY(std::isfinite(y));
            // The bound includes 1 because tanh of a large value rounds to exactly 1 in single
            // precision.
            QVERIFY(std::abs(y) <= 1.0f);
        }
        QVERIFY(block[0] > 0.99f);
        QVERIFY(block[1] < -0.99f);
    }

    // No state survives a call: the second block starts again from silence.
    void blocksAreFilteredIndependently() {
        Samples whole{0.5f, 0.5f, 0.5f, 0.5f};
        Samples first{0.5f, 0.5f};
        Samples second{0.5f, 0.5f};
        applyIntercomVoiceFilter(whole, 48000.0);
        applyIntercomVoiceFilter(first, 48000.0);
        applyIntercomVoiceFilter(second, 48000.0);
        QCOMPARE(first[0], whole[0]);
        QCOMPARE(first[1], whole[1]);
        QCOMPARE(second[0], whole[0]);
        // Carried-on filtering would give about 0.244 here and a fresh start gives 0.650, so the
        // 0.1 margin clearly separates the two.
        QVERIFY(std::abs(second[0] - whole[2]) > 0.1f);
    }
};

QTEST_GUILESS_MAIN(TestIntercomVoiceFilter)
#include "tst_intercom_voice_filter.moc"
