/*
 * Drives gesture input through the assembled application services, with a fake camera and a
 * scripted hand detector passed in as dependencies. Main window events switch the camera on and
 * off, delivered frames pass through the vision queue and the detector, and a recognised gesture
 * ends up as a message. Starting, stopping and listing cameras finish later than the call that
 * asks for them, so the tests wait with the QTRY macros before they check the outcome.
 */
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
    // QTest calls this before each test function and each data row. The first test stores the
    // enabled setting, while the others count on input being off, so the store must not carry
    // over.
    void init() { AppTestRig::resetStore(); }

    void mainWindowStartsAndStopsGestureInput() {
        AppTestRig rig;
        auto camera = std::make_shared<FakeCameraBackend>();
        camera->cameras = {{QStringLiteral("cam"), QStringLiteral("HD Cam")}};
        auto detector = std::make_shared<ScriptedHandPoseDetector>();
        // Stored before the services are built, so the manager comes up with input already
        // enabled. The zero start count below then shows that the setting alone does not open the
        // camera.
        GestureMessageManager::kEnabled.write(AppTestRig::store(), true);
        AppServices& services = rig.build([&](AppServices::Dependencies& d) {
            // The test keeps its own shared pointers to both fakes, so it can feed frames and
            // hands and read the counters after the services hold them.
            d.camera = camera;
            d.handPoseDetector = detector;
        });
        GestureMessageManager& gestures = services.gestureManager();
        // Built with its camera off.
        QCOMPARE(camera->startCount, 0);

        // A plain QObject is enough to stand for the window here. The handlers are given its
        // address, so it is removed again before it goes out of scope.
        QObject window;
        services.handlers().addWindow(&window, {});
        services.handlers().windowShown(&window);
        services.mainWindowServices().mainWindowAppeared();
        QTRY_VERIFY_WITH_TIMEOUT(gestures.isRunning(), 10000);
        QCOMPARE(gestures.statusText(), QStringLiteral("运行中（HD Cam）"));

        // Added before any hand is shown, because the message is expected to carry this channel's
        // id.
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Stage");
        services.channelManager().addChannel(channel);
        // The same hand is held for five frames, yet just one message is expected: a held gesture
        // is not repeated frame by frame.
        for (int i = 0; i < 5; ++i) {
            detector->pushHand(TestHands::thumbsUp());
            QVERIFY(camera->deliver(makeGreyImage(8, 8, 0)));
            // An empty job run synchronously on the queue returns only after the work queued
            // before it, so one frame is dealt with before the next hand and frame are supplied.
            gestures.visionQueue().sync([] {});
        }
        // The message reaches the transcript through the event loop, which this wait keeps
        // turning. The explicit qsizetype gives both sides of the comparison the same type.
        QTRY_COMPARE_WITH_TIMEOUT(services.messages().messages().size(), qsizetype(1), 10000);
        const Message message = services.messages().messages().first();
        QCOMPARE(message.text, QStringLiteral("同意"));
        QVERIFY(message.isGestureInput);
        QCOMPARE(message.channelId, std::optional<QUuid>(channel.id));

        // Closing the main window must also release the device: the open id becomes empty and the
        // status reads stopped, not disabled.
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
        // Lets work already posted run first, so that a start requested through the event loop
        // would show up in the count.
        QCoreApplication::processEvents();
        QCOMPARE(camera->startCount, 0);
        QCOMPARE(services.gestureManager().statusText(), QStringLiteral("未启用"));
        services.mainWindowServices().mainWindowClosed();
    }

    // With input off the camera is not even asked for its list (listing brings up the
    // desktop's media framework) through the whole life of the main window, until the
    // operator shows the gestures page or switches input on.
    void cameraIsLeftAloneUntilGestureInputIsUsed_data() {
        QTest::addColumn<bool>("switchOn");
        QTest::newRow("gestures page shown") << false;
        QTest::newRow("input switched on") << true;
    }
    void cameraIsLeftAloneUntilGestureInputIsUsed() {
        QFETCH(bool, switchOn);
        AppTestRig rig;
        auto camera = std::make_shared<FakeCameraBackend>();
        camera->cameras = {{QStringLiteral("cam"), QStringLiteral("HD Cam")}};
        AppServices& services = rig.build([&](AppServices::Dependencies& d) {
            d.camera = camera;
            d.handPoseDetector = std::make_shared<ScriptedHandPoseDetector>();
        });
        GestureMessageManager& gestures = services.gestureManager();
        QObject window;
        services.handlers().addWindow(&window, {});
        services.windowAppeared();
        services.handlers().windowShown(&window);
        services.mainWindowServices().mainWindowAppeared();
        QCoreApplication::processEvents();
        // Closing and reopening covers the second appearance too, which must not query the camera
        // either.
        services.mainWindowServices().mainWindowClosed();
        services.mainWindowServices().mainWindowAppeared();
        QCoreApplication::processEvents();
        QCOMPARE(camera->listCount, 0);
        QCOMPARE(camera->startCount, 0);

        // Both rows continue from the same untouched state, and either action must bring in the
        // camera list.
        if (switchOn)
            gestures.setEnabled(true);
        else
            gestures.refreshVideoDevices();  // what the page does each time it is shown
        QTRY_COMPARE_WITH_TIMEOUT(gestures.availableVideoDevices().size(), qsizetype(1), 10000);
        // The test selects no camera itself; the only one listed becomes the selection.
        QCOMPARE(gestures.selectedVideoDeviceUniqueID(), QStringLiteral("cam"));
        QVERIFY(camera->listCount > 0);
        if (switchOn)
            QTRY_VERIFY_WITH_TIMEOUT(gestures.isRunning(), 10000);
        // Refreshing the list does not open the camera, so that row expects 0 starts; switching
        // input on expects exactly 1. The wait above ensures the start has happened before it is
        // counted.
        QCOMPARE(camera->startCount, switchOn ? 1 : 0);
        services.mainWindowServices().mainWindowClosed();
        services.handlers().removeWindow(&window);
    }
};

QTEST_GUILESS_MAIN(TestGestureShell)
#include "tst_gesture_shell.moc"
