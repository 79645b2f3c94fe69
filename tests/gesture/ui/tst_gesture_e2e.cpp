#include <QLabel>
#include <QListWidget>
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

}  // namespace

// The application offscreen with a video file for a camera (a second of black, then two of
// white) and the test model, which sees an open palm on white: the transcript gets the
// palm's phrase as a gesture message, and the gestures page shows the capture running.
class TestGestureE2E : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_video;

private slots:
    void initTestCase() {
        const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
        QVERIFY2(!gst.isEmpty(), "gst-launch-1.0 is missing (scripts/install-deps.sh)");
        m_video = m_dir.filePath(QStringLiteral("black-then-white.avi"));
        const QString caps = QStringLiteral("video/x-raw,width=640,height=480,framerate=30/1");
        QProcess make;
        make.start(gst, {QStringLiteral("-q"),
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
                         QStringLiteral("location=") + m_video,
                         QStringLiteral("videotestsrc"),
                         QStringLiteral("pattern=black"),
                         QStringLiteral("num-buffers=30"),
                         QStringLiteral("!"),
                         caps,
                         QStringLiteral("!"),
                         QStringLiteral("c."),
                         QStringLiteral("videotestsrc"),
                         QStringLiteral("pattern=white"),
                         QStringLiteral("num-buffers=60"),
                         QStringLiteral("!"),
                         caps,
                         QStringLiteral("!"),
                         QStringLiteral("c.")});
        QVERIFY(make.waitForFinished(120000));
        QCOMPARE(make.exitCode(), 0);
        QVERIFY(QFileInfo(m_video).size() > 0);
    }

    void openPalmOnCameraBecomesAGestureMessage() {
        auto detector =
            std::make_shared<RecordingDetector>(QStringLiteral(MURMELOT_HAND_POSE_FIXTURE_DIR));
        AppWindowRig rig(
            [](SettingsStore& store) {
                InterfaceText::kLanguage.write(store, QStringLiteral("en"));
                GestureMessageManager::kEnabled.write(store, true);
            },
            [&](AppServices::Dependencies& dependencies) {
                dependencies.camera = std::make_shared<FileCameraBackend>(m_video);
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
        QTRY_VERIFY_WITH_TIMEOUT(!gestureMessages().isEmpty(), 30000);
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
        QTRY_VERIFY((status = settings->findChild<QLabel*>(QStringLiteral("gestureStatus"))));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running (black-then-white.avi)"),
                                  10000);
    }
};

QTEST_MAIN(TestGestureE2E)
#include "tst_gesture_e2e.moc"
