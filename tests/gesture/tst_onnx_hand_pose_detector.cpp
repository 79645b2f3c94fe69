/*
 * Checks how a hand pose detector loaded from a folder behaves from load to result: joints mapped
 * from the model's square back to the whole frame, a frame without a hand told apart from a
 * failure, and a folder with an unusable model or config refused. Each test builds its own
 * detector and calls load before detect, so no state passes between tests. The _data slots supply
 * the rows that the slots of the same name fetch by column name.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "fake_camera_backend.h"
#include "gesture/backends/onnx_hand_pose_detector.h"
#include "gesture/hand_features.h"
#include "platform/console.h"

Q_DECLARE_METATYPE(HandPoseResult::Outcome)

// The OpenCV detector on the fixture model: a fixed open palm whose presence is the
// picture's brightness.
class TestOnnxHandPoseDetector : public QObject {
    Q_OBJECT

    static QString fixtureFolder() { return QStringLiteral(MURMELOT_HAND_POSE_FIXTURE_DIR); }

private slots:
    void placesJointsInFrameCoordinates_data();
    void placesJointsInFrameCoordinates();
    void darkFrameHasNoHand();
    void unusableModelIsNotFound_data();
    void unusableModelIsNotFound();
};

void TestOnnxHandPoseDetector::placesJointsInFrameCoordinates_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("level");
    // The model sees the centred square: 80 columns cut off each side of a landscape frame,
    // 80 rows off top and bottom of a portrait one.
    QTest::newRow("landscape, white") << 640 << 480 << 255;
    // Level 204 should come back as a confidence of 204 / 255 = 0.8, which a fixed confidence of 1
    // would fail.
    QTest::newRow("portrait, light grey") << 480 << 640 << 204;
}

void TestOnnxHandPoseDetector::placesJointsInFrameCoordinates() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, level);
    OnnxHandPoseDetector detector(fixtureFolder());
    QVERIFY(detector.load());
    const HandPoseResult result = detector.detect(makeGreyImage(width, height, quint8(level)));
    QCOMPARE(result.outcome, HandPoseResult::Outcome::hand);

    // Where the fixture puts them in its own square, y upwards.
    const struct {
        HandJoint joint;
        double x, y;
    } expected[] = {{HandJoint::wrist, 0.50, 0.30},    {HandJoint::thumbTip, 0.30, 0.52},
                    {HandJoint::thumbCMC, 0.42, 0.34}, {HandJoint::indexTip, 0.44, 0.64},
                    {HandJoint::indexMCP, 0.44, 0.45}, {HandJoint::littleDIP, 0.62, 0.58}};
    const int side = std::min(width, height);
    for (const auto& e : expected) {
        const HandPoint& point = result.hand[e.joint];
        QVERIFY(point.found);
        // Undoes the crop: square to pixels, then pixels to a fraction of the frame. At 640 × 480
        // the thumb tip's 0.30 becomes (80 + 144) / 640 = 0.35.
        const double x = ((width - side) / 2 + e.x * side) / width;
        // Pixel rows count downwards while joints count upwards, hence the two flips. At 480 × 640
        // the thumb tip's 0.52 becomes 1 - (80 + 0.48 * 480) / 640 = 0.515.
        const double y = 1.0 - ((height - side) / 2 + (1.0 - e.y) * side) / height;
        QVERIFY2(std::abs(point.x - x) < 1e-4, qPrintable(QString::number(point.x)));
        QVERIFY2(std::abs(point.y - y) < 1e-4, qPrintable(QString::number(point.y)));
        QVERIFY(std::abs(point.confidence - level / 255.0f) < 1e-3f);
    }
    QCOMPARE(HandFeatures::classify(result.hand), std::optional(GestureKind::openPalm));
}

void TestOnnxHandPoseDetector::darkFrameHasNoHand() {
    OnnxHandPoseDetector detector(fixtureFolder());
    QVERIFY(detector.load());
    QCOMPARE(detector.detect(makeGreyImage(640, 480, 0)).outcome, HandPoseResult::Outcome::noHand);
    // An image without pixels is a failure, not a frame without a hand, even though the model is
    // loaded.
    QCOMPARE(detector.detect(BgraImage{}).outcome, HandPoseResult::Outcome::failed);
}

void TestOnnxHandPoseDetector::unusableModelIsNotFound_data() {
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QByteArray>("config");
    // An empty value means the file is not written at all, so this folder stays empty.
    QTest::newRow("missing") << QByteArray() << QByteArray();
    QTest::newRow("garbage") << QByteArray("not a model at all") << QByteArray();
    QTest::newRow("outputs named wrongly")
        << QByteArray("fixture") << QByteArray(R"({"landmarksOutput": "presence"})");
    QTest::newRow("input size out of range")
        << QByteArray("fixture") << QByteArray(R"({"inputSize": 100000})");
}

void TestOnnxHandPoseDetector::unusableModelIsNotFound() {
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, config);
    QTemporaryDir folder;
    // The word "fixture" stands for the working model, so in those rows only the config can make
    // load fail.
    if (model == "fixture") {
        QVERIFY(QFile::copy(fixtureFolder() + "/hand_landmark.onnx",
                            folder.filePath("hand_landmark.onnx")));
    } else if (!model.isEmpty()) {
        // The file's scope ends before the detector is built, which closes it and flushes the
        // bytes to disk.
        QFile file(folder.filePath("hand_landmark.onnx"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(model);
    }
    if (!config.isEmpty()) {
        QFile file(folder.filePath("hand-pose.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    // Has to exist before the first load, or the message counted below would be missed.
    ConsoleCapture console;
    OnnxHandPoseDetector detector(folder.path());
    QVERIFY(!detector.load());
    QVERIFY(!detector.load());  // tried once, answered the same
    // One line names the folder the model belongs in.
    QCOMPARE(console.count(QStringLiteral("未找到手势模型")), 1);
    QVERIFY(
        console.lines().filter(QStringLiteral("未找到手势模型")).first().contains(folder.path()));
    // A white frame gives a hand with the working fixture, so the failed outcome here comes from
    // the refused model and not from the picture.
    QCOMPARE(detector.detect(makeGreyImage(640, 480, 255)).outcome,
             HandPoseResult::Outcome::failed);
}

QTEST_GUILESS_MAIN(TestOnnxHandPoseDetector)
#include "tst_onnx_hand_pose_detector.moc"
