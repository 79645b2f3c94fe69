#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

#include "app/app_services.h"
#include "app/settings_section.h"
#include "app/ui/application_windows.h"
#include "app/ui/settings_window.h"
#include "app_window_rig.h"
#include "gesture/backends/onnx_hand_pose_detector.h"
#include "gesture/backends/qt_camera_backend.h"
#include "gesture/gesture_message_manager.h"
#include "model/message_list.h"
#include "platform/interface_text.h"

namespace {

// The real detector, remembering what it made of each frame in order.
class RecordingDetector : public HandPoseDetector {
public:
    explicit RecordingDetector(QString folder) : m_detector(std::move(folder)) {}
    bool load() override { return m_detector.load(); }
    HandPoseResult detect(const BgraImage& image) override {
        HandPoseResult result = m_detector.detect(image);
        std::lock_guard lock(m_mutex);
        m_outcomes.append(result.outcome);
        return result;
    }
    QList<HandPoseResult::Outcome> outcomes() const {
        std::lock_guard lock(m_mutex);
        return m_outcomes;
    }

private:
    OnnxHandPoseDetector m_detector;
    mutable std::mutex m_mutex;
    QList<HandPoseResult::Outcome> m_outcomes;
};

// How long a video shows its picture after the black second: twenty seconds. While the
// detector follows no hand it looks for one every third frame, the palm detector and one
// square of a scan in turn; a round over every square takes about six seconds at 30 frames a
// second. The camera plays the video over and over, so a picture shown for less than a round
// can put every look that finds its hand on the black second at each repeat: it does when
// every frame is read, as on a fast engine.
constexpr int kPictureFrames = 600;

// Makes a 640 × 480 video at 30 frames per second: a second of black, then `second` (the
// gst-launch elements of a source).
QString makeVideo(const QString& path, const QStringList& second) {
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (gst.isEmpty())
        return QStringLiteral("gst-launch-1.0 is missing (scripts/install-deps.sh)");
    const QString caps =
        QStringLiteral("video/x-raw,format=I420,width=640,height=480,framerate=30/1");
    QStringList arguments{QStringLiteral("-q"),
                          QStringLiteral("concat"),
                          QStringLiteral("name=c"),
                          QStringLiteral("!"),
                          QStringLiteral("videoconvert"),
                          QStringLiteral("!"),
                          QStringLiteral("jpegenc"),
                          QStringLiteral("!"),
                          QStringLiteral("avimux"),
                          QStringLiteral("!"),
                          QStringLiteral("filesink"),
                          QStringLiteral("location=") + path,
                          QStringLiteral("videotestsrc"),
                          QStringLiteral("pattern=black"),
                          QStringLiteral("num-buffers=30"),
                          QStringLiteral("!"),
                          caps,
                          QStringLiteral("!"),
                          QStringLiteral("c.")};
    arguments << second << QStringList{QStringLiteral("!"), QStringLiteral("videoconvert"),
                                       QStringLiteral("!"), QStringLiteral("videoscale"),
                                       QStringLiteral("!"), caps,
                                       QStringLiteral("!"), QStringLiteral("c.")};
    QProcess make;
    make.start(gst, arguments);
    if (!make.waitForFinished(120000) || make.exitCode() != 0)
        return QStringLiteral("gst-launch-1.0 failed: ") +
               QString::fromLocal8Bit(make.readAllStandardError());
    if (QFileInfo(path).size() <= 0)
        return QStringLiteral("gst-launch-1.0 wrote nothing");
    return {};
}

// A video of a second of black, then twenty seconds of `text` in the emoji font at `size`
// pixels on grey, its middle `offset` from the frame's, turned `degrees` clockwise.
QString makePictureVideo(const QString& folder, const QString& name, const QString& text, int size,
                         QPoint offset, double degrees) {
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(200, 200, 200));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(size);
    painter.setFont(font);
    painter.translate(picture.rect().center() + offset);
    painter.rotate(degrees);
    painter.drawText(QRect(-size, -size, 2 * size, 2 * size), Qt::AlignCenter, text);
    painter.end();
    const QString still = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!picture.save(still))
        return QStringLiteral("cannot write ") + still;
    const QString video = QDir(folder).filePath(name + QStringLiteral(".avi"));
    return makeVideo(
        video, {QStringLiteral("filesrc"), QStringLiteral("location=") + still, QStringLiteral("!"),
                QStringLiteral("pngdec"), QStringLiteral("!"), QStringLiteral("imagefreeze"),
                QStringLiteral("num-buffers=%1").arg(kPictureFrames)});
}

}  // namespace

// The application offscreen with a video file for a camera (a second of black, then an open
// palm) and a hand-pose model: the transcript gets the palm's phrase as a gesture
// message, and the gestures page shows the capture running. Once with the test model, which
// sees an open palm on any bright picture, and once with the built-in model, which has to
// find the hand on a picture of one.
class TestGestureE2E : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void openPalmOnCameraBecomesAGestureMessage_data() {
        QTest::addColumn<QString>("modelFolder");
        QTest::addColumn<QString>("video");

        const QString white = m_dir.filePath(QStringLiteral("black-then-white.avi"));
        const QString whiteError =
            makeVideo(white, {QStringLiteral("videotestsrc"), QStringLiteral("pattern=white"),
                              QStringLiteral("num-buffers=60")});
        QVERIFY2(whiteError.isEmpty(), qPrintable(whiteError));
        QTest::newRow("test model, white")
            << QStringLiteral(MURMELOT_HAND_POSE_FIXTURE_DIR) << white;

        if (!QFileInfo::exists(OnnxHandPoseDetector::builtInFolder() +
                               QStringLiteral("/hand_landmark.onnx")))
            return;  // without npm at set-up (tst_built_in_hand_model says so)
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor(200, 200, 200));
        QPainter painter(&picture);
        QFont font(QStringLiteral("Noto Color Emoji"));
        font.setPixelSize(380);
        painter.setFont(font);
        painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("🖐"));
        painter.end();
        const QString still = m_dir.filePath(QStringLiteral("open-hand.png"));
        QVERIFY(picture.save(still));
        const QString hand = m_dir.filePath(QStringLiteral("black-then-hand.avi"));
        const QString handError =
            makeVideo(hand, {QStringLiteral("filesrc"), QStringLiteral("location=") + still,
                             QStringLiteral("!"), QStringLiteral("pngdec"), QStringLiteral("!"),
                             QStringLiteral("imagefreeze"),
                             QStringLiteral("num-buffers=%1").arg(kPictureFrames)});
        QVERIFY2(handError.isEmpty(), qPrintable(handError));
        QTest::newRow("built-in model, a hand") << OnnxHandPoseDetector::builtInFolder() << hand;

        // A hand half the frame high, well left of the middle: found by the search.
        const QString offCentreError =
            makePictureVideo(m_dir.path(), QStringLiteral("black-then-hand-left"),
                             QStringLiteral("✋"), 300, QPoint(-180, 0), 0);
        QVERIFY2(offCentreError.isEmpty(), qPrintable(offCentreError));
        QTest::newRow("built-in model, a hand off the middle")
            << OnnxHandPoseDetector::builtInFolder()
            << m_dir.filePath(QStringLiteral("black-then-hand-left.avi"));
    }

    // A thumbs-up turned 20° is followed frame after frame and read as itself: only its
    // phrase is posted, never the open palm's.
    void turnedThumbPostsNothingWrong() {
        if (!QFileInfo::exists(OnnxHandPoseDetector::builtInFolder() +
                               QStringLiteral("/hand_landmark.onnx")))
            QSKIP("no built-in hand model (tst_built_in_hand_model says why)");
        const QString error = makePictureVideo(m_dir.path(), QStringLiteral("turned-thumb"),
                                               QStringLiteral("👍"), 300, QPoint(), 20);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        auto detector = std::make_shared<RecordingDetector>(OnnxHandPoseDetector::builtInFolder());
        AppWindowRig rig(
            [](SettingsStore& store) {
                InterfaceText::kLanguage.write(store, QStringLiteral("en"));
                GestureMessageManager::kEnabled.write(store, true);
            },
            [&](AppServices::Dependencies& dependencies) {
                dependencies.camera = std::make_shared<FileCameraBackend>(
                    m_dir.filePath(QStringLiteral("turned-thumb.avi")));
                dependencies.handPoseDetector = detector;
            });
        AppServices& services = rig.services();
        rig.windows().showMainWindow();
        auto gestureMessages = [&services] {
            QList<Message> found;
            for (const Message& message : services.messages().messages())
                if (message.isGestureInput)
                    found.append(message);
            return found;
        };
        // Long enough for any gesture to pass its five stable frames several times over.
        QTRY_VERIFY_WITH_TIMEOUT(detector->outcomes().count(HandPoseResult::Outcome::hand) >= 40,
                                 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!gestureMessages().isEmpty(), 60000);
        QCoreApplication::processEvents();
        for (const Message& message : gestureMessages())
            QCOMPARE(message.text, QStringLiteral("Accepted"));
        QCOMPARE(services.gestureManager().lastGestureLabel(), QStringLiteral("点赞"));
    }

    void openPalmOnCameraBecomesAGestureMessage() {
        QFETCH(QString, modelFolder);
        QFETCH(QString, video);
        auto detector = std::make_shared<RecordingDetector>(modelFolder);
        AppWindowRig rig(
            [](SettingsStore& store) {
                InterfaceText::kLanguage.write(store, QStringLiteral("en"));
                GestureMessageManager::kEnabled.write(store, true);
            },
            [&](AppServices::Dependencies& dependencies) {
                dependencies.camera = std::make_shared<FileCameraBackend>(video);
                dependencies.handPoseDetector = detector;
            });
        AppServices& services = rig.services();
        rig.windows().showMainWindow();

        auto gestureMessages = [&services] {
            QList<Message> found;
            for (const Message& message : services.messages().messages())
                if (message.isGestureInput)
                    found.append(message);
            return found;
        };
        // Within a few rounds of the search, also on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(!gestureMessages().isEmpty(), 60000);
        QCOMPARE(gestureMessages().first().text, QStringLiteral("Hold on"));
        // The black second came first and gave no hand; the palm needed its five frames.
        const QList<HandPoseResult::Outcome> outcomes = detector->outcomes();
        QVERIFY(!outcomes.isEmpty());
        QCOMPARE(outcomes.first(), HandPoseResult::Outcome::noHand);
        QVERIFY(outcomes.count(HandPoseResult::Outcome::hand) >= 5);

        SettingsWindow* settings = rig.windows().openSettingsWindow();
        auto* list = settings->findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
        QVERIFY(list);
        list->setCurrentRow(int(allSettingsSections().indexOf(SettingsSection::gestures)));
        QLabel* status = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (status = settings->findChild<QLabel*>(QStringLiteral("gestureStatus"))), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            status->text(), QStringLiteral("Running (%1)").arg(QFileInfo(video).fileName()), 10000);
    }
};

QTEST_MAIN(TestGestureE2E)
#include "tst_gesture_e2e.moc"
