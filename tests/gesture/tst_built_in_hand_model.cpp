#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTest>
#include <cmath>

#include "gesture/backends/onnx_hand_pose_detector.h"
#include "gesture/hand_features.h"
#include "platform/app_paths.h"
#include "platform/camera_backend.h"

namespace {

// What the joints found on a picture must show.
enum class Shape { openPalm, noBuiltInGesture, thumbTipHighest, thumbTipMeetsIndexTip };

const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// A 640 × 480 camera frame: light grey, with `text` drawn large in its middle.
BgraImage frameShowing(const QString& text) {
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(200, 200, 200));
    if (!text.isEmpty()) {
        QPainter painter(&picture);
        QFont font(kEmojiFamily);
        font.setPixelSize(380);
        painter.setFont(font);
        painter.drawText(picture.rect(), Qt::AlignCenter, text);
    }
    BgraImage image;
    image.width = picture.width();
    image.height = picture.height();
    image.stride = int(picture.bytesPerLine());
    image.bytes =
        QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    return image;
}

}  // namespace

Q_DECLARE_METATYPE(Shape)

// The hand-landmark model the build converts from the npm package, run by the real
// detector on pictures of hands (the colour emoji font's): it loads from the resources, finds
// every joint of a drawn hand in the order the gesture features expect, and the built-in
// gestures read from them.
class TestBuiltInHandModel : public QObject {
    Q_OBJECT

    OnnxHandPoseDetector* m_detector = nullptr;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void operatorModelComesFirst();
    void findsTheHandAndItsGesture_data();
    void findsTheHandAndItsGesture();
    void emptyPictureHasNoHand();
};

void TestBuiltInHandModel::initTestCase() {
    const QString folder = QStringLiteral(MURMELOT_BUILT_IN_HAND_MODEL_DIR);
    if (folder.isEmpty())
        QSKIP("no built-in hand model: scripts/install-deps.sh could not fetch it");
    QVERIFY2(QFontDatabase::families().contains(kEmojiFamily),
             "the colour emoji font is missing (scripts/install-deps.sh)");
    AppPaths::setResourceRootOverride(
        QFileInfo(folder + QStringLiteral("/../..")).absoluteFilePath());
    QCOMPARE(QFileInfo(OnnxHandPoseDetector::builtInFolder()).canonicalFilePath(),
             QFileInfo(folder).canonicalFilePath());
    m_detector = new OnnxHandPoseDetector(OnnxHandPoseDetector::builtInFolder());
    QVERIFY(m_detector->load());
}

void TestBuiltInHandModel::cleanupTestCase() {
    delete m_detector;
    AppPaths::setResourceRootOverride({});
}

void TestBuiltInHandModel::operatorModelComesFirst() {
    QStandardPaths::setTestModeEnabled(true);
    QDir(OnnxHandPoseDetector::operatorFolder()).removeRecursively();
    QCOMPARE(OnnxHandPoseDetector::defaultFolder(), OnnxHandPoseDetector::builtInFolder());
    QVERIFY(QDir().mkpath(OnnxHandPoseDetector::operatorFolder()));
    QFile own(OnnxHandPoseDetector::operatorFolder() + QStringLiteral("/hand_landmark.onnx"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("model");
    own.close();
    QCOMPARE(OnnxHandPoseDetector::defaultFolder(), OnnxHandPoseDetector::operatorFolder());
    QDir(OnnxHandPoseDetector::operatorFolder()).removeRecursively();
}

void TestBuiltInHandModel::findsTheHandAndItsGesture_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<Shape>("shape");
    QTest::newRow("hand with fingers splayed") << QStringLiteral("🖐") << Shape::openPalm;
    QTest::newRow("raised hand") << QStringLiteral("✋") << Shape::openPalm;
    QTest::newRow("victory hand") << QStringLiteral("✌") << Shape::noBuiltInGesture;
    // The font draws these two side-on, with the fingers curled across the palm, which the
    // built-in rules (made for an upright hand) do not read; where the joints lie still
    // shows the order.
    QTest::newRow("thumbs up") << QStringLiteral("👍") << Shape::thumbTipHighest;
    QTest::newRow("OK hand") << QStringLiteral("👌") << Shape::thumbTipMeetsIndexTip;
}

void TestBuiltInHandModel::findsTheHandAndItsGesture() {
    QFETCH(QString, picture);
    QFETCH(Shape, shape);
    const HandPoseResult result = m_detector->detect(frameShowing(picture));
    QCOMPARE(result.outcome, HandPoseResult::Outcome::hand);
    for (const HandPoint& point : result.hand.points) {
        QVERIFY(point.found);
        QVERIFY2(point.confidence > 0.5f, qPrintable(QString::number(point.confidence)));
        QVERIFY(point.x > 0 && point.x < 1 && point.y > 0 && point.y < 1);
    }
    const HandObservation& hand = result.hand;
    const auto distance = [&hand](HandJoint a, HandJoint b) {
        return std::hypot(hand[a].x - hand[b].x, hand[a].y - hand[b].y);
    };
    switch (shape) {
        case Shape::openPalm:
            QCOMPARE(HandFeatures::classify(hand), std::optional(GestureKind::openPalm));
            break;
        case Shape::noBuiltInGesture:
            QCOMPARE(HandFeatures::classify(hand), std::optional<GestureKind>());
            break;
        case Shape::thumbTipHighest:
            for (const HandPoint& point : hand.points)
                QVERIFY(point.y <= hand[HandJoint::thumbTip].y);
            break;
        case Shape::thumbTipMeetsIndexTip:
            for (HandJoint tip : {HandJoint::middleTip, HandJoint::ringTip, HandJoint::littleTip})
                QVERIFY(distance(HandJoint::thumbTip, HandJoint::indexTip) <
                        distance(HandJoint::thumbTip, tip));
            break;
    }
}

void TestBuiltInHandModel::emptyPictureHasNoHand() {
    QCOMPARE(m_detector->detect(frameShowing({})).outcome, HandPoseResult::Outcome::noHand);
}

QTEST_MAIN(TestBuiltInHandModel)
#include "tst_built_in_hand_model.moc"
