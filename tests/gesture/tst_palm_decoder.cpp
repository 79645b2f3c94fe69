#include <QTest>
#include <cmath>
#include <numbers>
#include <vector>

#include "gesture/backends/hand_region.h"
#include "gesture/backends/palm_decoder.h"

namespace {

// Raw outputs of a detector of 192 pixels with a 4 × 4 grid of 2 anchors per cell, then a
// 2 × 2 grid of 3: 32 + 12 = 44 rows of 18 values, every score far below any threshold.
struct RawOutputs {
    static constexpr int kValues = 18;
    std::vector<float> boxes = std::vector<float>(44 * kValues, 0.0f);
    std::vector<float> scores = std::vector<float>(44, -20.0f);

    // A palm in `row`: its centre, size and key points as offsets from the row's anchor.
    void set(int row, float logit, QPointF centre, float size, QPointF wrist, QPointF middle) {
        scores[size_t(row)] = logit;
        float* v = boxes.data() + row * kValues;
        v[0] = float(centre.x());
        v[1] = float(centre.y());
        v[2] = size;
        v[3] = size;
        v[4] = float(wrist.x());
        v[5] = float(wrist.y());
        v[8] = float(middle.x());
        v[9] = float(middle.y());
    }
};

PalmDecoder decoder() {
    return PalmDecoder(192, {{4, 4, 2}, {2, 2, 3}}, RawOutputs::kValues);
}

}  // namespace

// The palm detector's outputs read back into palms (anchors laid out grid after grid, row
// by row, anchor after anchor in a cell), and the square the landmark model then looks in.
class TestPalmDecoder : public QObject {
    Q_OBJECT

private slots:
    void anchorsFollowTheGrids_data();
    void anchorsFollowTheGrids();
    void strongestPalmAboveTheThreshold();
    void overlappingPalmsAreAveraged();
    void unusableLayoutsAreRefused_data();
    void unusableLayoutsAreRefused();
    void squareAroundAPalmStandsTheHandUpright_data();
    void squareAroundAPalmStandsTheHandUpright();
    void squareFollowsTheJoints();
};

void TestPalmDecoder::anchorsFollowTheGrids_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QPointF>("anchor");
    // Cells of 48 pixels in the first grid, of 96 in the second.
    QTest::newRow("first cell, first anchor") << 0 << QPointF(24, 24);
    QTest::newRow("first cell, second anchor") << 1 << QPointF(24, 24);
    QTest::newRow("second cell of the first row") << 2 << QPointF(72, 24);
    QTest::newRow("first cell of the second row") << 8 << QPointF(24, 72);
    QTest::newRow("last cell of the first grid") << 31 << QPointF(168, 168);
    QTest::newRow("first cell of the second grid") << 32 << QPointF(48, 48);
    QTest::newRow("its third anchor") << 34 << QPointF(48, 48);
    QTest::newRow("last cell of the second grid") << 43 << QPointF(144, 144);
}

void TestPalmDecoder::anchorsFollowTheGrids() {
    QFETCH(int, row);
    QFETCH(QPointF, anchor);
    const PalmDecoder palms = decoder();
    QVERIFY(palms.isValid());
    QCOMPARE(palms.rowCount(), 44);
    RawOutputs raw;
    raw.set(row, 3.0f, QPointF(2, -4), 40, QPointF(0, 10), QPointF(0, -10));
    const auto palm = palms.strongest(raw.boxes.data(), raw.scores.data(), 0.5f);
    QVERIFY(palm);
    QCOMPARE(palm->center, anchor + QPointF(2, -4));
    QCOMPARE(palm->wrist, anchor + QPointF(0, 10));
    QCOMPARE(palm->middleBase, anchor + QPointF(0, -10));
    QCOMPARE(palm->width, 40.0);
    QVERIFY(std::abs(palm->score - 1.0f / (1.0f + std::exp(-3.0f))) < 1e-6f);
}

void TestPalmDecoder::strongestPalmAboveTheThreshold() {
    const PalmDecoder palms = decoder();
    RawOutputs raw;
    QVERIFY(!palms.strongest(raw.boxes.data(), raw.scores.data(), 0.5f));
    // A logit of 0 is a score of exactly 0.5: not above the threshold.
    raw.set(5, 0.0f, {}, 40, {}, {});
    QVERIFY(!palms.strongest(raw.boxes.data(), raw.scores.data(), 0.5f));
    raw.set(40, 1.0f, {}, 30, {}, {});
    raw.set(3, 2.0f, {}, 20, {}, {});
    const auto palm = palms.strongest(raw.boxes.data(), raw.scores.data(), 0.5f);
    QVERIFY(palm);
    QCOMPARE(palm->width, 20.0);
    // A score that is not a number is passed over.
    raw.scores[3] = std::nanf("");
    QCOMPARE(palms.strongest(raw.boxes.data(), raw.scores.data(), 0.5f)->width, 30.0);
}

void TestPalmDecoder::overlappingPalmsAreAveraged() {
    const PalmDecoder palms = decoder();
    RawOutputs raw;
    // Two anchors of one cell see the same palm, a little apart, with the same score; a
    // third far away is not mixed in.
    raw.set(0, 2.0f, QPointF(0, 0), 40, {}, {});
    raw.set(1, 2.0f, QPointF(4, 0), 40, {}, {});
    raw.set(31, 1.0f, QPointF(0, 0), 40, {}, {});
    const auto palm = palms.strongest(raw.boxes.data(), raw.scores.data(), 0.5f);
    QVERIFY(palm);
    QCOMPARE(palm->center, QPointF(26, 24));
}

void TestPalmDecoder::unusableLayoutsAreRefused_data() {
    QTest::addColumn<int>("values");
    QTest::addColumn<int>("rows");
    QTest::newRow("too few values for the key points") << 8 << 4;
    QTest::newRow("odd number of values") << 17 << 4;
    QTest::newRow("empty grid") << 18 << 0;
    QTest::newRow("grid finer than the input") << 18 << 400;
}

void TestPalmDecoder::unusableLayoutsAreRefused() {
    QFETCH(int, values);
    QFETCH(int, rows);
    QVERIFY(!PalmDecoder(192, {{rows, rows, 2}}, values).isValid());
}

void TestPalmDecoder::squareAroundAPalmStandsTheHandUpright_data() {
    QTest::addColumn<QPointF>("towardsFingers");
    QTest::addColumn<double>("angle");
    QTest::newRow("fingers up") << QPointF(0, -1) << 0.0;
    QTest::newRow("fingers right") << QPointF(1, 0) << std::numbers::pi / 2;
    QTest::newRow("fingers left") << QPointF(-1, 0) << -std::numbers::pi / 2;
    QTest::newRow("fingers up and right")
        << QPointF(std::sqrt(0.5), -std::sqrt(0.5)) << std::numbers::pi / 4;
}

void TestPalmDecoder::squareAroundAPalmStandsTheHandUpright() {
    QFETCH(QPointF, towardsFingers);
    QFETCH(double, angle);
    const QPointF centre(300, 200);
    const HandRegion region = HandRegion::aroundPalm(centre, 50, 40, centre - towardsFingers * 20,
                                                     centre + towardsFingers * 20);
    QVERIFY2(std::abs(region.angle - angle) < 1e-9, qPrintable(QString::number(region.angle)));
    // The square of the palm's longer side, 2.6 times over, reaching half the palm's height
    // further towards the fingers.
    QCOMPARE(region.side, 130.0);
    const QPointF shift = region.center - centre;
    QVERIFY(std::abs(shift.x() - towardsFingers.x() * 20) < 1e-9);
    QVERIFY(std::abs(shift.y() - towardsFingers.y() * 20) < 1e-9);
    // The square's upper edge lies towards the fingers.
    const std::array<QPointF, 4> corners = region.corners();
    const QPointF upperMiddle = (corners[0] + corners[1]) / 2;
    const QPointF expected = region.center + towardsFingers * 65;
    QVERIFY(std::abs(upperMiddle.x() - expected.x()) < 1e-9);
    QVERIFY(std::abs(upperMiddle.y() - expected.y()) < 1e-9);
}

void TestPalmDecoder::squareFollowsTheJoints() {
    // An upright hand: the wrist at the bottom, the palm's joints 60 wide and 80 high.
    std::array<QPointF, 21> joints;
    joints.fill(QPointF(200, 140));
    joints[0] = QPointF(200, 220);
    for (int j : {1, 2, 3})
        joints[size_t(j)] = QPointF(170, 200);
    for (int j : {5, 6, 9, 10, 13, 14})
        joints[size_t(j)] = QPointF(200, 140);
    for (int j : {17, 18})
        joints[size_t(j)] = QPointF(230, 150);
    // The fingertips do not move the square.
    joints[8] = QPointF(100, 20);
    const HandRegion region = HandRegion::aroundHand(joints);
    QVERIFY(std::abs(region.angle) < 1e-9);
    QVERIFY(std::abs(region.side - 160) < 1e-9);
    QVERIFY(std::abs(region.center.x() - 200) < 1e-9);
    QVERIFY(std::abs(region.center.y() - (180 - 8)) < 1e-9);
}

QTEST_MAIN(TestPalmDecoder)
#include "tst_palm_decoder.moc"
