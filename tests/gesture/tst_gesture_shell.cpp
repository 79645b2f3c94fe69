#include <QTest>

#include "app/app_services.h"
#include "app/application_handlers.h"
#include "app/main_window_services.h"
#include "app_test_rig.h"
#include "fake_camera_backend.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "platform/serial_queue.h"
#include "scripted_hand_pose_detector.h"

// Gesture input inside the composition root: started and stopped with the main window, and
// its phrases turned into gesture messages of the transcript.
class TestGestureShell : public QObject {
    Q_OBJECT

private slots:
    void init() { AppTestRig::resetStore(); }

    void mainWindowStartsAndStopsGestureInput() {
        AppTestRig rig;
        auto camera = std::make_shared<FakeCameraBackend>();
        camera->cameras = {{QStringLiteral("cam"), QStringLiteral("HD Cam")}};
        auto detector = std::make_shared<ScriptedHandPoseDetector>();
        GestureMessageManager::kEnabled.write(AppTestRig::store(), true);
        AppServices& services = rig.build([&](AppServices::Dependencies& d) {
            d.camera = camera;
            d.handPoseDetector = detector;
        });
        GestureMessageManager& gestures = services.gestureManager();
        // Built with its camera off.
        QCOMPARE(camera->startCount, 0);

        QObject window;
        services.handlers().addWindow(&window, {});
        services.handlers().windowShown(&window);
        services.mainWindowServices().mainWindowAppeared();
        QTRY_VERIFY_WITH_TIMEOUT(gestures.isRunning(), 10000);
        QCOMPARE(gestures.statusText(), QStringLiteral("运行中（HD Cam）"));

        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Stage");
        services.channelManager().addChannel(channel);
        for (int i = 0; i < 5; ++i) {
            detector->pushHand(TestHands::thumbsUp());
            QVERIFY(camera->deliver(makeGreyImage(8, 8, 0)));
            gestures.visionQueue().sync([] {});
        }
        QTRY_COMPARE_WITH_TIMEOUT(services.messages().messages().size(), qsizetype(1), 10000);
        const Message message = services.messages().messages().first();
        QCOMPARE(message.text, QStringLiteral("同意"));
        QVERIFY(message.isGestureInput);
        QCOMPARE(message.channelId, std::optional<QUuid>(channel.id));

        services.mainWindowServices().mainWindowClosed();
        QTRY_VERIFY_WITH_TIMEOUT(!gestures.isRunning(), 10000);
        QCOMPARE(camera->openId, QString());
        QCOMPARE(gestures.statusText(), QStringLiteral("已停止"));
        services.handlers().removeWindow(&window);
    }

    void disabledInputStaysOffWithTheMainWindow() {
        AppTestRig rig;
        auto camera = std::make_shared<FakeCameraBackend>();
        camera->cameras = {{QStringLiteral("cam"), QStringLiteral("HD Cam")}};
        AppServices& services = rig.build([&](AppServices::Dependencies& d) {
            d.camera = camera;
            d.handPoseDetector = std::make_shared<ScriptedHandPoseDetector>();
        });
        services.mainWindowServices().mainWindowAppeared();
        QCoreApplication::processEvents();
        QCOMPARE(camera->startCount, 0);
        QCOMPARE(services.gestureManager().statusText(), QStringLiteral("未启用"));
        services.mainWindowServices().mainWindowClosed();
    }
};

QTEST_GUILESS_MAIN(TestGestureShell)
#include "tst_gesture_shell.moc"
