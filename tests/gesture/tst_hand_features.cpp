#include <QTest>
#include <cmath>
#include <limits>

#include "gesture/hand_features.h"
#include "scripted_hand_pose_detector.h"

Q_DECLARE_METATYPE(HandObservation)
Q_DECLARE_METATYPE(std::optional<GestureKind>)

class TestHandFeatures : public QObject {
    Q_OBJECT

private slots:
    void classifiesBuiltInGestures_data();
    void classifiesBuiltInGestures();
    void featuresNeedEveryJointConfident_data();
    void featuresNeedEveryJointConfident();
    void featuresAreScaledRelativeToTheWrist();
    void templateMatchingTakesTheNearestWithinTheThreshold();
    void storedTemplateMatchesTheHandTurnedALittle_data();
    void storedTemplateMatchesTheHandTurnedALittle();
    void meanSkipsSamplesOfAnotherLength();
};

void TestHandFeatures::classifiesBuiltInGestures_data() {
    QTest::addColumn<HandObservation>("hand");
    QTest::addColumn<std::optional<GestureKind>>("expected");

    QTest::newRow("open palm") << TestHands::openPalm()
                               << std::optional<GestureKind>(GestureKind::openPalm);
    QTest::newRow("thumbs up") << TestHands::thumbsUp()
                               << std::optional<GestureKind>(GestureKind::thumbsUp);
    QTest::newRow("ok") << TestHands::okSign() << std::optional<GestureKind>(GestureKind::ok);
    QTest::newRow("fist") << TestHands::fist() << std::optional<GestureKind>();

    // The thumb-index distance must be below 0.06: exactly 0.06 is not an OK sign.
    HandObservation apart = TestHands::okSign();
    apart[HandJoint::thumbTip] = {apart[HandJoint::indexTip].x + 0.06, apart[HandJoint::indexTip].y,
                                  0.9f, true};
    QTest::newRow("thumb 0.06 from index") << apart << std::optional<GestureKind>();

    // Four fingers extended, the thumb away from the index and not raised.
    HandObservation flat = TestHands::openPalm();
    flat[HandJoint::thumbTip].y = flat[HandJoint::thumbIP].y;
    QTest::newRow("thumb not raised") << flat << std::optional<GestureKind>();

    // Thumb raised, index extended, little folded: neither palm nor thumbs up.
    HandObservation noLittle = TestHands::openPalm();
    noLittle[HandJoint::littleTip].y = noLittle[HandJoint::littlePIP].y;
    QTest::newRow("little folded") << noLittle << std::optional<GestureKind>();

    // Thumbs up with one other finger up is nothing.
    HandObservation thumbAndMiddle = TestHands::thumbsUp();
    thumbAndMiddle[HandJoint::middleTip].y = thumbAndMiddle[HandJoint::middlePIP].y + 0.1;
    QTest::newRow("thumbs up with middle") << thumbAndMiddle << std::optional<GestureKind>();

    // A finger counts as extended when its tip is above its middle joint by more than its
    // margin: 0.03 for the thumb, index and middle finger, 0.02 for the ring and little finger.
    const struct {
        const char* finger;
        HandJoint tip;
        HandJoint pip;
        double margin;
    } margins[] = {{"thumb", HandJoint::thumbTip, HandJoint::thumbIP, 0.03},
                   {"index", HandJoint::indexTip, HandJoint::indexPIP, 0.03},
                   {"middle", HandJoint::middleTip, HandJoint::middlePIP, 0.03},
                   {"ring", HandJoint::ringTip, HandJoint::ringPIP, 0.02},
                   {"little", HandJoint::littleTip, HandJoint::littlePIP, 0.02}};
    for (const auto& m : margins) {
        HandObservation over = TestHands::openPalm();
        over[m.tip].y = over[m.pip].y + m.margin + 0.005;
        QTest::addRow("%s just beyond its margin", m.finger)
            << over << std::optional<GestureKind>(GestureKind::openPalm);
        HandObservation under = TestHands::openPalm();
        under[m.tip].y = under[m.pip].y + m.margin - 0.005;
        QTest::addRow("%s just within its margin", m.finger)
            << under << std::optional<GestureKind>();
    }

    // A palm turned on its side: the fingers lie level, stretched out from the wrist, the
    // thumb points up. By the heights alone it looks like a thumbs-up.
    HandObservation sideways = TestHands::openPalm();
    for (HandPoint& point : sideways.points) {
        const double x = point.x - 0.5;
        const double y = point.y - 0.3;
        point.x = 0.5 + y;
        point.y = 0.3 - x;
    }
    sideways[HandJoint::thumbTip] = {sideways[HandJoint::thumbIP].x,
                                     sideways[HandJoint::thumbIP].y + 0.08, 0.9f, true};
    QTest::newRow("palm on its side") << sideways << std::optional<GestureKind>();

    // Fingertips above their middle joints but folded back towards the wrist (a fist held
    // high): not an open palm.
    HandObservation folded = TestHands::openPalm();
    folded[HandJoint::wrist].y = 0.9;
    QTest::newRow("fingers folded towards the wrist") << folded << std::optional<GestureKind>();

    // A thumbs-up seen from the side: the fingers lie level, stacked one above the other,
    // curled back towards the palm so that each tip sits a little above its middle joint;
    // the thumb stands above them all.
    HandObservation sideOn = TestHands::thumbsUp();
    sideOn[HandJoint::wrist] = {0.40, 0.30, 0.9f, true};
    const struct {
        HandJoint tip, dip, pip, mcp;
        double height;
    } stacked[] = {
        {HandJoint::indexTip, HandJoint::indexDIP, HandJoint::indexPIP, HandJoint::indexMCP, 0.55},
        {HandJoint::middleTip, HandJoint::middleDIP, HandJoint::middlePIP, HandJoint::middleMCP,
         0.50},
        {HandJoint::ringTip, HandJoint::ringDIP, HandJoint::ringPIP, HandJoint::ringMCP, 0.45},
        {HandJoint::littleTip, HandJoint::littleDIP, HandJoint::littlePIP, HandJoint::littleMCP,
         0.40}};
    for (const auto& f : stacked) {
        sideOn[f.mcp] = {0.50, f.height, 0.9f, true};
        sideOn[f.pip] = {0.58, f.height, 0.9f, true};
        sideOn[f.dip] = {0.57, f.height + 0.02, 0.9f, true};
        sideOn[f.tip] = {0.49, f.height + 0.035, 0.9f, true};
    }
    sideOn[HandJoint::thumbIP] = {0.50, 0.62, 0.9f, true};
    sideOn[HandJoint::thumbTip] = {0.50, 0.72, 0.9f, true};
    QTest::newRow("thumbs up from the side, tips curled a little up")
        << sideOn << std::optional<GestureKind>(GestureKind::thumbsUp);
    // The same fist with the thumb barely raised, below the curled tips: the heights hold.
    HandObservation thumbLow = sideOn;
    thumbLow[HandJoint::thumbIP] = {0.40, 0.50, 0.9f, true};
    thumbLow[HandJoint::thumbTip] = {0.40, 0.54, 0.9f, true};
    QTest::newRow("fist from the side, thumb below the tips")
        << thumbLow << std::optional<GestureKind>();
    // One finger stretched out from the fist: not a thumbs-up, however high its tip.
    HandObservation pointing = sideOn;
    pointing[HandJoint::littleTip] = {0.66, 0.44, 0.9f, true};
    QTest::newRow("fist from the side, little finger stretched")
        << pointing << std::optional<GestureKind>();

    HandObservation unsure = TestHands::openPalm();
    unsure[HandJoint::ringPIP].confidence = 0.25f;
    QTest::newRow("confidence exactly 0.25") << unsure << std::optional<GestureKind>();

    HandObservation justSure = TestHands::openPalm();
    justSure[HandJoint::ringPIP].confidence = 0.26f;
    QTest::newRow("confidence 0.26")
        << justSure << std::optional<GestureKind>(GestureKind::openPalm);

    HandObservation lost = TestHands::openPalm();
    lost[HandJoint::indexTip].found = false;
    QTest::newRow("index tip not found") << lost << std::optional<GestureKind>();

    HandObservation nan = TestHands::openPalm();
    nan[HandJoint::middleTip].y = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("non-finite joint") << nan << std::optional<GestureKind>();
}

void TestHandFeatures::classifiesBuiltInGestures() {
    QFETCH(HandObservation, hand);
    QFETCH(std::optional<GestureKind>, expected);
    QCOMPARE(HandFeatures::classify(hand), expected);
}

void TestHandFeatures::featuresNeedEveryJointConfident_data() {
    QTest::addColumn<HandObservation>("hand");
    QTest::addColumn<bool>("hasFeatures");

    QTest::newRow("confident hand") << TestHands::openPalm() << true;
    HandObservation low = TestHands::openPalm();
    low[HandJoint::littleMCP].confidence = 0.2f;
    QTest::newRow("one joint at exactly 0.2") << low << false;
    HandObservation missing = TestHands::openPalm();
    missing[HandJoint::thumbCMC].found = false;
    QTest::newRow("one joint missing") << missing << false;
    HandObservation infinite = TestHands::openPalm();
    infinite[HandJoint::wrist].x = std::numeric_limits<double>::infinity();
    QTest::newRow("non-finite wrist") << infinite << false;
    HandObservation point;
    for (HandPoint& p : point.points)
        p = {0.5, 0.5, 0.9f, true};
    QTest::newRow("no extent") << point << false;
}

void TestHandFeatures::featuresNeedEveryJointConfident() {
    QFETCH(HandObservation, hand);
    QFETCH(bool, hasFeatures);
    QCOMPARE(HandFeatures::features(hand).has_value(), hasFeatures);
}

void TestHandFeatures::featuresAreScaledRelativeToTheWrist() {
    const HandObservation hand = TestHands::openPalm();
    const std::optional<HandFeatures::Vector> features = HandFeatures::features(hand);
    QVERIFY(features);
    QCOMPARE(int(features->size()), HandFeatures::kFeatureCount);
    QCOMPARE((*features)[0], 0.0f);
    QCOMPARE((*features)[1], 0.0f);
    // The farthest joint lies at distance 1; every joint is at most that far.
    float largest = 0;
    for (int j = 0; j < 21; ++j)
        largest = std::max(largest, std::hypot((*features)[2 * j], (*features)[2 * j + 1]));
    QVERIFY(std::abs(largest - 1.0f) < 1e-6f);
    // The index tip lies left of and above the wrist, in joint order, x before y.
    QVERIFY((*features)[2 * int(HandJoint::indexTip)] < 0);
    QVERIFY((*features)[2 * int(HandJoint::indexTip) + 1] > 0);
}

void TestHandFeatures::templateMatchingTakesTheNearestWithinTheThreshold() {
    const HandFeatures::Vector zero(42, 0.0f);
    auto at = [](float distance) {
        HandFeatures::Vector v(42, 0.0f);
        v[5] = distance;
        return std::optional<HandFeatures::Vector>(v);
    };
    // Exactly 0.26 matches, a little more does not.
    QCOMPARE(HandFeatures::nearestTemplate(zero, {at(0.26f)}), std::optional<qsizetype>(0));
    QCOMPARE(HandFeatures::nearestTemplate(zero, {at(0.2601f)}), std::optional<qsizetype>());
    // On a tie the earlier one wins; a strictly nearer later one replaces it.
    QCOMPARE(HandFeatures::nearestTemplate(zero, {at(0.1f), at(0.1f)}),
             std::optional<qsizetype>(0));
    QCOMPARE(HandFeatures::nearestTemplate(zero, {at(0.1f), at(0.05f)}),
             std::optional<qsizetype>(1));
    // Templates without a mean or of another length are skipped.
    QCOMPARE(HandFeatures::nearestTemplate(
                 zero, {std::nullopt, HandFeatures::Vector(10, 0.0f), at(0.2f)}),
             std::optional<qsizetype>(2));
}

namespace {

// `hand` turned `degrees` about its wrist.
HandObservation turned(HandObservation hand, double degrees) {
    const double angle = degrees * M_PI / 180.0;
    const HandPoint wrist = hand[HandJoint::wrist];
    for (HandPoint& point : hand.points) {
        const double x = point.x - wrist.x;
        const double y = point.y - wrist.y;
        point.x = wrist.x + x * std::cos(angle) - y * std::sin(angle);
        point.y = wrist.y + x * std::sin(angle) + y * std::cos(angle);
    }
    return hand;
}

}  // namespace

void TestHandFeatures::storedTemplateMatchesTheHandTurnedALittle_data() {
    QTest::addColumn<HandObservation>("recorded");
    QTest::addColumn<HandObservation>("shown");
    QTest::addColumn<bool>("matches");
    // The same shape against its upright template: a hand held askew is the same gesture,
    // one pointing sideways or down is another ("point up" is not "point sideways").
    const struct {
        const char* name;
        HandObservation hand;
    } shapes[] = {{"open palm", TestHands::openPalm()}, {"thumbs up", TestHands::thumbsUp()}};
    for (const auto& shape : shapes) {
        for (const double degrees : {0.0, 20.0, -20.0, 45.0, 90.0, -90.0, 180.0})
            QTest::addRow("%s turned %g°", shape.name, degrees)
                << shape.hand << turned(shape.hand, degrees) << (std::abs(degrees) <= 20);
    }
    // Recorded turned and shown upright: the template is the feature vectors as stored.
    const HandObservation palm = TestHands::openPalm();
    QTest::newRow("recorded turned 25°, shown upright") << turned(palm, 25) << palm << true;
    QTest::newRow("recorded turned 40°, shown upright") << turned(palm, 40) << palm << false;
    // Recorded pointing sideways or down, shown a little either side of it: one of these
    // directions lies where the angle wraps from +180° to -180°, so the hand's jitter crosses
    // it; the turn between them is still small.
    for (const double recordedAt : {90.0, -90.0, 180.0}) {
        for (const double jitter : {-10.0, 10.0})
            QTest::addRow("recorded turned %g°, shown %+g° from it", recordedAt, jitter)
                << turned(palm, recordedAt) << turned(palm, recordedAt + jitter) << true;
        QTest::addRow("recorded turned %g°, shown 40° from it", recordedAt)
            << turned(palm, recordedAt) << turned(palm, recordedAt + 40) << false;
    }
    for (const double degrees : {0.0, 20.0, -45.0})
        QTest::addRow("fist turned %g°", degrees)
            << palm << turned(TestHands::fist(), degrees) << false;
    QTest::newRow("thumbs up turned 20°") << palm << turned(TestHands::thumbsUp(), 20) << false;
}

void TestHandFeatures::storedTemplateMatchesTheHandTurnedALittle() {
    QFETCH(HandObservation, recorded);
    QFETCH(HandObservation, shown);
    QFETCH(bool, matches);
    const std::optional<HandFeatures::Vector> stored = HandFeatures::features(recorded);
    const std::optional<HandFeatures::Vector> features = HandFeatures::features(shown);
    QVERIFY(stored && features);
    QCOMPARE(
        HandFeatures::nearestTemplate(*features, {HandFeatures::meanSample({*stored})}).has_value(),
        matches);
}

void TestHandFeatures::meanSkipsSamplesOfAnotherLength() {
    QCOMPARE(HandFeatures::meanSample({}), std::optional<HandFeatures::Vector>());
    const std::optional<HandFeatures::Vector> mean =
        HandFeatures::meanSample({{1.0f, 2.0f}, {9.0f, 9.0f, 9.0f}, {3.0f, 6.0f}});
    QCOMPARE(mean, std::optional<HandFeatures::Vector>(HandFeatures::Vector{2.0f, 4.0f}));
}

QTEST_GUILESS_MAIN(TestHandFeatures)
#include "tst_hand_features.moc"
