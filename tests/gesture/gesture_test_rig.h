#pragma once

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "fake_camera_backend.h"
#include "fake_clock.h"
#include "gesture/gesture_message_manager.h"
#include "platform/permission_service.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "scripted_hand_pose_detector.h"
#include "settings_test_folder.h"

// Camera access as a test sets it; a question is answered with `grant`.
class SettablePermissions : public PermissionService {
public:
    SpeechAuthorizationStatus status(PermissionKind kind) const override {
        return kind == PermissionKind::camera ? camera : SpeechAuthorizationStatus::authorized;
    }
    void requestAccess(PermissionKind, std::function<void(bool)> answer) override {
        if (answer)
            answer(grant);
    }
    SpeechAuthorizationStatus camera = SpeechAuthorizationStatus::authorized;
    bool grant = true;
};

// A gesture manager on a fresh store, a fake camera, a scripted detector and a fake clock.
// Test thread only.
struct GestureRig {
    SettingsTestFolder folder;
    std::unique_ptr<SettingsStore> store = std::make_unique<SettingsStore>(folder.freshPath());
    FakeClock clock;
    SettablePermissions permissions;
    FakeCameraBackend camera;
    std::shared_ptr<ScriptedHandPoseDetector> detector =
        std::make_shared<ScriptedHandPoseDetector>();
    std::unique_ptr<GestureMessageManager> manager;
    QStringList phrases;

    GestureRig() {
        camera.cameras = {{QStringLiteral("cam-a"), QStringLiteral("Cam A")},
                          {QStringLiteral("cam-b"), QStringLiteral("Cam B")}};
    }
    ~GestureRig() { manager.reset(); }

    GestureMessageManager& build() {
        manager = std::make_unique<GestureMessageManager>(GestureMessageManager::Dependencies{
            store.get(), &clock, &permissions, &camera, detector});
        manager->onPhrase = [this](const QString& phrase) { phrases << phrase; };
        settle();
        return *manager;
    }

    // Runs what the manager queued: the vision queue's tasks, then the main thread's.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            manager->visionQueue().sync([] {});
            QCoreApplication::processEvents();
        }
    }

    // Enables input and waits until capture runs.
    bool runCapture() {
        manager->setEnabled(true);
        settle();
        return QTest::qWaitFor([this] { return manager->isRunning(); }, 10000);
    }

    // One camera frame answered with `result`, processed to the end.
    void frame(const HandPoseResult& result) {
        detector->push(result);
        QVERIFY(camera.deliver(makeGreyImage(64, 48, 128)));
        settle();
    }
    void frames(const HandPoseResult& result, int count) {
        for (int i = 0; i < count; ++i)
            frame(result);
    }
};
