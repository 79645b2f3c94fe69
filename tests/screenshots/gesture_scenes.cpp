/*
 * Draws the gesture settings page in four states and hands each to `save`. Every block builds its
 * own camera, manager and page over one shared settings store, whose recorded gestures are copied
 * at the start and written back at the end. A frame goes from SceneCamera::deliver() to the
 * installed handler, and SceneDetector answers any image with the same hand. Work passes between
 * the manager's vision queue and the main event loop, so settle() has to follow each step before
 * the next one relies on its result.
 */
#include "gesture_scenes.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QUuid>

#include "app/app_services.h"
#include "gesture/gesture_message_manager.h"
#include "gesture/ui/gesture_settings_page.h"
#include "platform/hand_pose_detector.h"
#include "platform/serial_queue.h"
#include "platform/stored_record_list.h"
#include "settings_file_fill.h"
#include "widgets/symbol_icons.h"

namespace {

// A camera that shows one painted picture (a stage in soft light) whenever asked.
class SceneCamera : public CameraBackend {
public:
    QList<CameraDevice> devices() override { return cameras; }
    // The signal is queued so that it arrives after start() has returned, as it would from a real
    // device. `generation` goes back unchanged, which lets the receiver match the answer to its
    // request.
    void start(const CameraDevice&, quint64 generation) override {
        QMetaObject::invokeMethod(
            this, [this, generation] { emit started(generation); }, Qt::QueuedConnection);
    }
    void stop() override {}
    // Pushes one frame, synchronously, and does nothing while no handler is set. Frames come only
    // from this call, so a scene decides exactly how many the manager sees.
    void deliver() {
        class Frame : public CameraFrame {
        public:
            std::optional<BgraImage> toBgra() const override {
                // RGB32 holds each pixel as a 32-bit word 0xffRRGGBB. On a little-endian machine
                // its bytes lie in the order blue, green, red, alpha, so they can be copied out as
                // BGRA without conversion.
                QImage image(640, 480, QImage::Format_RGB32);
                QPainter painter(&image);
                QLinearGradient wall(0, 0, 0, 480);
                wall.setColorAt(0, QColor(0x2b, 0x3a, 0x55));
                wall.setColorAt(1, QColor(0x10, 0x14, 0x1c));
                painter.fillRect(image.rect(), wall);
                QRadialGradient spot(QPointF(320, 200), 220);
                spot.setColorAt(0, QColor(0xf5, 0xd0, 0x9a, 200));
                spot.setColorAt(1, QColor(0xf5, 0xd0, 0x9a, 0));
                painter.fillRect(image.rect(), spot);
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0xe0, 0xb0, 0x90));
                painter.drawRoundedRect(QRectF(280, 220, 80, 90), 20, 20);  // palm
                // Four fingers 20 pixels apart, from x = 282 to 358, within the palm's 280 to 360.
                // The term (i % 3) * 6 gives 0, 6, 12, 0, so their tops are at 140, 146, 152 and
                // 140.
                for (int i = 0; i < 4; ++i)
                    painter.drawRoundedRect(QRectF(282 + i * 20, 140 + (i % 3) * 6, 16, 90), 8, 8);
                painter.drawRoundedRect(QRectF(236, 230, 56, 18), 9, 9);  // thumb
                painter.end();
                BgraImage out;
                out.width = image.width();
                out.height = image.height();
                // Four bytes a pixel make 640 * 4 = 2560 bytes a row.
                out.stride = int(image.bytesPerLine());
                // This constructor copies the pixels, which is needed because `image` is gone once
                // the function returns.
                out.bytes = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                       qsizetype(image.sizeInBytes()));
                return out;
            }
        };
        if (frameHandler())
            frameHandler()(std::make_shared<Frame>());
    }
    QList<CameraDevice> cameras;
};

// Sees the same open hand on every frame, so a recording advances.
class SceneDetector : public HandPoseDetector {
public:
    bool load() override { return true; }
    HandPoseResult detect(const BgraImage&) override {
        HandPoseResult result;
        result.outcome = HandPoseResult::Outcome::hand;
        // Puts the joints on a slanted line in fractions of the picture: joint 0 at (0.40, 0.30),
        // joint 2 at (0.42, 0.33).
        for (int j = 0; j < kHandJointCount; ++j)
            result.hand.points[size_t(j)] = {0.4 + 0.01 * j, 0.3 + 0.015 * j, 0.9f, true};
        // A square turned a little, around the hand in the middle of the picture.
        result.region = std::array<QPointF, 4>{QPointF(0.36, 0.72), QPointF(0.62, 0.76),
                                               QPointF(0.66, 0.30), QPointF(0.40, 0.26)};
        return result;
    }
};

// The empty job returns once the jobs queued before it are done, and processEvents() then delivers
// what they posted to this thread. That may queue more work, so the pair is repeated to let a
// short chain of such steps run out.
void settle(GestureMessageManager& manager) {
    for (int i = 0; i < 4; ++i) {
        manager.visionQueue().sync([] {});
        QCoreApplication::processEvents();
    }
}

}  // namespace

int renderGestureScenes(AppServices& services, const QString& outDir, const QString& suffix,
                        const std::function<bool(QWidget*, const QString&)>& save) {
    int failures = 0;
    auto file = [&](const char* base) {
        return QDir(outDir).filePath(QString::fromLatin1(base) + suffix);
    };
    // An overloaded name cannot be assigned to `auto`, so the overload taking a name and a colour
    // is picked here.
    const auto symbols = qOverload<const QString&, const QColor&>(&SymbolIcons::symbol);
    SettingsStore& store = services.settings();
    const QByteArray storedGestures =
        store.dataValue(GestureMessageManager::kCustomGestures.key()).value_or(QByteArray());

    // Running, with its picture and two recorded gestures.
    {
        // Saved before the manager is built, since the store is the only way these gestures reach
        // it.
        CustomGesture::save(store, GestureMessageManager::kCustomGestures.key(),
                            {{QUuid::createUuid(),
                              QStringLiteral("Pause"),
                              QStringLiteral("Please pause the cue"),
                              {}},
                             {QUuid::createUuid(),
                              QStringLiteral("Wrap up"),
                              QStringLiteral("One minute left"),
                              {}}});
        SceneCamera camera;
        camera.cameras = {{QStringLiteral("hd"), QStringLiteral("HD Cam")}};
        GestureMessageManager manager({&store, &services.clock(), &services.permissions(), &camera,
                                       std::make_shared<SceneDetector>()});
        GestureSettingsPage page(manager, services.languageManager(), symbols);
        page.resize(720, 1180);
        page.show();
        manager.setEnabled(true);
        // Lets the camera's queued `started` arrive before a frame is delivered.
        settle(manager);
        camera.deliver();
        settle(manager);
        failures += save(&page, file("gesture-running")) ? 0 : 1;
        // Input is switched off and the queue drained while camera, manager and page all still
        // exist.
        manager.setEnabled(false);
        settle(manager);
    }
    // No camera, input off, no recorded gesture.
    {
        // Replaces the two gestures of the scene before, as the store is shared. The camera list
        // stays empty and the manager is never enabled.
        CustomGesture::save(store, GestureMessageManager::kCustomGestures.key(), {});
        SceneCamera camera;
        GestureMessageManager manager({&store, &services.clock(), &services.permissions(), &camera,
                                       std::make_shared<SceneDetector>()});
        GestureSettingsPage page(manager, services.languageManager(), symbols);
        page.resize(720, 1180);
        page.show();
        settle(manager);
        failures += save(&page, file("gesture-nocamera")) ? 0 : 1;
    }
    // A recording under way.
    {
        SceneCamera camera;
        camera.cameras = {{QStringLiteral("hd"), QStringLiteral("HD Cam")}};
        GestureMessageManager manager({&store, &services.clock(), &services.permissions(), &camera,
                                       std::make_shared<SceneDetector>()});
        GestureSettingsPage page(manager, services.languageManager(), symbols);
        page.resize(720, 1180);
        page.show();
        manager.setEnabled(true);
        settle(manager);
        manager.startRecordingCustomGesture(QStringLiteral("Wave"), QStringLiteral("Hello"));
        settle(manager);
        // The picture needs a recording still under way, so this count must stay below the number
        // of frames that completes one.
        for (int i = 0; i < 12; ++i) {
            camera.deliver();
            settle(manager);
        }
        failures += save(&page, file("gesture-recording")) ? 0 : 1;
        // Ends the unfinished recording so that the next start begins a new one.
        manager.cancelRecordingCustomGesture();
        // A recording the settings file has no room for.
        fillSettingsFile(store, StoredRecordList::kMaxFileBytes, 8);
        manager.startRecordingCustomGesture(QStringLiteral("Wave"), QStringLiteral("Hello"));
        settle(manager);
        // Feeds frames until the manager itself ends the recording. The loop can end only because
        // the detector reports a hand on every frame.
        while (manager.isRecordingCustomGesture()) {
            camera.deliver();
            settle(manager);
        }
        failures += save(&page, file("gesture-recording-no-room")) ? 0 : 1;
        // The filler has to go before the gestures are written back, or there might be no room for
        // them.
        store.remove(QStringLiteral("filler"));
        manager.setEnabled(false);
        settle(manager);
    }
    store.setValue(GestureMessageManager::kCustomGestures.key(), storedGestures);
    return failures;
}
