// The placeholders the program hands the gesture manager: the real backend or detector is
// built at its first use and never before, and everything passes through it unchanged.
#include <QSignalSpy>
#include <QtTest>
#include <atomic>

#include "fake_camera_backend.h"
#include "gesture/backends/deferred_camera_backend.h"
#include "gesture/backends/deferred_hand_pose_detector.h"
#include "scripted_hand_pose_detector.h"

// Both placeholders are driven through factories that count their runs, so every test can tell a
// build from a mere use. The factories also leak a plain pointer to the fake they made, which lets
// a test check what reached the real object behind the placeholder.
class TestDeferredGestureBackends : public QObject {
    Q_OBJECT

private slots:
    void cameraIsBuiltAtItsFirstUseOnly_data();
    void cameraIsBuiltAtItsFirstUseOnly();
    void cameraPassesReportsAndFramesThrough();
    void cameraWithoutBackendHasNoCamera();
    void detectorIsBuiltAtItsFirstLoadOnly();
    void detectorWithoutModelDoesNotLoad();
};

namespace {

const CameraDevice kCamera{QStringLiteral("cam-1"), QStringLiteral("Camera 1")};

// A factory that counts its runs and hands out one fake with one camera.
struct CameraFactory {
    int runs = 0;
    // Null until the factory has run. The pointer does not own the fake: ownership leaves with the
    // returned unique_ptr, so it may be used only while the placeholder lives.
    FakeCameraBackend* made = nullptr;
    // The returned function captures this struct by address, so the struct must be declared before
    // the placeholder that keeps the function and must not be moved.
    DeferredCameraBackend::Factory factory() {
        return [this]() -> std::unique_ptr<CameraBackend> {
            ++runs;
            auto backend = std::make_unique<FakeCameraBackend>();
            backend->cameras = {kCamera};
            // Taken before the return, because returning moves the unique_ptr out and leaves
            // nothing to ask for the address.
            made = backend.get();
            return backend;
        };
    }
};

}  // namespace

// Each row names the call that comes first, since listing and starting must both be able to
// trigger the build.
void TestDeferredGestureBackends::cameraIsBuiltAtItsFirstUseOnly_data() {
    QTest::addColumn<QString>("firstUse");
    QTest::newRow("listing") << QStringLiteral("devices");
    QTest::newRow("start") << QStringLiteral("start");
}

void TestDeferredGestureBackends::cameraIsBuiltAtItsFirstUseOnly() {
    QFETCH(QString, firstUse);
    CameraFactory factory;
    DeferredCameraBackend camera(factory.factory());
    // A stop before any use builds nothing.
    camera.stop();
    QCOMPARE(factory.runs, 0);
    QVERIFY(!camera.isBuilt());

    if (firstUse == QLatin1String("devices"))
        QCOMPARE(camera.devices(), QList<CameraDevice>{kCamera});
    else
        camera.start(kCamera, 1);
    QCOMPARE(factory.runs, 1);
    QVERIFY(camera.isBuilt());

    QCOMPARE(camera.devices(), QList<CameraDevice>{kCamera});
    camera.start(kCamera, 2);
    camera.stop();
    QCOMPARE(factory.runs, 1);
    // In the "devices" row listing happens twice and starting once; in the "start" row it is the
    // other way round. Exact counts show that each call reaches the real backend, including the
    // one that caused the build.
    QCOMPARE(factory.made->listCount, firstUse == QLatin1String("devices") ? 2 : 1);
    QCOMPARE(factory.made->startCount, firstUse == QLatin1String("devices") ? 1 : 2);
}

void TestDeferredGestureBackends::cameraPassesReportsAndFramesThrough() {
    CameraFactory factory;
    DeferredCameraBackend camera(factory.factory());
    std::atomic<int> frames = 0;
    // Set while no backend exists yet, so the placeholder has to keep the handler and hand it on
    // when the first start builds one.
    camera.setFrameHandler([&](std::shared_ptr<const CameraFrame> frame) {
        const auto image = frame->toBgra();
        if (image && image->width == 64 && image->height == 48)
            ++frames;
    });
    QSignalSpy started(&camera, &CameraBackend::started);
    QSignalSpy failed(&camera, &CameraBackend::failed);

    camera.start(kCamera, 7);
    // Reported later, never from inside the start.
    QCOMPARE(started.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
    QCOMPARE(started.at(0).at(0).toULongLong(), 7u);
    // The count is read straight after this call, with no waiting, so the handler must have run by
    // the time deliver() returns.
    QVERIFY(factory.made->deliver(makeGreyImage(64, 48, 128)));
    QCOMPARE(frames.load(), 1);

    factory.made->failRunning();
    // Checked without waiting: the failure is passed on within the fake's own call, carrying the
    // number of the start it belongs to.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toULongLong(), 7u);

    // The placeholder's stop reaches the real backend.
    camera.start(kCamera, 8);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 10000);
    QCOMPARE(factory.made->openId, kCamera.id);
    camera.stop();
    QVERIFY(factory.made->openId.isEmpty());
    QVERIFY(!factory.made->deliver(makeGreyImage(64, 48, 128)));
    QCOMPARE(frames.load(), 1);
}

void TestDeferredGestureBackends::cameraWithoutBackendHasNoCamera() {
    int runs = 0;
    DeferredCameraBackend camera([&]() -> std::unique_ptr<CameraBackend> {
        ++runs;
        return nullptr;
    });
    QSignalSpy failed(&camera, &CameraBackend::failed);
    QVERIFY(camera.devices().isEmpty());
    camera.start(kCamera, 3);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QCOMPARE(failed.at(0).at(0).toULongLong(), 3u);
    QVERIFY(camera.devices().isEmpty());
    // Two listings and a start make three uses but one run, so a factory that returned null is not
    // asked again.
    QCOMPARE(runs, 1);
}

void TestDeferredGestureBackends::detectorIsBuiltAtItsFirstLoadOnly() {
    int runs = 0;
    ScriptedHandPoseDetector* made = nullptr;
    DeferredHandPoseDetector detector([&]() -> std::unique_ptr<HandPoseDetector> {
        ++runs;
        auto scripted = std::make_unique<ScriptedHandPoseDetector>();
        made = scripted.get();
        return scripted;
    });
    QCOMPARE(runs, 0);
    QVERIFY(!detector.isBuilt());
    QVERIFY(detector.load());
    QVERIFY(detector.load());
    QCOMPARE(runs, 1);

    HandObservation hand;
    hand.points[0] = HandPoint{0.25, 0.75, 0.9f, true};
    made->pushHand(hand);
    const HandPoseResult result = detector.detect(makeGreyImage(64, 48, 128));
    QCOMPARE(result.outcome, HandPoseResult::Outcome::hand);
    QCOMPARE(result.hand.points[0].x, 0.25);
    QCOMPARE(made->detections(), 1);
}

void TestDeferredGestureBackends::detectorWithoutModelDoesNotLoad() {
    int runs = 0;
    DeferredHandPoseDetector detector([&]() -> std::unique_ptr<HandPoseDetector> {
        ++runs;
        return nullptr;
    });
    QVERIFY(!detector.load());
    QVERIFY(!detector.load());
    QCOMPARE(runs, 1);
    // With no detector behind it, detect() answers with a failed outcome and does not touch the
    // null pointer.
    QCOMPARE(detector.detect(makeGreyImage(8, 8, 0)).outcome, HandPoseResult::Outcome::failed);
}

QTEST_GUILESS_MAIN(TestDeferredGestureBackends)
#include "tst_deferred_gesture_backends.moc"
