/*
 * Runs the gesture message manager against a rig of fakes for camera, detector, permissions, clock
 * and settings store. Settings the manager is to read are written before build(), because it takes
 * them in there. From then on a test gets capture going with runCapture(), feeds detector results
 * with frame() or frames(), and reads what was handed on from the rig's list of phrases. Camera
 * starts and frame results arrive asynchronously, so settle() or a timed wait stands between an
 * action and the checks that depend on it. Time moves only by the rig's clock, which makes
 * cooldown limits exact.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <future>

#include "gesture/gesture_frame_worker.h"
#include "gesture_test_rig.h"
#include "platform/console.h"
#include "platform/interface_text.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_text.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"

using namespace std::chrono_literals;

// Every test makes its own GestureRig, so none depends on settings, clock time or recordings left
// by another, and they can run singly or in any order.
class TestGestureMessageManager : public QObject {
    Q_OBJECT

private slots:
    // Settings
    void stableFramesAreClamped_data();
    void stableFramesAreClamped();
    void cooldownIsClamped_data();
    void cooldownIsClamped();
    void storedStableFramesLoadUnclamped_data();
    void storedStableFramesLoadUnclamped();
    void storedPhrasesFollowTheInterfaceLanguage_data();
    void storedPhrasesFollowTheInterfaceLanguage();
    void clearedPhraseHandsOnTheDefault();

    // Cameras
    void noCameraCannotStart();
    void goneSelectionMovesToTheFirstCamera();
    void choosingAnotherCameraWhileRunningMovesCapture();
    void startingTwiceLeavesOneSession();
    void disabledInputDoesNotStart();
    void stopDuringStartLeavesCaptureStopped();
    void cameraFailureWhileRunningStopsCapture();
    void cameraPermission_data();
    void cameraPermission();
    void missingModelStartsNoCapture();

    // Built-in gestures
    void heldGestureIsHandedOnAtThresholdAndAfterCooldown();
    void frameWithoutHandBreaksTheRun();
    void failedFrameChangesNothing();
    void unreadableFrameIsReported();
    void busyPipelineDropsFrames();
    void previewShowsFramesOnlyWhileRunning();

    // Custom gestures
    void blankNameOrPhraseStartsNothing();
    void recordingTakesExactlyFortySamples();
    void cancelKeepsNoSamples();
    void recordedGestureIsHandedOnWithoutStableWait();
    void customAndBuiltInShareTheCooldown();
    void noGestureIsHandedOnWhileRecording();
    void recordingTheFileHasNoRoomForIsNotKept();
    void unreadableStoredGestureIsKeptAside();
    void storedGesturesRoundTripExactly();
    void deletingRemovesAndSaves();
    void everyChangeStoresTheWholeEncodingOfTheList();
};

// MARK: - Settings

void TestGestureMessageManager::stableFramesAreClamped_data() {
    // The setter keeps the threshold within 2 to 20: 1 is raised to 2, 25 is lowered to 20, and 7
    // passes unchanged.
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("expected");
    QTest::newRow("1 → 2") << 1 << 2;
    QTest::newRow("25 → 20") << 25 << 20;
    QTest::newRow("7 stays") << 7 << 7;
}

void TestGestureMessageManager::stableFramesAreClamped() {
    QFETCH(int, given);
    QFETCH(int, expected);
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    // Attached after build(), so signals sent while loading are not counted and the single one
    // expected comes from the setter.
    QSignalSpy changed(&manager, &GestureMessageManager::stableFrameThresholdChanged);
    manager.setStableFrameThreshold(given);
    QCOMPARE(manager.stableFrameThreshold(), expected);
    QCOMPARE(changed.count(), 1);
    // What is stored is the clamped value, not the one given. The cast is needed because the key
    // reads a qint64 and QCOMPARE wants both sides of one type.
    QCOMPARE(GestureMessageManager::kStableFrames.read(*rig.store), qint64(expected));
}

void TestGestureMessageManager::cooldownIsClamped_data() {
    // The cooldown is held between 0.5 and 10 seconds, with the lower bound itself allowed.
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("expected");
    QTest::newRow("0.2 → 0.5") << 0.2 << 0.5;
    QTest::newRow("0.5 stays") << 0.5 << 0.5;
    QTest::newRow("12 → 10") << 12.0 << 10.0;
    QTest::newRow("3.5 stays") << 3.5 << 3.5;
}

void TestGestureMessageManager::cooldownIsClamped() {
    QFETCH(double, given);
    QFETCH(double, expected);
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    manager.setCooldownSeconds(given);
    QCOMPARE(manager.cooldownSeconds(), expected);
    QCOMPARE(GestureMessageManager::kCooldown.read(*rig.store), expected);
}

void TestGestureMessageManager::storedStableFramesLoadUnclamped_data() {
    // Loading follows other rules than the setter. A missing value and 0 both give the default of
    // 5, while 1 and 30 are taken as they are although the setter would turn them into 2 and 20.
    QTest::addColumn<std::optional<qint64>>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << std::optional<qint64>() << 5;
    QTest::newRow("0") << std::optional<qint64>(0) << 5;
    QTest::newRow("1") << std::optional<qint64>(1) << 1;
    QTest::newRow("30") << std::optional<qint64>(30) << 30;
}

void TestGestureMessageManager::storedStableFramesLoadUnclamped() {
    QFETCH(std::optional<qint64>, stored);
    QFETCH(int, expected);
    GestureRig rig;
    // An empty optional writes nothing, which keeps "never stored" apart from "stored as 0".
    if (stored)
        GestureMessageManager::kStableFrames.write(*rig.store, *stored);
    QCOMPARE(rig.build().stableFrameThreshold(), expected);
}

void TestGestureMessageManager::storedPhrasesFollowTheInterfaceLanguage_data() {
    // A stored phrase that is the default of the other language gives way to the default of the
    // current one; text of the user's own stays. The optional column separates a missing phrase
    // from a blank one.
    QTest::addColumn<QString>("language");
    QTest::addColumn<GestureKind>("kind");
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zh: English default")
        << "zh" << GestureKind::openPalm << std::optional<QString>("Hold on") << "请稍等";
    QTest::newRow("en: Chinese default")
        << "en" << GestureKind::thumbsUp << std::optional<QString>("同意") << "Accepted";
    // Surrounding spaces are ignored when a phrase is compared with the defaults, so this one
    // still counts as the Chinese default and is replaced.
    QTest::newRow("en: Chinese ok, spaced")
        << "en" << GestureKind::ok << std::optional<QString>(" 收到 ") << "Copy";
    // The trimming serves the comparison only: a phrase that matches no default keeps its spaces.
    QTest::newRow("own text kept with its spaces")
        << "en" << GestureKind::ok << std::optional<QString>("  hi  ") << "  hi  ";
    QTest::newRow("spaces only") << "zh" << GestureKind::ok << std::optional<QString>("   ")
                                 << "收到";
    QTest::newRow("none, English")
        << "en" << GestureKind::openPalm << std::optional<QString>() << "Hold on";
    // A language that is neither Chinese nor English gets the Chinese defaults.
    QTest::newRow("none, other language")
        << "fr" << GestureKind::thumbsUp << std::optional<QString>() << "同意";
}

void TestGestureMessageManager::storedPhrasesFollowTheInterfaceLanguage() {
    QFETCH(QString, language);
    QFETCH(GestureKind, kind);
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, expected);
    GestureRig rig;
    // The language has to be stored before build(), since the phrases are matched to it while the
    // manager loads.
    InterfaceText::kLanguage.write(*rig.store, language);
    if (stored)
        GestureMessageManager::phraseKey(kind).write(*rig.store, *stored);
    GestureMessageManager& manager = rig.build();
    QCOMPARE(manager.storedPhrase(kind), expected);
    // Written back, so the settings file holds what the page shows.
    QCOMPARE(GestureMessageManager::phraseKey(kind).read(*rig.store), expected);
}

void TestGestureMessageManager::clearedPhraseHandsOnTheDefault() {
    GestureRig rig;
    InterfaceText::kLanguage.write(*rig.store, QStringLiteral("en"));
    GestureMessageManager& manager = rig.build();
    // Clearing a phrase stores the empty text as it is. The default is put in later, when the
    // gesture is handed on, so the setting and the spoken phrase differ here.
    manager.setStoredPhrase(GestureKind::openPalm, QString());
    QCOMPARE(GestureMessageManager::phraseKey(GestureKind::openPalm).read(*rig.store), QString());
    // An empty text read back does not by itself show that the key exists, hence the separate
    // check.
    QVERIFY(GestureMessageManager::phraseKey(GestureKind::openPalm).isStored(*rig.store));
    QVERIFY(rig.runCapture());
    // Five frames are exactly the default threshold, so the phrase is handed on once.
    rig.frames(TestHands::hand(TestHands::openPalm()), 5);
    QCOMPARE(rig.phrases, QStringList{"Hold on"});
}

// MARK: - Cameras

void TestGestureMessageManager::noCameraCannotStart() {
    GestureRig rig;
    rig.camera.cameras.clear();
    GestureMessageManager& manager = rig.build();
    QVERIFY(manager.availableVideoDevices().isEmpty());
    QCOMPARE(manager.selectedVideoDeviceUniqueID(), QString());
    // Enabling starts capture by itself; no call to start() is needed.
    manager.setEnabled(true);
    rig.settle();
    QCOMPARE(manager.statusText(), QStringLiteral("无法打开摄像头"));
    QVERIFY(!manager.isRunning());
    // The attempt ends before the camera backend is asked to start, although the status text is
    // the same as for a camera that fails to open.
    QCOMPARE(rig.camera.startCount, 0);
}

void TestGestureMessageManager::goneSelectionMovesToTheFirstCamera() {
    GestureRig rig;
    GestureMessageManager::kEnabled.write(*rig.store, true);
    // The second camera is stored as the choice, so capture on Cam B shows that the stored
    // selection wins over the first in the list.
    GestureMessageManager::kSelectedCamera.write(*rig.store, QStringLiteral("cam-b"));
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    QCOMPARE(manager.statusText(), QStringLiteral("运行中（Cam B）"));

    // Cam B is unplugged; a refresh (the page opening) moves to Cam A and restarts there.
    rig.camera.cameras = {{QStringLiteral("cam-c"), QStringLiteral("Cam C")},
                          {QStringLiteral("cam-a"), QStringLiteral("Cam A")}};
    // The new list lacks cam-b and has cam-c at its head, so the selection falls to cam-c even
    // though cam-a is present too. Position in the list decides, not the id or the name.
    manager.refreshVideoDevices();
    rig.settle();
    QCOMPARE(manager.selectedVideoDeviceUniqueID(), QStringLiteral("cam-c"));
    QCOMPARE(GestureMessageManager::kSelectedCamera.read(*rig.store), QStringLiteral("cam-c"));
    // The restart on the other camera finishes later than the change of selection, so the status
    // is waited for while the selection was checked directly.
    QTRY_COMPARE_WITH_TIMEOUT(manager.statusText(), QStringLiteral("运行中（Cam C）"), 10000);
    QVERIFY(manager.isRunning());
    QCOMPARE(rig.camera.openId, QStringLiteral("cam-c"));
    QCOMPARE(manager.availableVideoDevices().size(), 2);
}

void TestGestureMessageManager::choosingAnotherCameraWhileRunningMovesCapture() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    QCOMPARE(rig.camera.openId, QStringLiteral("cam-a"));
    manager.setSelectedVideoDeviceUniqueID(QStringLiteral("cam-b"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.statusText(), QStringLiteral("运行中（Cam B）"), 10000);
    QVERIFY(manager.isRunning());
    QCOMPARE(rig.camera.openId, QStringLiteral("cam-b"));
    // One open session means the session on cam-a was closed and not left running beside the one
    // on cam-b.
    QCOMPARE(rig.camera.openSessions, 1);
}

void TestGestureMessageManager::startingTwiceLeavesOneSession() {
    GestureRig rig;
    // Held starts stay unanswered until releaseStarts(), which gives the test time to start again
    // while the first start is still under way.
    rig.camera.holdStarts = true;
    GestureMessageManager& manager = rig.build();
    manager.setEnabled(true);
    // The manager is not yet running at this point, so this start is not turned away and goes to
    // the camera as a second one.
    manager.start();
    rig.camera.releaseStarts();
    rig.settle();
    // Both starts reached the camera, but just one session may remain once they are answered.
    QCOMPARE(rig.camera.startCount, 2);
    QCOMPARE(rig.camera.openSessions, 1);
    QVERIFY(manager.isRunning());
    QCOMPARE(manager.statusText(), QStringLiteral("运行中（Cam A）"));
    // Starting while running only lists the cameras again.
    manager.start();
    rig.settle();
    QCOMPARE(rig.camera.startCount, 2);
}

void TestGestureMessageManager::disabledInputDoesNotStart() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QCOMPARE(manager.statusText(), QStringLiteral("未启用"));
    // Without the input enabled, start() does nothing visible: the status stays as it was and the
    // camera is not asked.
    manager.start();
    rig.settle();
    QCOMPARE(manager.statusText(), QStringLiteral("未启用"));
    QCOMPARE(rig.camera.startCount, 0);
    QVERIFY(rig.runCapture());
    manager.setEnabled(false);
    rig.settle();
    QVERIFY(!manager.isRunning());
    // Switching the input off gives the "not enabled" text, not the "stopped" text that stop()
    // leaves behind.
    QCOMPARE(manager.statusText(), QStringLiteral("未启用"));
    // The empty id shows that the camera itself was closed and not merely that the manager's flag
    // went down.
    QCOMPARE(rig.camera.openId, QString());
    QVERIFY(!GestureMessageManager::kEnabled.read(*rig.store));
}

void TestGestureMessageManager::stopDuringStartLeavesCaptureStopped() {
    GestureRig rig;
    rig.camera.holdStarts = true;
    GestureMessageManager& manager = rig.build();
    manager.setEnabled(true);
    // Comes while the start is still held, so the manager must remember that the start is no
    // longer wanted when the answer arrives.
    manager.stop();
    rig.camera.releaseStarts();  // the camera opens after the stop
    rig.settle();
    QVERIFY(!manager.isRunning());
    // The input is still enabled, so the status reads "stopped" and not "not enabled".
    QCOMPARE(manager.statusText(), QStringLiteral("已停止"));
    // A start right after a stop is not refused by the running flag the stop clears.
    rig.camera.holdStarts = false;
    QVERIFY(rig.runCapture());
    // No settle() stands between this stop and the next start. The start has to succeed while the
    // work of the stop may still be pending.
    manager.stop();
    manager.start();
    rig.settle();
    QVERIFY(manager.isRunning());
    QCOMPARE(rig.camera.openSessions, 1);
}

void TestGestureMessageManager::cameraFailureWhileRunningStopsCapture() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    // The camera fails after it had opened properly. The input stays enabled, which is why plain
    // start() can try again further down.
    rig.camera.failRunning();
    rig.settle();
    QVERIFY(!manager.isRunning());
    QCOMPARE(manager.statusText(), QStringLiteral("无法打开摄像头"));
    // A camera that refuses to open leaves capture off as well.
    rig.camera.brokenIds = {QStringLiteral("cam-a")};
    manager.start();
    rig.settle();
    QVERIFY(!manager.isRunning());
    QCOMPARE(manager.statusText(), QStringLiteral("无法打开摄像头"));
}

void TestGestureMessageManager::cameraPermission_data() {
    // The camera permission uses the same status type as speech permission. The "grant" column is
    // the answer the fake gives when the user is asked.
    QTest::addColumn<SpeechAuthorizationStatus>("status");
    QTest::addColumn<bool>("grant");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("asked, granted")
        << SpeechAuthorizationStatus::notDetermined << true << true << "运行中（Cam A）";
    QTest::newRow("asked, refused")
        << SpeechAuthorizationStatus::notDetermined << false << false << "摄像头权限被拒绝";
    // "grant" is true here and in the restricted row, yet capture must stay off: once the status
    // is settled, the answer to a question has no say.
    QTest::newRow("denied") << SpeechAuthorizationStatus::denied << true << false
                            << "摄像头权限被拒绝";
    QTest::newRow("restricted") << SpeechAuthorizationStatus::restricted << true << false
                                << "摄像头权限被拒绝";
}

void TestGestureMessageManager::cameraPermission() {
    QFETCH(SpeechAuthorizationStatus, status);
    QFETCH(bool, grant);
    QFETCH(bool, running);
    QFETCH(QString, statusText);
    GestureRig rig;
    rig.permissions.camera = status;
    rig.permissions.grant = grant;
    GestureMessageManager& manager = rig.build();
    manager.setEnabled(true);
    rig.settle();
    QCOMPARE(manager.isRunning(), running);
    QCOMPARE(manager.statusText(), statusText);
}

void TestGestureMessageManager::missingModelStartsNoCapture() {
    GestureRig rig;
    // Makes the detector's load fail. The model is needed before capture, so a working camera does
    // not help.
    rig.detector->loads = false;
    GestureMessageManager& manager = rig.build();
    manager.setEnabled(true);
    rig.settle();
    QVERIFY(!manager.isRunning());
    QCOMPARE(manager.statusText(), QStringLiteral("未找到手势模型"));
    // The camera is not asked to start when the model cannot be loaded, so it does not come on for
    // nothing.
    QCOMPARE(rig.camera.startCount, 0);
}

// MARK: - Built-in gestures

void TestGestureMessageManager::heldGestureIsHandedOnAtThresholdAndAfterCooldown() {
    GestureRig rig;
    InterfaceText::kLanguage.write(*rig.store, QStringLiteral("en"));
    GestureMessageManager& manager = rig.build();
    // The frame counts and clock steps below rest on these defaults of 5 frames and 2 seconds;
    // changing either default means changing the steps.
    QCOMPARE(manager.stableFrameThreshold(), 5);
    QCOMPARE(manager.cooldownSeconds(), 2.0);
    QVERIFY(rig.runCapture());
    const HandPoseResult palm = TestHands::hand(TestHands::openPalm());

    // The first gesture after launch is not held back by any cooldown.
    rig.frames(palm, 4);
    // Four frames are one short of the threshold; the fifth, sent next, hands the phrase on.
    QVERIFY(rig.phrases.isEmpty());
    rig.frame(palm);
    QCOMPARE(rig.phrases, QStringList{"Hold on"});
    // The label is Chinese although the interface language is English: here the language setting
    // governs the phrase, not the label.
    QCOMPARE(manager.lastGestureLabel(), QStringLiteral("张开手掌"));

    // Held on: not again until more than 2 s have passed.
    rig.clock.advance(1s);
    rig.frame(palm);
    rig.clock.advance(1s);
    rig.frame(palm);
    // The clock stands at exactly 2 s since the hand-on, and still nothing is sent. The time
    // passed must be greater than the cooldown, not equal to it.
    QCOMPARE(rig.phrases.size(), 1);
    // Now 2.1 s have passed. One frame is enough, because the run kept growing during the cooldown
    // and is well over the threshold.
    rig.clock.advance(100ms);
    rig.frame(palm);
    QCOMPARE(rig.phrases, (QStringList{"Hold on", "Hold on"}));

    // Another gesture starts its own run.
    rig.clock.advance(3s);
    rig.frames(TestHands::hand(TestHands::thumbsUp()), 4);
    // The 3 s step has already ended the cooldown, so only the run of 4 holds the new gesture
    // back; the palm frames before it do not count towards it.
    QCOMPARE(rig.phrases.size(), 2);
    rig.frame(TestHands::hand(TestHands::thumbsUp()));
    QCOMPARE(rig.phrases.last(), QStringLiteral("Accepted"));
    QCOMPARE(manager.lastGestureLabel(), QStringLiteral("点赞"));
}

void TestGestureMessageManager::frameWithoutHandBreaksTheRun() {
    GestureRig rig;
    rig.build();
    QVERIFY(rig.runCapture());
    const HandPoseResult ok = TestHands::hand(TestHands::okSign());
    // Four frames before the gap and four after make eight in all, but neither run reaches five. A
    // frame without a hand sets the count back to nothing.
    rig.frames(ok, 4);
    rig.frame(TestHands::noHand());
    rig.frames(ok, 4);
    QVERIFY(rig.phrases.isEmpty());
    rig.frame(ok);
    QCOMPARE(rig.phrases, QStringList{"收到"});
}

void TestGestureMessageManager::failedFrameChangesNothing() {
    GestureRig rig;
    rig.build();
    QVERIFY(rig.runCapture());
    const HandPoseResult palm = TestHands::hand(TestHands::openPalm());
    rig.frames(palm, 4);
    rig.frame(TestHands::failed());
    QVERIFY(rig.phrases.isEmpty());
    // The failed frame neither added to the run of four nor ended it, so this palm is the fifth.
    // That is the difference from a frame in which no hand was found.
    rig.frame(palm);
    QCOMPARE(rig.phrases, QStringList{"请稍等"});
}

void TestGestureMessageManager::unreadableFrameIsReported() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    // An empty image is still accepted by the camera side; it is the reading of its pixels that
    // fails afterwards.
    QVERIFY(rig.camera.deliver(BgraImage{}));
    rig.settle();
    QCOMPARE(manager.statusText(), QStringLiteral("无法读取视频帧"));
    // The frame is given up before detection, so the detector does not see it.
    QCOMPARE(rig.detector->detections(), 0);

    // Capture carries on: the next good frame takes the report back.
    rig.frame(HandPoseResult{});
    // The expected name is that of the first camera, the one capture runs on when nothing was
    // selected.
    QCOMPARE(manager.statusText(),
             QStringLiteral("运行中（") + rig.camera.devices().first().name + QStringLiteral("）"));
    QVERIFY(manager.isRunning());
}

void TestGestureMessageManager::busyPipelineDropsFrames() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    // The first frame holds the vision queue until the test lets it go.
    std::promise<void> release;
    // A shared_future can be copied, which a plain future cannot, so the callback can hold it by
    // value.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    // Only the first detection may block. The exchange reads the flag and clears it in one step,
    // so later detections go straight through.
    bool first = true;
    rig.detector->onDetect = [&, released] {
        if (std::exchange(first, false)) {
            entered.set_value();
            released.wait();
        }
    };
    QVERIFY(rig.camera.deliver(makeGreyImage(8, 8, 0)));
    // Waits until the detector is really inside the first frame. Without this the next two
    // deliveries might arrive before the pipeline is busy and the count of drops would vary.
    entered.get_future().wait();
    QVERIFY(rig.camera.deliver(makeGreyImage(8, 8, 0)));
    QVERIFY(rig.camera.deliver(makeGreyImage(8, 8, 0)));
    // Has to come before settle(): the vision queue cannot finish its work while the detector is
    // still waiting.
    release.set_value();
    rig.settle();
    // Both frames delivered during the wait were dropped, not queued, so the detector ran once for
    // three deliveries.
    QCOMPARE(manager.droppedFrameCount(), quint64(2));
    QCOMPARE(rig.detector->detections(), 1);
    QVERIFY(rig.camera.deliver(makeGreyImage(8, 8, 0)));
    rig.settle();
    // The pipeline takes frames again once it is free; dropping has no lasting effect.
    QCOMPARE(rig.detector->detections(), 2);
}

void TestGestureMessageManager::previewShowsFramesOnlyWhileRunning() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    QSignalSpy changed(&manager, &GestureMessageManager::latestFrameChanged);
    QVERIFY(!manager.latestFrame());
    rig.frame(TestHands::noHand());
    QCOMPARE(changed.count(), 1);
    QVERIFY(manager.latestFrame());
    QCOMPARE(manager.latestFrame()->width, 64);
    manager.stop();
    rig.settle();
    QVERIFY(!manager.latestFrame());
    // One signal came with the frame and one with its removal on stop, so a preview that listens
    // to the signal also learns when to go blank.
    QCOMPARE(changed.count(), 2);
}

// MARK: - Custom gestures

void TestGestureMessageManager::blankNameOrPhraseStartsNothing() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    manager.startRecordingCustomGesture(QStringLiteral("   "), QStringLiteral("Pause"));
    // Line breaks and tabs count as blank just as spaces do. One blank field is enough to refuse
    // the recording, even when the other is filled.
    manager.startRecordingCustomGesture(QStringLiteral("Pause"), QStringLiteral("\n\t"));
    QVERIFY(!manager.isRecordingCustomGesture());
    QCOMPARE(manager.recordingProgressText(), QString());
}

void TestGestureMessageManager::recordingTakesExactlyFortySamples() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    // The spaces and the line break around both texts are there to be trimmed; the finished
    // gesture is checked for "Pause" and "Please pause".
    manager.startRecordingCustomGesture(QStringLiteral("  Pause "),
                                        QStringLiteral(" Please pause\n"));
    QVERIFY(manager.isRecordingCustomGesture());
    QCOMPARE(manager.recordingProgressText(), QStringLiteral("录制中（0/40）"));
    // Lets the work queued by the start finish, so that the first frame already counts as a
    // sample.
    rig.settle();

    const HandPoseResult palm = TestHands::hand(TestHands::openPalm());
    rig.frame(palm);
    QCOMPARE(manager.recordingProgressText(), QStringLiteral("录制中（1/40）"));
    // Frames without a hand or without features add nothing and end nothing.
    rig.frame(TestHands::noHand());
    // A hand is found here, but with the wrist at a confidence of 0.1 no features can be drawn
    // from it, so it gives no sample.
    HandObservation unsure = TestHands::openPalm();
    unsure[HandJoint::wrist].confidence = 0.1f;
    rig.frame(TestHands::hand(unsure));
    QCOMPARE(manager.recordingSampleCount(), 1);
    // One sample plus these 38 make 39, the last state in which the recording is still open and no
    // gesture exists.
    rig.frames(palm, 38);
    QCOMPARE(manager.recordingProgressText(), QStringLiteral("录制中（39/40）"));
    QVERIFY(manager.customGestures().isEmpty());

    // The 40th sample finishes; a 41st frame right behind it records nothing.
    rig.detector->push(palm);
    rig.detector->push(palm);
    QVERIFY(rig.camera.deliver(makeGreyImage(8, 8, 0)));
    // An empty job run in step with the vision queue waits until the first frame is through, so
    // the second is not dropped as busy. Using settle() here would also let the manager finish the
    // recording first, and the case of a frame close behind would be lost.
    rig.manager->visionQueue().sync([] {});
    QVERIFY(rig.camera.deliver(makeGreyImage(8, 8, 0)));
    rig.settle();
    QVERIFY(!manager.isRecordingCustomGesture());
    QCOMPARE(manager.recordingProgressText(), QStringLiteral("录制完成"));
    // The count stays at 40 after the end, unlike after a cancel, where it returns to 0.
    QCOMPARE(manager.recordingSampleCount(), 40);
    QCOMPARE(manager.customGestures().size(), 1);
    const CustomGesture gesture = manager.customGestures().first();
    QCOMPARE(gesture.name, QStringLiteral("Pause"));
    QCOMPARE(gesture.phrase, QStringLiteral("Please pause"));
    QCOMPARE(int(gesture.samples.size()), 40);
    // Saved at once.
    QCOMPARE(CustomGesture::load(*rig.store, GestureMessageManager::kCustomGestures.key()),
             manager.customGestures());
}

void TestGestureMessageManager::cancelKeepsNoSamples() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    manager.startRecordingCustomGesture(QStringLiteral("Pause"), QStringLiteral("Please pause"));
    rig.frames(TestHands::hand(TestHands::openPalm()), 3);
    QCOMPARE(manager.recordingSampleCount(), 3);
    // A sample already on its way when the cancel comes does not show up afterwards.
    rig.detector->push(TestHands::hand(TestHands::openPalm()));
    // No settle() follows, so the cancel overtakes a frame whose sample has not yet been reported
    // to the manager.
    QVERIFY(rig.camera.deliver(makeGreyImage(8, 8, 0)));
    manager.cancelRecordingCustomGesture();
    rig.settle();
    QVERIFY(!manager.isRecordingCustomGesture());
    // The three samples taken earlier are gone as well, not just the late one.
    QCOMPARE(manager.recordingSampleCount(), 0);
    QCOMPARE(manager.recordingProgressText(), QString());
    // A new recording starts from nothing.
    manager.startRecordingCustomGesture(QStringLiteral("Pause"), QStringLiteral("Please pause"));
    rig.settle();
    rig.frame(TestHands::hand(TestHands::openPalm()));
    QCOMPARE(manager.recordingProgressText(), QStringLiteral("录制中（1/40）"));
}

// Records `hand` as a gesture of that name.
static void record(GestureRig& rig, const QString& name, const HandObservation& hand) {
    // The phrase is built from the name, so a test can tell from the phrase which recording
    // matched: "Pause" gives "Pause phrase".
    rig.manager->startRecordingCustomGesture(name, name + QStringLiteral(" phrase"));
    rig.settle();
    // The recording ends by itself at the worker's own sample count, so the helper follows if that
    // number changes.
    rig.frames(TestHands::hand(hand), GestureFrameWorker::kRecordingSamples);
    QVERIFY(!rig.manager->isRecordingCustomGesture());
}

void TestGestureMessageManager::recordedGestureIsHandedOnWithoutStableWait() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    record(rig, QStringLiteral("Pause"), TestHands::openPalm());
    record(rig, QStringLiteral("Again"), TestHands::openPalm());  // same template, later
    // Two recordings sent 80 palm frames through without a phrase. The clock has not moved either,
    // so no cooldown is running when the next frame comes.
    QVERIFY(rig.phrases.isEmpty());

    // A single frame is enough for a recorded gesture; the threshold of 5 applies to the built-in
    // ones.
    rig.frame(TestHands::hand(TestHands::openPalm()));
    // The earlier of two equally near gestures, at once, ahead of the built-in palm.
    QCOMPARE(rig.phrases, QStringList{"Pause phrase"});
    QCOMPARE(manager.lastGestureLabel(), QStringLiteral("Pause"));
    rig.clock.advance(1s);
    // Six palms would also satisfy the built-in threshold, so this shows that neither the recorded
    // nor the built-in palm gets past the cooldown after 1 s.
    rig.frames(TestHands::hand(TestHands::openPalm()), 6);
    QCOMPARE(rig.phrases.size(), 1);
    // Brings the total to 2.001 s, just over the 2 s cooldown.
    rig.clock.advance(1001ms);
    rig.frame(TestHands::hand(TestHands::openPalm()));
    QCOMPARE(rig.phrases.size(), 2);
}

void TestGestureMessageManager::customAndBuiltInShareTheCooldown() {
    GestureRig rig;
    rig.build();
    QVERIFY(rig.runCapture());
    record(rig, QStringLiteral("Pause"), TestHands::openPalm());
    const HandPoseResult thumbs = TestHands::hand(TestHands::thumbsUp());

    rig.frame(TestHands::hand(TestHands::openPalm()));
    QCOMPARE(rig.phrases, QStringList{"Pause phrase"});
    // A built-in gesture reaching its threshold within the cooldown is held back.
    rig.frames(thumbs, 6);
    // The run of six is past the threshold of 5, so the cooldown started by the recorded gesture
    // is what holds it back.
    QCOMPARE(rig.phrases.size(), 1);
    // A custom match, even one held back, leaves the built-in run alone.
    rig.frame(TestHands::hand(TestHands::openPalm()));
    rig.clock.advance(2100ms);
    // The seventh thumbs-up in the run. Had the palm in between reset the count, this frame would
    // be the first and nothing would be handed on.
    rig.frame(thumbs);
    QCOMPARE(rig.phrases, (QStringList{"Pause phrase", "同意"}));
    // And the built-in hand-on holds the custom one back.
    rig.frame(TestHands::hand(TestHands::openPalm()));
    // The clock has not moved since the built-in hand-on, so the recorded gesture falls within the
    // shared cooldown.
    QCOMPARE(rig.phrases.size(), 2);
}

void TestGestureMessageManager::noGestureIsHandedOnWhileRecording() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    record(rig, QStringLiteral("Pause"), TestHands::openPalm());
    manager.startRecordingCustomGesture(QStringLiteral("Next"), QStringLiteral("Next phrase"));
    rig.settle();
    rig.frames(TestHands::hand(TestHands::openPalm()), 3);   // matches "Pause"
    rig.frames(TestHands::hand(TestHands::thumbsUp()), 10);  // a built-in run
    // Both ways of being handed on were tried: a match with a recorded gesture, which needs one
    // frame, and ten frames of a built-in one, twice the threshold.
    QVERIFY(rig.phrases.isEmpty());
    manager.cancelRecordingCustomGesture();
    rig.settle();
    // The run did not advance while recording: it starts at 1 now.
    rig.frames(TestHands::hand(TestHands::thumbsUp()), 4);
    // If the ten frames seen while recording had counted, the first of these four would already
    // have handed the phrase on.
    QVERIFY(rig.phrases.isEmpty());
    rig.frame(TestHands::hand(TestHands::thumbsUp()));
    QCOMPARE(rig.phrases, QStringList{"同意"});
}

void TestGestureMessageManager::unreadableStoredGestureIsKeptAside() {
    GestureRig rig;
    CustomGesture good{
        QUuid::createUuid(), QStringLiteral("Wave"), QStringLiteral("Hello"), {{0.25f, -0.5f}}};
    // Taken from a valid gesture with one field removed, so the missing samples are the sole
    // reason it cannot be read.
    QJsonObject broken = good.toJson().toObject();
    broken.remove(QStringLiteral("samples"));
    const QJsonArray stored{broken, good.toJson()};
    // Written as raw JSON, since CustomGesture::save() takes whole gestures and could not produce
    // the broken entry.
    rig.store->setValue(GestureMessageManager::kCustomGestures.key(),
                        QJsonDocument(stored).toJson(QJsonDocument::Compact));
    // Has to be in place before build(), because the message about the unreadable entry is printed
    // while the list is loaded.
    ConsoleCapture console;
    GestureMessageManager& manager = rig.build();
    QCOMPARE(manager.customGestures(), QList<CustomGesture>{good});
    QVERIFY(console.contains(QStringLiteral("❌")));
    // The gesture that cannot be read is kept in a file of its own; the one that read stays
    // stored.
    const QString key = GestureMessageManager::kCustomGestures.key();
    // The file set aside holds an array with the broken entry alone, byte for byte in compact
    // form, so its data can still be recovered.
    QCOMPARE(SettingsTestFolder::asideFiles(rig.store->filePath(), key),
             QByteArrayList{QJsonDocument(QJsonArray{broken}).toJson(QJsonDocument::Compact)});
    // The stored list itself was rewritten without the broken entry, so the next load meets only
    // readable ones.
    QCOMPARE(CustomGesture::load(*rig.store, key), QList<CustomGesture>{good});
}

void TestGestureMessageManager::recordingTheFileHasNoRoomForIsNotKept() {
    GestureRig rig;
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    // Another entry takes the settings file to a few bytes short of the room record lists have.
    QVERIFY(fillSettingsFile(*rig.store, StoredRecordList::kMaxFileBytes, 8));
    const QString key = GestureMessageManager::kCustomGestures.key();
    // Kept as an optional, so the later comparison also notices if a key that was absent has been
    // created.
    const std::optional<QByteArray> before = rig.store->dataValue(key);
    QSignalSpy published(&manager, &GestureMessageManager::customGesturesChanged);
    manager.startRecordingCustomGesture(QStringLiteral("Pause"), QStringLiteral("Please pause"));
    rig.settle();
    // All 40 samples are taken as usual; the refusal comes only when the finished gesture is to be
    // stored.
    rig.frames(TestHands::hand(TestHands::openPalm()), 40);
    QVERIFY(!manager.isRecordingCustomGesture());
    QVERIFY(manager.recordingRefused());
    QCOMPARE(manager.recordingProgressText(), QStringLiteral("录制未保存：设置文件没有空间"));
    QVERIFY(manager.customGestures().isEmpty());
    // The list is not changed and then changed back: no signal goes out, so the page does not
    // briefly show a gesture that was not saved.
    QCOMPARE(published.count(), 0);
    QCOMPARE(rig.store->dataValue(key), before);
    // The next recording starts afresh.
    manager.startRecordingCustomGesture(QStringLiteral("Pause"), QStringLiteral("Please pause"));
    // Starting again clears the refusal at once, before a single frame has come.
    QVERIFY(!manager.recordingRefused());
}

void TestGestureMessageManager::storedGesturesRoundTripExactly() {
    GestureRig rig;
    const QUuid id = QUuid::createUuid();
    // The numbers are hard to carry through text: a third has no exact binary form, 1e-7 is very
    // small, 0.99999994 lies just below 1, and 3.4028235e38 is the largest float. The two samples
    // also differ in length.
    CustomGesture gesture{id,
                          QStringLiteral("Wave"),
                          QStringLiteral("Hello"),
                          {{0.1f, -1.0f / 3.0f, 1e-7f, 0.99999994f}, {3.4028235e38f, 0.0f}}};
    CustomGesture::save(*rig.store, GestureMessageManager::kCustomGestures.key(), {gesture});
    const QJsonArray array =
        QJsonDocument::fromJson(*rig.store->dataValue(GestureMessageManager::kCustomGestures.key()))
            .array();
    // The id is stored in the program's own text form, which is upper case, as the next check
    // confirms. QUuid's own toString() would write lower case.
    QCOMPARE(array.first().toObject().value("id").toString(), uuidString(id));
    QCOMPARE(uuidString(id), uuidString(id).toUpper());
    GestureMessageManager& manager = rig.build();
    // Equality must hold for each float exactly, so rounding on the way out or in would show here.
    QCOMPARE(manager.customGestures(), QList<CustomGesture>{gesture});
}

void TestGestureMessageManager::deletingRemovesAndSaves() {
    GestureRig rig;
    const CustomGesture a{QUuid::createUuid(), "A", "a", {{0.0f}}};
    const CustomGesture b{QUuid::createUuid(), "B", "b", {{1.0f}}};
    CustomGesture::save(*rig.store, GestureMessageManager::kCustomGestures.key(), {a, b});
    GestureMessageManager& manager = rig.build();
    QSignalSpy changed(&manager, &GestureMessageManager::customGesturesChanged);
    manager.deleteCustomGesture(a.id);
    QCOMPARE(manager.customGestures(), QList<CustomGesture>{b});
    // An id that is in no gesture leaves the list alone, yet the change signal is still sent,
    // which is why two signals are expected for one real removal.
    manager.deleteCustomGesture(QUuid::createUuid());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(CustomGesture::load(*rig.store, GestureMessageManager::kCustomGestures.key()),
             QList<CustomGesture>{b});
}

// Recordings and deletions after a start: after each, the stored list is byte for byte what
// the whole list encodes to.
void TestGestureMessageManager::everyChangeStoresTheWholeEncodingOfTheList() {
    GestureRig rig;
    const QString key = GestureMessageManager::kCustomGestures.key();
    // Encodes the list from nothing as a yardstick. If the manager updates the stored text piece
    // by piece, the result must still match this exactly, including order and separators.
    const auto wholeText = [](const QList<CustomGesture>& list) {
        QJsonArray array;
        for (const CustomGesture& gesture : list)
            array.append(gesture.toJson());
        return StoredRecordList::text(array);
    };
    // The byte order mark at the start of the phrase and the negative zero are easily lost in
    // encoding, so they sit in an entry that stays stored through several changes.
    const CustomGesture a{QUuid::createUuid(), "A", "\uFEFFa", {{0.0f, -0.0f, 0.5f}}};
    const CustomGesture b{QUuid::createUuid(), "B", "b", {{1.0f}, {1e-7f}}};
    const CustomGesture c{QUuid::createUuid(), "C", "c", {{-2.5f}}};
    CustomGesture::save(*rig.store, key, {a, b, c});
    GestureMessageManager& manager = rig.build();
    QVERIFY(rig.runCapture());
    // Hides the file's record() helper within this test and works on the list's manager directly.
    // Each call appends a gesture by feeding 40 palm frames.
    const auto record = [&](const QString& name) {
        manager.startRecordingCustomGesture(name, name + QStringLiteral(" phrase"));
        rig.settle();
        rig.frames(TestHands::hand(TestHands::openPalm()), 40);
        QVERIFY(!manager.isRecordingCustomGesture());
    };
    // A missing entry becomes empty bytes, so it fails the comparison instead of reading an empty
    // optional.
    const auto stored = [&] { return rig.store->dataValue(key).value_or(QByteArray()); };
    record(QStringLiteral("D"));
    QCOMPARE(manager.customGestures().size(), 4);
    QCOMPARE(stored(), wholeText(manager.customGestures()));
    // Removes an entry from the middle of the list, where the separators on both sides have to
    // come out right.
    manager.deleteCustomGesture(b.id);
    QCOMPARE(stored(), wholeText(manager.customGestures()));
    record(QStringLiteral("E"));
    QCOMPARE(stored(), wholeText(manager.customGestures()));
    manager.deleteCustomGesture(a.id);
    // Together with the line before, this removes one entry from each end. The list went 3, 4, 3,
    // 4 and now down to 2.
    manager.deleteCustomGesture(manager.customGestures().last().id);
    QCOMPARE(manager.customGestures().size(), 2);
    QCOMPARE(stored(), wholeText(manager.customGestures()));
}

// Runs the tests under a core application without a GUI, which still supplies the event loop that
// the timed waits and queued signals need.
QTEST_GUILESS_MAIN(TestGestureMessageManager)
#include "tst_gesture_message_manager.moc"
