#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "gesture/custom_gesture.h"
#include "gesture/gesture_kind.h"
#include "platform/camera_backend.h"
#include "platform/hand_pose_detector.h"
#include "platform/setting_key.h"
#include "platform/stored_record_texts.h"

class Clock;
class GestureFrameWorker;
class HandPoseDetector;
class PermissionService;
class SerialQueue;
class SettingsStore;

// One selectable camera of the gesture page.
struct VideoDeviceOption {
    QString id;
    QString name;
    friend bool operator==(const VideoDeviceOption&, const VideoDeviceOption&) = default;
};

// Gesture input: the stored settings, the camera list and selection, the capture, and the
// hand-on of recognised gestures to onPhrase.
//
// Capture: the camera backend runs on the main thread; each start gets a generation and
// the reports of an older one are ignored, so a stop while a start is still opening the
// camera leaves capture stopped. Frames go to the vision queue ("com.murmelot.gesture.vision")
// one at a time: a frame that arrives while the previous one is still being processed is
// dropped and counted. Detection, features, the recording, the custom matching and the
// built-in gate all run there in frame order (GestureFrameWorker); the manager hands its
// commands over as queued tasks and publishes the results on the main thread.
//
// Published status and recording texts are Chinese only; the page maps them.
//
// Thread rules: main thread only, except that frames may come from any thread. The camera
// backend, the detector and the clock must outlive the manager.
class GestureMessageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString lastGestureLabel READ lastGestureLabel NOTIFY lastGestureLabelChanged)
    Q_PROPERTY(int stableFrameThreshold READ stableFrameThreshold WRITE setStableFrameThreshold
                   NOTIFY stableFrameThresholdChanged)
    Q_PROPERTY(double cooldownSeconds READ cooldownSeconds WRITE setCooldownSeconds NOTIFY
                   cooldownSecondsChanged)
    Q_PROPERTY(bool isRecordingCustomGesture READ isRecordingCustomGesture NOTIFY recordingChanged)
    Q_PROPERTY(QString recordingProgressText READ recordingProgressText NOTIFY recordingChanged)
    Q_PROPERTY(int recordingSampleCount READ recordingSampleCount NOTIFY recordingChanged)
    Q_PROPERTY(QString selectedVideoDeviceUniqueID READ selectedVideoDeviceUniqueID WRITE
                   setSelectedVideoDeviceUniqueID NOTIFY selectedVideoDeviceUniqueIDChanged)

public:
    static inline const SettingKey<bool> kEnabled{"Murmelot.gestureInput.enabled", false};
    static inline const SettingKey<qint64> kStableFrames{"Murmelot.gestureInput.stableFrames", 0};
    static inline const SettingKey<double> kCooldown{"Murmelot.gestureInput.cooldownSeconds", 2.0};
    static inline const SettingKey<QString> kSelectedCamera{
        "Murmelot.gestureInput.selectedVideoDevice", QString()};
    static inline const SettingKey<QByteArray> kCustomGestures{
        "Murmelot.gestureInput.customGestures", QByteArray()};
    static SettingKey<QString> phraseKey(GestureKind kind);

    static constexpr int kDefaultStableFrames = 5;
    static constexpr int kMinStableFrames = 2;
    static constexpr int kMaxStableFrames = 20;
    static constexpr double kMinCooldown = 0.5;
    static constexpr double kMaxCooldown = 10.0;

    struct Dependencies {
        SettingsStore* store = nullptr;
        Clock* clock = nullptr;
        PermissionService* permissions = nullptr;
        CameraBackend* camera = nullptr;
        std::shared_ptr<HandPoseDetector> detector;
    };

    // Reads the settings and writes the resolved phrases back; starts nothing and does not
    // ask the camera backend for its cameras (start() and refreshVideoDevices() do).
    explicit GestureMessageManager(Dependencies dependencies, QObject* parent = nullptr);
    ~GestureMessageManager() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isRunning() const { return m_running; }
    QString statusText() const { return m_statusText; }
    QString lastGestureLabel() const { return m_lastGestureLabel; }
    int stableFrameThreshold() const { return m_stableFrames; }
    void setStableFrameThreshold(int frames);
    double cooldownSeconds() const { return m_cooldown; }
    void setCooldownSeconds(double seconds);

    // The stored phrase of a built-in gesture, as typed (possibly blank).
    QString storedPhrase(GestureKind kind) const;
    void setStoredPhrase(GestureKind kind, const QString& phrase);
    // The default phrase in the interface language in force now.
    QString defaultPhrase(GestureKind kind) const;
    // What the gesture hands on: the stored phrase unless it is blank, else the default.
    QString phrase(GestureKind kind) const;

    QList<VideoDeviceOption> availableVideoDevices() const { return m_devices; }
    QString selectedVideoDeviceUniqueID() const { return m_selectedCamera; }
    void setSelectedVideoDeviceUniqueID(const QString& id);

    void start();
    void stop();
    // After a change of camera: a running capture moves to the selected camera; with input
    // enabled and no capture, input starts.
    void restart();
    // Lists the cameras again; keeps the selection while its camera is there, else takes
    // the first one (or "" with none), which with input enabled restarts capture. The list
    // and the selection are handed over on the main thread's next turn, except those of the
    // run's first listing, which take effect before this returns and restart nothing.
    void refreshVideoDevices();

    QList<CustomGesture> customGestures() const { return m_customGestures; }
    bool isRecordingCustomGesture() const { return m_recordingId != 0; }
    QString recordingProgressText() const { return m_recordingText; }
    int recordingSampleCount() const { return m_recordingCount; }
    // The last recording was not kept: the settings file has no room for it (see
    // StoredRecordList::write). Until the next recording starts.
    bool recordingRefused() const { return m_recordingRefused; }
    // Both are trimmed; a blank one starts nothing. Replaces a recording under way.
    void startRecordingCustomGesture(const QString& name, const QString& phrase);
    void cancelRecordingCustomGesture();
    // Removes every custom gesture with `id` and saves; false (nothing changed) when the store
    // refuses the shorter list: the others' texts written anew can be longer than they were
    // stored, and a list the store holds for the run (SettingsStore::holdEntry()) takes no
    // change.
    bool deleteCustomGesture(const QUuid& id);

    // Called with the phrase of every gesture handed on (main thread).
    std::function<void(const QString& phrase)> onPhrase;

    // The last frame processed while capture runs, for the preview; null while stopped.
    std::shared_ptr<const BgraImage> latestFrame() const;
    // What the detector made of that frame: whether it saw a hand, and the square it looked
    // for it in (corners in normalised picture coordinates, y upwards), if any.
    struct HandInView {
        bool seen = false;
        std::optional<std::array<QPointF, 4>> region;
    };
    HandInView latestHandInView() const;

    // Frames dropped because the previous one was still being processed.
    quint64 droppedFrameCount() const { return m_frames->dropped.load(); }
    // The vision queue, for tests and benchmarks that must wait for the frames given.
    SerialQueue& visionQueue() const { return *m_visionQueue; }

signals:
    void isEnabledChanged();
    void isRunningChanged();
    void statusTextChanged();
    void lastGestureLabelChanged();
    void stableFrameThresholdChanged();
    void cooldownSecondsChanged();
    void phrasesChanged();
    void customGesturesChanged();
    void recordingChanged();
    void availableVideoDevicesChanged();
    void selectedVideoDeviceUniqueIDChanged();
    // A new preview frame (at most one notice waits at a time, so a slow main thread sees
    // the newest frame, not a backlog).
    void latestFrameChanged();

private:
    struct FrameGate {
        std::atomic<bool> busy{false};
        std::atomic<quint64> dropped{0};
        std::atomic<int> stableFrames{kDefaultStableFrames};
        std::atomic<double> cooldown{2.0};
        // Frames are shown only between a started capture and the next stop.
        bool showing = false;  // guarded by previewMutex
        std::atomic<bool> previewNoticePending{false};
        // An unreadable frame is being reported; the next good one takes it back.
        std::atomic<bool> unreadableReported{false};
        mutable std::mutex previewMutex;
        std::shared_ptr<const BgraImage> preview;  // guarded by previewMutex
        HandInView handInView;                     // guarded by previewMutex
    };
    enum class CaptureState { idle, starting, running };

    void setStatusText(const QString& text);
    void clearUnreadableFrameStatus();
    void setRunning(bool running);
    void applyRunning(bool running);
    void startCaptureSession();
    void stopCaptureSession();
    void handleCameraStarted(quint64 generation);
    void handleCameraFailed(quint64 generation);
    void handleFrame(std::shared_ptr<const CameraFrame> frame);
    void updateWorkerActive();
    void handOnBuiltIn(GestureKind kind);
    void handOnCustom(const CustomGesture& gesture);
    void handleRecordingSample(quint64 recordingId, int samples,
                               const std::optional<CustomGesture>& recorded);
    void publishCustomGestures();
    void publishPreview(std::shared_ptr<const BgraImage> image, const HandPoseResult& result);
    bool interfaceIsEnglish() const;
    QList<CameraDevice> discoverCameras() const;
    void takeCameraList(const QList<VideoDeviceOption>& options);

    SettingsStore& m_store;
    Clock& m_clock;
    PermissionService& m_permissions;
    CameraBackend& m_camera;
    std::shared_ptr<HandPoseDetector> m_detector;

    bool m_enabled = false;
    bool m_running = false;
    QString m_statusText = QStringLiteral("未启用");
    QString m_lastGestureLabel = QStringLiteral("无");
    int m_stableFrames = kDefaultStableFrames;
    double m_cooldown = 2.0;
    QList<VideoDeviceOption> m_devices;
    QString m_selectedCamera;
    bool m_camerasListed = false;
    QList<CustomGesture> m_customGestures;
    // The stored text of the gestures as last made, with each gesture's own text.
    StoredRecordTexts<CustomGesture> m_storedTexts;
    quint64 m_recordingId = 0;  // 0: not recording
    quint64 m_lastRecordingId = 0;
    QString m_recordingText;
    int m_recordingCount = 0;
    bool m_recordingRefused = false;

    CaptureState m_capture = CaptureState::idle;
    quint64 m_generation = 0;
    QString m_openingCameraName;

    std::shared_ptr<FrameGate> m_frames = std::make_shared<FrameGate>();
    // Used on the vision queue only, after construction.
    std::shared_ptr<GestureFrameWorker> m_worker;
    std::unique_ptr<SerialQueue> m_visionQueue;
};
