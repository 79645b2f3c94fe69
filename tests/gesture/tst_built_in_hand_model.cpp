#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "built_in_hand_model.h"
#include "gesture/backends/onnx_hand_pose_detector.h"
#include "gesture/backends/xnnpack_network.h"
#include "gesture/gesture_frame_worker.h"
#include "gesture/hand_features.h"
#include "platform/app_paths.h"
#include "platform/camera_backend.h"
#include "platform/console.h"

namespace {

// What the joints found on a picture must show.
enum class Shape { openPalm, noBuiltInGesture, thumbTipHighest, thumbTipMeetsIndexTip };

const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

enum class Background { grey, noise, dark };

// A 640 × 480 camera frame showing `text` in the emoji font at `size` pixels, its middle
// `offset` from the frame's middle, turned `degrees` clockwise, on `background`.
BgraImage drawnHand(const QString& text, int size, QPoint offset, double degrees,
                    Background background) {
    QImage picture(640, 480, QImage::Format_RGB32);
    switch (background) {
        case Background::grey:
            picture.fill(QColor(200, 200, 200));
            break;
        case Background::dark:
            picture.fill(QColor(30, 30, 36));
            break;
        case Background::noise: {
            std::mt19937 random(11);
            for (int y = 0; y < picture.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    const int v = 60 + int(random() % 160);
                    line[x] = qRgb(v, v + int(random() % 20), v);
                }
            }
            break;
        }
    }
    if (!text.isEmpty()) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QFont font(kEmojiFamily);
        font.setPixelSize(size);
        painter.setFont(font);
        painter.translate(picture.rect().center() + offset);
        painter.rotate(degrees);
        painter.drawText(QRect(-size, -size, 2 * size, 2 * size), Qt::AlignCenter, text);
    }
    BgraImage image;
    image.width = picture.width();
    image.height = picture.height();
    image.stride = int(picture.bytesPerLine());
    image.bytes =
        QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    return image;
}

// A 640 × 480 camera frame: light grey, with `text` drawn large in its middle.
BgraImage frameShowing(const QString& text) {
    return drawnHand(text, 380, {}, 0, Background::grey);
}

// What the detector made of the same picture shown frame after frame: the first frames
// until it found the hand (at most kSearchFrames), then kFollowedFrames more.
struct Reading {
    bool found = false;
    std::vector<std::optional<GestureKind>> followed;  // the frames after the first hand
    std::vector<std::optional<GestureKind>> all;       // every frame with a hand
};

constexpr int kSearchFrames = 200;
constexpr int kFollowedFrames = 4;

Reading watch(HandPoseDetector& detector, const BgraImage& frame) {
    Reading reading;
    for (int i = 0; i < kSearchFrames + kFollowedFrames; ++i) {
        const HandPoseResult result = detector.detect(frame);
        std::optional<GestureKind> kind;
        if (result.outcome == HandPoseResult::Outcome::hand) {
            kind = HandFeatures::classify(result.hand);
            reading.all.push_back(kind);
        } else if (!reading.found) {
            continue;
        }
        if (reading.found)
            reading.followed.push_back(kind);
        reading.found = true;
        if (int(reading.followed.size()) == kFollowedFrames)
            break;
    }
    return reading;
}

}  // namespace

Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(BgraImage)
Q_DECLARE_METATYPE(Background)
Q_DECLARE_METATYPE(std::optional<GestureKind>)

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
    void readsDrawnHandsAnywhere_data();
    void readsDrawnHandsAnywhere();
    void customGestureMatchesTheSameHand_data();
    void customGestureMatchesTheSameHand();
    void networksGiveOpenCvsOutputs_data();
    void networksGiveOpenCvsOutputs();
    void enginesReadTheSameHand_data();
    void enginesReadTheSameHand();
    void damagedGraphFallsBackToOpenCv_data();
    void damagedGraphFallsBackToOpenCv();
};

void TestBuiltInHandModel::initTestCase() {
    SKIP_WITHOUT_BUILT_IN_HAND_MODEL();
    const QString folder = builtInHandModelFolder();
    QVERIFY2(QFontDatabase::families().contains(kEmojiFamily),
             "the colour emoji font is missing (scripts/install-deps.sh)");
    AppPaths::setResourceRootOverride(
        QFileInfo(folder + QStringLiteral("/../..")).absoluteFilePath());
    QCOMPARE(QFileInfo(OnnxHandPoseDetector::builtInFolder()).canonicalFilePath(),
             QFileInfo(folder).canonicalFilePath());
    m_detector = new OnnxHandPoseDetector(OnnxHandPoseDetector::builtInFolder());
    QVERIFY(m_detector->load());
    // The built-in models run on XNNPACK.
    QVERIFY(m_detector->landmarksOnXnnpack());
    QVERIFY(m_detector->palmOnXnnpack());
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
    OnnxHandPoseDetector detector(OnnxHandPoseDetector::builtInFolder());
    QVERIFY(detector.load());
    const BgraImage frame = frameShowing(picture);
    HandPoseResult result;
    for (int i = 0; i < kSearchFrames && result.outcome != HandPoseResult::Outcome::hand; ++i)
        result = detector.detect(frame);
    // The frame after the one the hand was found on: the joints of a followed hand.
    result = detector.detect(frame);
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
    // Every look of the search, in turn, finds nothing.
    const BgraImage frame = frameShowing({});
    for (int i = 0; i < kSearchFrames; ++i)
        QCOMPARE(m_detector->detect(frame).outcome, HandPoseResult::Outcome::noHand);
}

void TestBuiltInHandModel::readsDrawnHandsAnywhere_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("size");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<Background>("background");
    QTest::addColumn<std::optional<GestureKind>>("expected");
    // Rows where the drawn gesture may also give no reading (never another gesture).
    QTest::addColumn<bool>("mayGiveNone");

    const auto palm = std::optional(GestureKind::openPalm);
    const auto thumb = std::optional(GestureKind::thumbsUp);
    // Where the drawn hands are read: half the frame's height anywhere and the whole
    // height in the middle. A drawn hand a quarter of the height is found and followed, but
    // its thumb tip rises less than 0.03 of the frame's height above the thumb's last joint,
    // too little for a raised thumb, so it may give none. The splayed hand drawn the whole
    // height reaches past the frame's edges and is lost once followed: it may give none too.
    const struct {
        const char* name;
        int size;
        QPoint offset;
        bool mayGiveNone;
    } places[] = {
        {"quarter height, middle", 150, {}, true},
        {"quarter height, upper left", 150, {-220, -150}, true},
        {"quarter height, lower right", 150, {220, 150}, true},
        {"half height, middle", 300, {}, false},
        {"half height, left", 300, {-180, 0}, false},
        {"half height, right", 300, {180, 40}, false},
        {"half height, low", 300, {0, 100}, false},
        {"whole height, middle", 560, {}, false},
    };
    const struct {
        const char* name;
        Background background;
    } backgrounds[] = {
        {"grey", Background::grey}, {"noise", Background::noise}, {"dark", Background::dark}};
    for (const QString& hand : {QStringLiteral("✋"), QStringLiteral("🖐")})
        for (const auto& place : places)
            for (const auto& background : backgrounds)
                QTest::addRow("%s %s, %s", qPrintable(hand), place.name, background.name)
                    << hand << place.size << place.offset << 0.0 << background.background << palm
                    << (place.mayGiveNone || (hand == QStringLiteral("🖐") && place.size > 480));
    // Turned by more than 20° (the splayed hand already by 20°), the thumb of a drawn palm
    // rises too little above its last joint, and turned 90° the fingers lie level: the
    // heights the open palm is read from are not there.
    for (const double degrees : {-90.0, -45.0, -20.0, 20.0, 45.0, 90.0})
        for (const QString& hand : {QStringLiteral("✋"), QStringLiteral("🖐")})
            QTest::addRow("%s turned %g°", qPrintable(hand), degrees)
                << hand << 300 << QPoint() << degrees << Background::grey << palm
                << (std::abs(degrees) > 20 || hand == QStringLiteral("🖐"));
    // The drawn thumbs-up is a fist seen from the side, the thumb up. On the noise, turned
    // 20° to the right or moved right, the landmark model reads it only in a square that is
    // not turned to the hand, with the joints jumbled (the thumb tip below the wrist): it
    // may give none there.
    for (const auto& background : backgrounds) {
        for (const double degrees : {-20.0, 0.0, 20.0})
            QTest::addRow("👍 turned %g°, %s", degrees, background.name)
                << QStringLiteral("👍") << 300 << QPoint() << degrees << background.background
                << thumb << (degrees == 20.0 && background.background == Background::noise);
        for (const int x : {-170, 170})
            QTest::addRow("👍 %s, %s", x < 0 ? "left" : "right", background.name)
                << QStringLiteral("👍") << 300 << QPoint(x, 0) << 0.0 << background.background
                << thumb << (x > 0 && background.background == Background::noise);
    }
    for (const double degrees : {-90.0, -45.0, 45.0, 90.0})
        QTest::addRow("👍 turned %g°", degrees) << QStringLiteral("👍") << 300 << QPoint() << degrees
                                               << Background::grey << thumb << true;
    for (const double degrees : {0.0, 45.0})
        QTest::addRow("👌 turned %g°", degrees)
            << QStringLiteral("👌") << 300 << QPoint() << degrees << Background::grey
            << std::optional(GestureKind::ok) << true;
    QTest::addRow("✌ middle") << QStringLiteral("✌") << 300 << QPoint() << 0.0 << Background::grey
                              << std::optional<GestureKind>() << true;
}

void TestBuiltInHandModel::readsDrawnHandsAnywhere() {
    QFETCH(QString, picture);
    QFETCH(int, size);
    QFETCH(QPoint, offset);
    QFETCH(double, degrees);
    QFETCH(Background, background);
    QFETCH(std::optional<GestureKind>, expected);
    QFETCH(bool, mayGiveNone);

    OnnxHandPoseDetector detector(OnnxHandPoseDetector::builtInFolder());
    QVERIFY(detector.load());
    const Reading reading = watch(detector, drawnHand(picture, size, offset, degrees, background));
    QString seen;
    for (const auto& kind : reading.all)
        seen += kind ? QString::number(int(*kind)) : QStringLiteral("-");
    // Never another built-in gesture than the one drawn, on any frame.
    for (const auto& kind : reading.all)
        QVERIFY2(!kind || kind == expected, qPrintable(seen));
    if (mayGiveNone)
        return;
    QVERIFY2(reading.found, "the hand was not found");
    QCOMPARE(int(reading.followed.size()), kFollowedFrames);
    for (const auto& kind : reading.followed)
        QVERIFY2(kind == expected, qPrintable(seen));
}

namespace {

// The feature vectors of the frames on which the followed hand on `frame` gave features.
std::vector<HandFeatures::Vector> followedFeatures(const BgraImage& frame, int frames) {
    OnnxHandPoseDetector detector(OnnxHandPoseDetector::builtInFolder());
    std::vector<HandFeatures::Vector> features;
    if (!detector.load())
        return features;
    int found = 0;
    for (int i = 0; i < kSearchFrames + frames && int(features.size()) < frames; ++i) {
        const HandPoseResult result = detector.detect(frame);
        if (result.outcome != HandPoseResult::Outcome::hand)
            continue;
        // The first two frames are left out: the square the hand is followed in settles on
        // them.
        if (++found > 2)
            if (const auto vector = HandFeatures::features(result.hand))
                features.push_back(*vector);
    }
    return features;
}

}  // namespace

void TestBuiltInHandModel::customGestureMatchesTheSameHand_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("size");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<bool>("matches");
    QTest::newRow("same hand") << QStringLiteral("✋") << 380 << QPoint() << 0.0 << true;
    QTest::newRow("half the size") << QStringLiteral("✋") << 190 << QPoint() << 0.0 << true;
    QTest::newRow("upper left corner")
        << QStringLiteral("✋") << 380 << QPoint(-150, -60) << 0.0 << true;
    QTest::newRow("lower right corner")
        << QStringLiteral("✋") << 380 << QPoint(150, 60) << 0.0 << true;
    QTest::newRow("turned 20°") << QStringLiteral("✋") << 380 << QPoint() << 20.0 << true;
    QTest::newRow("turned -20°") << QStringLiteral("✋") << 380 << QPoint() << -20.0 << true;
    QTest::newRow("thumbs up") << QStringLiteral("👍") << 380 << QPoint() << 0.0 << false;
    QTest::newRow("victory hand") << QStringLiteral("✌") << 380 << QPoint() << 0.0 << false;
    QTest::newRow("victory hand turned 20°")
        << QStringLiteral("✌") << 380 << QPoint() << 20.0 << false;
}

void TestBuiltInHandModel::customGestureMatchesTheSameHand() {
    QFETCH(QString, picture);
    QFETCH(int, size);
    QFETCH(QPoint, offset);
    QFETCH(double, degrees);
    QFETCH(bool, matches);
    // Recorded on the centred hand, as the recording takes it: the mean of its samples.
    const std::vector<HandFeatures::Vector> recorded =
        followedFeatures(drawnHand(QStringLiteral("✋"), 380, {}, 0, Background::grey),
                         GestureFrameWorker::kRecordingSamples / 8);
    QVERIFY(!recorded.empty());
    const std::vector<std::optional<HandFeatures::Vector>> templates{
        HandFeatures::meanSample(recorded)};

    const std::vector<HandFeatures::Vector> shown =
        followedFeatures(drawnHand(picture, size, offset, degrees, Background::grey), 5);
    QVERIFY2(!shown.empty(), "no features");
    for (const HandFeatures::Vector& features : shown)
        QCOMPARE(HandFeatures::nearestTemplate(features, templates).has_value(), matches);
}

namespace {

// The named outputs of the network `file` of the built-in folder for one picture, run by
// XNNPACK and by OpenCV on the ONNX form.
struct BothOutputs {
    std::vector<std::vector<float>> xnnpack;
    std::vector<std::vector<float>> openCv;
};

BothOutputs runBoth(const QString& base, int size, const std::vector<std::string>& names,
                    const BgraImage& frame) {
    BothOutputs both;
    const QString folder = OnnxHandPoseDetector::builtInFolder();
    QString error;
    std::unique_ptr<XnnpackNetwork> network =
        XnnpackNetwork::load(folder + QLatin1Char('/') + base + QStringLiteral(".xnn"),
                             OnnxHandPoseDetector::kMaxModelBytes, &error);
    if (!network) {
        qWarning() << error;
        return both;
    }
    // The square the detector gives the network, as RGB in 0…1: for the palm detector the
    // whole frame in the middle of a black square of its longer side, for the landmark model
    // the frame's middle square (the first square of the scan).
    const cv::Mat bgra(frame.height, frame.width, CV_8UC4,
                       const_cast<char*>(frame.bytes.constData()), size_t(frame.stride));
    cv::Mat square;
    const int side = base == QStringLiteral("palm_detection") ? std::max(frame.width, frame.height)
                                                              : std::min(frame.width, frame.height);
    cv::Mat framed;
    cv::copyMakeBorder(bgra, framed, std::max(0, side - frame.height) / 2,
                       std::max(0, side - frame.height + 1) / 2,
                       std::max(0, side - frame.width) / 2, std::max(0, side - frame.width + 1) / 2,
                       cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 255));
    const cv::Rect middle((framed.cols - side) / 2, (framed.rows - side) / 2, side, side);
    cv::resize(framed(middle), square, cv::Size(size, size));
    cv::Mat rgb;
    cv::cvtColor(square, rgb, cv::COLOR_BGRA2RGB);
    cv::Mat input(size, size, CV_32FC3, network->input());
    rgb.convertTo(input, CV_32F, 1.0 / 255.0);
    if (!network->run())
        return both;
    cv::dnn::Net net = cv::dnn::readNetFromONNX(
        QFile::encodeName(folder + QLatin1Char('/') + base + QStringLiteral(".onnx"))
            .toStdString());
    net.setInput(cv::dnn::blobFromImage(rgb, 1.0 / 255.0));
    std::vector<cv::Mat> outputs;
    net.forward(outputs, names);
    for (size_t i = 0; i < names.size(); ++i) {
        const XnnpackNetwork::Output out = network->output(names[i]);
        both.xnnpack.emplace_back(out.values, out.values + out.count);
        const cv::Mat flat = outputs[i].reshape(1, 1);
        both.openCv.emplace_back(flat.ptr<float>(), flat.ptr<float>() + flat.total());
    }
    return both;
}

}  // namespace

void TestBuiltInHandModel::networksGiveOpenCvsOutputs_data() {
    QTest::addColumn<QString>("network");
    QTest::addColumn<BgraImage>("frame");
    const BgraImage palm = drawnHand(QStringLiteral("✋"), 300, {80, 20}, 30, Background::noise);
    const BgraImage thumb = drawnHand(QStringLiteral("👍"), 380, {}, 0, Background::grey);
    const BgraImage empty = drawnHand({}, 0, {}, 0, Background::dark);
    // Hands that fill most of the picture's height.
    const BgraImage large = drawnHand(QStringLiteral("🖐"), 380, {}, 0, Background::grey);
    const BgraImage whole = drawnHand(QStringLiteral("✋"), 480, {}, 0, Background::noise);
    for (const QString& network :
         {QStringLiteral("hand_landmark"), QStringLiteral("palm_detection")}) {
        QTest::addRow("%s, open palm on noise", qPrintable(network)) << network << palm;
        QTest::addRow("%s, thumbs up on grey", qPrintable(network)) << network << thumb;
        QTest::addRow("%s, no hand", qPrintable(network)) << network << empty;
        QTest::addRow("%s, large open palm in the middle", qPrintable(network)) << network << large;
        QTest::addRow("%s, open palm the whole height", qPrintable(network)) << network << whole;
    }
}

void TestBuiltInHandModel::networksGiveOpenCvsOutputs() {
    QFETCH(QString, network);
    QFETCH(BgraImage, frame);
    // The outputs the detector reads, by the names the JSON gives them, in the same layout
    // and order (the palm detector's rows: the finer grid first).
    QFile file(OnnxHandPoseDetector::builtInFolder() + QStringLiteral("/hand-pose.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    std::vector<std::string> names;
    if (network == QStringLiteral("hand_landmark")) {
        names = {config.value(QStringLiteral("landmarksOutput")).toString().toStdString(),
                 config.value(QStringLiteral("presenceOutput")).toString().toStdString()};
    } else {
        config = config.value(QStringLiteral("palm")).toObject();
        names = {config.value(QStringLiteral("boxesOutput")).toString().toStdString(),
                 config.value(QStringLiteral("scoresOutput")).toString().toStdString()};
    }
    const int size = config.value(QStringLiteral("inputSize")).toInt();
    const BothOutputs both = runBoth(network, size, names, frame);
    QCOMPARE(both.xnnpack.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        QCOMPARE(both.xnnpack[i].size(), both.openCv[i].size());
        float worst = 0;
        for (size_t k = 0; k < both.openCv[i].size(); ++k) {
            const float expected = both.openCv[i][k];
            const float difference = std::abs(both.xnnpack[i][k] - expected);
            // Within 1e-3 of the value (of 1 for values below 1).
            worst = std::max(worst, difference / std::max(1.0f, std::abs(expected)));
        }
        QVERIFY2(
            worst <= 1e-3f,
            qPrintable(QStringLiteral("%1: %2").arg(QString::fromStdString(names[i])).arg(worst)));
    }
}

void TestBuiltInHandModel::enginesReadTheSameHand_data() {
    QTest::addColumn<BgraImage>("frame");
    QTest::newRow("open palm, half the height, off the middle")
        << drawnHand(QStringLiteral("✋"), 240, {-150, 80}, 0, Background::grey);
    QTest::newRow("open palm turned 45° on noise")
        << drawnHand(QStringLiteral("🖐"), 300, {60, 0}, 45, Background::noise);
    QTest::newRow("thumbs up turned 20°")
        << drawnHand(QStringLiteral("👍"), 380, {}, 20, Background::grey);
    QTest::newRow("large open palm in the middle")
        << drawnHand(QStringLiteral("🖐"), 380, {}, 0, Background::grey);
    QTest::newRow("open palm the whole height on noise")
        << drawnHand(QStringLiteral("✋"), 480, {}, 0, Background::noise);
    QTest::newRow("no hand") << drawnHand({}, 0, {}, 0, Background::dark);
}

void TestBuiltInHandModel::enginesReadTheSameHand() {
    QFETCH(BgraImage, frame);
    // Through the search, up to the frame the hand is found on, both engines look in the
    // same squares and find the same joints (the networks agree within 1e-3; the joints
    // within 2e-3 of the frame, about a pixel). Afterwards the square of each frame comes
    // from the joints of the one before, so their small differences add up: there the two
    // must read the same gesture.
    constexpr double kTolerance = 2e-3;
    OnnxHandPoseDetector xnnpack(OnnxHandPoseDetector::builtInFolder());
    OnnxHandPoseDetector openCv(OnnxHandPoseDetector::builtInFolder(),
                                OnnxHandPoseDetector::Engines::openCvOnly);
    QVERIFY(xnnpack.load());
    QVERIFY(openCv.load());
    QVERIFY(xnnpack.landmarksOnXnnpack() && xnnpack.palmOnXnnpack());
    QVERIFY(!openCv.landmarksOnXnnpack() && !openCv.palmOnXnnpack());
    int followed = 0;
    for (int i = 0; i < kSearchFrames && followed < 10; ++i) {
        const HandPoseResult a = xnnpack.detect(frame);
        const HandPoseResult b = openCv.detect(frame);
        QCOMPARE(a.outcome, b.outcome);
        if (a.outcome == HandPoseResult::Outcome::hand && followed++ > 0) {
            QCOMPARE(HandFeatures::classify(a.hand), HandFeatures::classify(b.hand));
            continue;
        }
        QCOMPARE(a.region.has_value(), b.region.has_value());
        if (a.region)
            for (size_t k = 0; k < a.region->size(); ++k) {
                const QPointF d = (*a.region)[k] - (*b.region)[k];
                QVERIFY2(std::abs(d.x()) < kTolerance && std::abs(d.y()) < kTolerance,
                         qPrintable(QStringLiteral("frame %1, corner %2: %3, %4")
                                        .arg(i)
                                        .arg(k)
                                        .arg(d.x())
                                        .arg(d.y())));
            }
        if (a.outcome != HandPoseResult::Outcome::hand)
            continue;
        for (size_t k = 0; k < a.hand.points.size(); ++k) {
            const HandPoint& p = a.hand.points[k];
            const HandPoint& q = b.hand.points[k];
            QCOMPARE(p.found, q.found);
            QVERIFY2(std::abs(p.x - q.x) < kTolerance && std::abs(p.y - q.y) < kTolerance,
                     qPrintable(QStringLiteral("frame %1, joint %2: %3, %4")
                                    .arg(i)
                                    .arg(k)
                                    .arg(p.x - q.x)
                                    .arg(p.y - q.y)));
            QVERIFY(std::abs(p.confidence - q.confidence) < 1e-3);
        }
    }
    // A drawn hand is found and followed; the empty picture has none.
    QCOMPARE(followed > 0, QTest::currentDataTag() != QByteArray("no hand"));
}

namespace {

// Changes the text part of a graph file (before its weights) by `pattern` → `replacement`.
QByteArray editGraph(const QByteArray& bytes, const QString& pattern, const QString& replacement) {
    const qsizetype end = bytes.indexOf("\nweights ") + 1;
    QString text = QString::fromUtf8(bytes.left(end));
    text.replace(QRegularExpression(pattern, QRegularExpression::MultilineOption), replacement);
    return text.toUtf8() + bytes.mid(end);
}

using Damage = std::function<QByteArray(const QByteArray&)>;

}  // namespace

Q_DECLARE_METATYPE(Damage)

void TestBuiltInHandModel::damagedGraphFallsBackToOpenCv_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<Damage>("damage");
    const QString landmark = QStringLiteral("hand_landmark.xnn");
    const QString palm = QStringLiteral("palm_detection.xnn");
    const auto edit = [](QString pattern, QString replacement) {
        return Damage(
            [=](const QByteArray& bytes) { return editGraph(bytes, pattern, replacement); });
    };
    QTest::newRow("empty") << landmark << Damage([](const QByteArray&) { return QByteArray(); });
    QTest::newRow("not a graph") << landmark << Damage([](const QByteArray&) {
        return QByteArray("MZ\x90\0\n");
    });
    QTest::newRow("weights cut short")
        << landmark << Damage([](const QByteArray& b) { return b.left(b.size() - 4); });
    QTest::newRow("text cut short")
        << palm << Damage([](const QByteArray& b) { return b.left(b.indexOf("\nweights ")); });
    QTest::newRow("unknown operation")
        << landmark << edit(QStringLiteral("^sigmoid "), QStringLiteral("softmax "));
    // A declared output smaller than what the convolution makes: XNNPACK would write past it.
    QTest::newRow("output smaller than made")
        << landmark
        << edit(QStringLiteral("^tensor 1 4 1 112 112 24$"), QStringLiteral("tensor 1 4 1 2 2 24"));
    QTest::newRow("weights beyond the end")
        << landmark
        << edit(QStringLiteral("^(fc \\d+ \\d+) \\d+"), QStringLiteral("\\1 4000000000"));
    QTest::newRow("tensor read before it is made")
        << palm << edit(QStringLiteral("^add \\d+"), QStringLiteral("add 150"));
    QTest::newRow("tensor made twice")
        << palm << edit(QStringLiteral("^(prelu \\d+) \\d+"), QStringLiteral("\\1 1"));
    QTest::newRow("unknown tensor")
        << palm << edit(QStringLiteral("^(prelu \\d+) \\d+"), QStringLiteral("\\1 99999"));
    QTest::newRow("output missing")
        << palm << edit(QStringLiteral("^output out_Identity_1 "), QStringLiteral("output other "));
    QTest::newRow("input of another size")
        << palm
        << edit(QStringLiteral("^tensor 0 4 1 192 192 3$"), QStringLiteral("tensor 0 4 1 64 64 3"));
    QTest::newRow("padding out of bounds")
        << palm << edit(QStringLiteral("^(pad \\d+ \\d+) \\d+"), QStringLiteral("\\1 99999999"));
}

void TestBuiltInHandModel::damagedGraphFallsBackToOpenCv() {
    QFETCH(QString, file);
    QFETCH(Damage, damage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir builtIn(OnnxHandPoseDetector::builtInFolder());
    for (const QString& name : builtIn.entryList(QDir::Files))
        QVERIFY(QFile::copy(builtIn.filePath(name), dir.filePath(name)));
    QFile graph(dir.filePath(file));
    QVERIFY(graph.open(QIODevice::ReadWrite));
    const QByteArray original = graph.readAll();
    const QByteArray damaged = damage(original);
    QVERIFY(damaged != original);
    QVERIFY(graph.resize(0));
    graph.write(damaged);
    graph.close();

    // Refused by the graph reader, or (a graph of other outputs) by the detector.
    QString error;
    if (QTest::currentDataTag() != QByteArray("output missing")) {
        QVERIFY(!XnnpackNetwork::fromBytes(damaged, &error));
        QVERIFY(!error.isEmpty());
    }

    ConsoleCapture console;
    OnnxHandPoseDetector detector(dir.path());
    QVERIFY(detector.load());
    QCOMPARE(console.count(QStringLiteral("无法用 XNNPACK 运行")), 1);
    QVERIFY(console.contains(file));
    const bool palm = file.startsWith(QStringLiteral("palm"));
    QCOMPARE(detector.landmarksOnXnnpack(), palm);
    QCOMPARE(detector.palmOnXnnpack(), !palm);
    // The hand is still read, by OpenCV (on one graph of each network: the fallback is the
    // same for every damage).
    if (damaged.isEmpty() || QTest::currentDataTag() == QByteArray("output missing")) {
        const Reading reading = watch(detector, frameShowing(QStringLiteral("✋")));
        QVERIFY(reading.found);
        for (const auto& kind : reading.followed)
            QCOMPARE(kind, std::optional(GestureKind::openPalm));
    }
}

QTEST_MAIN(TestBuiltInHandModel)
#include "tst_built_in_hand_model.moc"
