/*
 * Connects the camera, the hand detector, the frame worker and the settings, and reports gestures
 * as phrases through onPhrase. Camera frames go to the vision queue, where they are converted,
 * detected and given to the worker; what comes of them is posted back to the main thread, which
 * owns the published state. The two sides share only m_frames, through atomics and a preview
 * mutex, while commands to the worker travel as queued tasks. Each capture carries a generation
 * number and each recording an id, so reports that arrive late can be told apart and dropped.
 */
#include "gesture/gesture_message_manager.h"

#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "gesture/gesture_frame_worker.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hand_pose_detector.h"
#include "platform/interface_text.h"
#include "platform/main_thread.h"
#include "platform/permission_service.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"

namespace {

// One constant for both uses: clearUnreadableFrameStatus() recognises the report by comparing the
// status with this exact text.
const QString kUnreadableFrame = QStringLiteral("无法读取视频帧");

QString runningStatus(const QString& cameraName) {
    return QStringLiteral("运行中（") + cameraName + QStringLiteral("）");
}

QString recordingStatus(int samples) {
    return QStringLiteral("录制中（%1/%2）")
        .arg(samples)
        .arg(GestureFrameWorker::kRecordingSamples);
}

}  // namespace

SettingKey<QString> GestureMessageManager::phraseKey(GestureKind kind) {
    switch (kind) {
        case GestureKind::openPalm:
            return {"Murmelot.gestureInput.phrase.openPalm", QString()};
        case GestureKind::thumbsUp:
            return {"Murmelot.gestureInput.phrase.thumbsUp", QString()};
        case GestureKind::ok:
            break;
    }
    return {"Murmelot.gestureInput.phrase.ok", QString()};
}

GestureMessageManager::GestureMessageManager(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_store(*dependencies.store),
      m_clock(*dependencies.clock),
      m_permissions(*dependencies.permissions),
      m_camera(*dependencies.camera),
      m_detector(std::move(dependencies.detector)),
      m_worker(std::make_shared<GestureFrameWorker>()),
      m_visionQueue(std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.gesture.vision"))) {
    m_enabled = kEnabled.read(m_store);
    // Read as 64 bits and limited to the range of int, so a stored 5000000000 becomes INT_MAX
    // instead of wrapping to an unrelated number.
    const qint64 storedFrames = kStableFrames.read(m_store);
    // Taken as stored (no clamping on load); only 0 or nothing means the default.
    m_stableFrames = storedFrames == 0 ? kDefaultStableFrames
                                       : int(std::clamp<qint64>(storedFrames, INT_MIN, INT_MAX));
    m_cooldown = kCooldown.read(m_store);
    // A comparison with NaN is false and no elapsed time exceeds infinity, so with either value
    // the worker would hand on one gesture and then hold back all later ones.
    if (!std::isfinite(m_cooldown))
        m_cooldown = 2.0;
    m_selectedCamera = kSelectedCamera.read(m_store);
    m_customGestures = CustomGesture::load(m_store, kCustomGestures.key(), &m_storedTexts);
    // Called directly, not through the queue: no frame handler is installed yet, so nothing else
    // is using the worker.
    m_worker->setCustomGestures(m_customGestures);
    m_frames->stableFrames = m_stableFrames;
    m_frames->cooldown = m_cooldown;

    // A stored phrase that is the other language's default follows the interface language;
    // every launch writes the resolved phrases back.
    const bool english = interfaceIsEnglish();
    // With an English interface, a stored "同意" for thumbsUp is the Chinese default and becomes
    // "Accepted", while a phrase of the operator's own is kept as stored, surrounding spaces
    // included.
    for (GestureKind kind : kGestureKinds) {
        const std::optional<QString> stored = m_store.stringValue(phraseKey(kind).key());
        const QString trimmed = stored ? stored->trimmed() : QString();
        QString resolved;
        if (trimmed.isEmpty() || trimmed == defaultGesturePhrase(kind, !english))
            resolved = defaultGesturePhrase(kind, english);
        else
            resolved = *stored;
        phraseKey(kind).write(m_store, resolved);
    }

    connect(&m_camera, &CameraBackend::started, this, &GestureMessageManager::handleCameraStarted);
    connect(&m_camera, &CameraBackend::failed, this, &GestureMessageManager::handleCameraFailed);
    m_camera.setFrameHandler(
        [this](std::shared_ptr<const CameraFrame> frame) { handleFrame(std::move(frame)); });
    // The cameras are first listed when input starts or the gestures page is shown (both
    // list them anew anyway): listing brings up the desktop's media framework, which a run
    // without gesture input never needs.
}

GestureMessageManager::~GestureMessageManager() {
    // No frame arrives once the camera has stopped; the queue then finishes what it holds
    // before the manager's members go.
    m_camera.stop();
    // The handler captures `this`, so it must not stay behind in the camera, which the manager
    // only refers to and does not own.
    m_camera.setFrameHandler({});
    disconnect(&m_camera, nullptr, this, nullptr);
    m_visionQueue.reset();
}

bool GestureMessageManager::interfaceIsEnglish() const {
    return InterfaceText::isEnglish(m_store);
}

// Calling this with the value already set still starts or stops; only the signal depends on a
// change.
void GestureMessageManager::setEnabled(bool enabled) {
    const bool changed = m_enabled != enabled;
    m_enabled = enabled;
    kEnabled.write(m_store, enabled);
    if (changed)
        emit isEnabledChanged();
    // The worker is active only while input is both enabled and running. Switching off therefore
    // takes effect here, without waiting for the posted change of m_running; after switching on,
    // applyRunning() calls this again once the capture runs.
    updateWorkerActive();
    if (enabled)
        start();
    else
        stop();
}

void GestureMessageManager::setStableFrameThreshold(int frames) {
    const int clamped = std::clamp(frames, kMinStableFrames, kMaxStableFrames);
    const bool changed = clamped != m_stableFrames;
    m_stableFrames = clamped;
    m_frames->stableFrames = clamped;
    kStableFrames.write(m_store, clamped);
    // Also emitted when the request was clamped to the value already in force. Nothing changed
    // then, but a control still showing the refused number has to read the real one again.
    if (changed || clamped != frames)
        emit stableFrameThresholdChanged();
}

void GestureMessageManager::setCooldownSeconds(double seconds) {
    // std::clamp does not catch NaN, since its comparisons are all false and the NaN would come
    // back out. It is turned into the minimum first.
    const double clamped =
        std::isnan(seconds) ? kMinCooldown : std::clamp(seconds, kMinCooldown, kMaxCooldown);
    const bool changed = clamped != m_cooldown;
    m_cooldown = clamped;
    m_frames->cooldown = clamped;
    kCooldown.write(m_store, clamped);
    if (changed || clamped != seconds)
        emit cooldownSecondsChanged();
}

QString GestureMessageManager::storedPhrase(GestureKind kind) const {
    return phraseKey(kind).read(m_store);
}

void GestureMessageManager::setStoredPhrase(GestureKind kind, const QString& phrase) {
    // An equal phrase is still written when its key is not stored yet, so the choice becomes
    // explicit in the settings.
    if (storedPhrase(kind) == phrase && phraseKey(kind).isStored(m_store))
        return;
    phraseKey(kind).write(m_store, phrase);
    emit phrasesChanged();
}

QString GestureMessageManager::defaultPhrase(GestureKind kind) const {
    return defaultGesturePhrase(kind, interfaceIsEnglish());
}

QString GestureMessageManager::phrase(GestureKind kind) const {
    const QString stored = storedPhrase(kind);
    // Trimming serves the test only. A phrase of nothing but spaces counts as unset, and any other
    // is handed on with its spaces.
    return stored.trimmed().isEmpty() ? defaultPhrase(kind) : stored;
}

// MARK: - Cameras

QList<CameraDevice> GestureMessageManager::discoverCameras() const {
    // Desktop backends may list one device twice; the first of each identifier counts.
    QList<CameraDevice> unique;
    for (const CameraDevice& device : m_camera.devices())
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const CameraDevice& d) { return d.id == device.id; }))
            unique.append(device);
    return unique;
}

void GestureMessageManager::refreshVideoDevices() {
    const QList<CameraDevice> cameras = discoverCameras();
    QList<VideoDeviceOption> options;
    for (const CameraDevice& camera : cameras)
        options.append({camera.id, camera.name});
    QString selection;
    if (!cameras.isEmpty()) {
        // Keeps the chosen camera while it is listed, else takes the first: with "b" chosen and
        // "a" and "c" listed, the selection becomes "a".
        const bool present = std::any_of(cameras.begin(), cameras.end(), [this](const auto& c) {
            return c.id == m_selectedCamera;
        });
        selection = present ? m_selectedCamera : cameras.first().id;
    }
    if (!m_camerasListed) {
        // The first listing of the run takes effect at once: no capture can have started
        // before it (start() lists first), and the capture that may follow it opens the
        // camera it chose, once, instead of being restarted on it by a later hand-over.
        m_camerasListed = true;
        takeCameraList(options);
        if (selection != m_selectedCamera) {
            m_selectedCamera = selection;
            kSelectedCamera.write(m_store, selection);
            emit selectedVideoDeviceUniqueIDChanged();
        }
        return;
    }
    // start() calls this method, and a changed selection can restart the capture. Posting the
    // change lets start() finish before a restart begins.
    MainThread::post(this, [this, options, selection] {
        takeCameraList(options);
        if (selection != m_selectedCamera)
            setSelectedVideoDeviceUniqueID(selection);
    });
}

void GestureMessageManager::takeCameraList(const QList<VideoDeviceOption>& options) {
    if (m_devices == options)
        return;
    m_devices = options;
    emit availableVideoDevicesChanged();
}

void GestureMessageManager::setSelectedVideoDeviceUniqueID(const QString& id) {
    const bool changed = id != m_selectedCamera;
    m_selectedCamera = id;
    kSelectedCamera.write(m_store, id);
    if (!changed)
        return;
    // Announced before the restart, so listeners hear of the new camera ahead of the status
    // changes that the restart brings.
    emit selectedVideoDeviceUniqueIDChanged();
    if (m_enabled)
        restart();
}

// MARK: - Start and stop

void GestureMessageManager::start() {
    // Comes before the enabled test, so the camera list is brought up to date even when input is
    // off.
    refreshVideoDevices();
    if (!m_enabled) {
        setStatusText(QStringLiteral("未启用"));
        return;
    }
    if (m_capture == CaptureState::running)
        return;
    switch (m_permissions.status(PermissionKind::camera)) {
        case SpeechAuthorizationStatus::authorized:
            startCaptureSession();
            break;
        case SpeechAuthorizationStatus::notDetermined: {
            setStatusText(QStringLiteral("等待摄像头权限"));
            // The answer may arrive after the manager is gone. QPointer turns null when its object
            // is destroyed, which the callback tests before touching a member.
            QPointer<GestureMessageManager> self(this);
            m_permissions.requestAccess(PermissionKind::camera, [self](bool granted) {
                if (!self)
                    return;
                if (granted)
                    self->startCaptureSession();
                else
                    self->setStatusText(QStringLiteral("摄像头权限被拒绝"));
            });
            break;
        }
        case SpeechAuthorizationStatus::denied:
        case SpeechAuthorizationStatus::restricted:
            setStatusText(QStringLiteral("摄像头权限被拒绝"));
            break;
        default:
            setStatusText(QStringLiteral("摄像头权限异常"));
            break;
    }
}

void GestureMessageManager::stop() {
    stopCaptureSession();
    setRunning(false);
    setStatusText(m_enabled ? QStringLiteral("已停止") : QStringLiteral("未启用"));
}

void GestureMessageManager::restart() {
    // A capture that is starting or running is past the permission check, so it is replaced
    // directly. From idle, the full start() is needed, with its permission check.
    if (m_capture != CaptureState::idle) {
        stopCaptureSession();
        setRunning(false);
        startCaptureSession();
    } else if (m_enabled) {
        start();
    }
}

void GestureMessageManager::startCaptureSession() {
    // Loading is asked for at each start, before the camera is opened, so a missing model is
    // reported without switching the camera on.
    if (!m_detector || !m_detector->load()) {
        setStatusText(QStringLiteral("未找到手势模型"));
        return;
    }
    const QList<CameraDevice> cameras = discoverCameras();
    auto chosen = std::find_if(cameras.begin(), cameras.end(),
                               [this](const CameraDevice& c) { return c.id == m_selectedCamera; });
    // The chosen camera may have gone since it was selected; the first one listed stands in for
    // this capture, and the stored selection is not touched here. After this step, end() can only
    // mean that no camera is listed.
    if (chosen == cameras.end() && !cameras.isEmpty())
        chosen = cameras.begin();
    if (chosen == cameras.end()) {
        setStatusText(QStringLiteral("无法打开摄像头"));
        return;
    }
    // State, name and generation are all set before the camera is asked to start.
    // handleCameraStarted() tests or shows each of them, so a backend that reports from within
    // start() finds them ready.
    m_capture = CaptureState::starting;
    m_openingCameraName = chosen->name;
    const quint64 generation = ++m_generation;
    m_camera.start(*chosen, generation);
}

void GestureMessageManager::stopCaptureSession() {
    // Makes reports of the ended capture stale. If capture 4 is stopped, the number becomes 5, a
    // late report for 4 is dropped, and the next capture gets 6.
    ++m_generation;
    m_capture = CaptureState::idle;
    m_camera.stop();
    bool hadPreview = false;
    {
        std::lock_guard lock(m_frames->previewMutex);
        m_frames->showing = false;
        hadPreview = std::exchange(m_frames->preview, nullptr) != nullptr;
    }
    // Emitted after the lock is released, because a directly connected slot may call
    // latestFrame(), which takes the same mutex.
    if (hadPreview)
        emit latestFrameChanged();
    // Queued behind any frame task already waiting, so whatever that frame adds to the run is
    // cleared as well.
    m_visionQueue->async([worker = m_worker] { worker->resetRun(); });
}

void GestureMessageManager::handleCameraStarted(quint64 generation) {
    // Both tests count: the generation rejects an earlier capture, the state rejects a second
    // report for the same one.
    if (generation != m_generation || m_capture != CaptureState::starting)
        return;
    m_capture = CaptureState::running;
    {
        std::lock_guard lock(m_frames->previewMutex);
        // Previews are let through only from here on; until the camera has reported its start,
        // publishPreview() discards the image.
        m_frames->showing = true;
    }
    setRunning(true);
    setStatusText(runningStatus(m_openingCameraName));
}

void GestureMessageManager::handleCameraFailed(quint64 generation) {
    if (generation != m_generation || m_capture == CaptureState::idle)
        return;
    // A camera that fails while capturing (unplugged, taken by another program) ends the
    // capture: it is not left reporting itself as running.
    const bool wasRunning = m_capture == CaptureState::running;
    // Sets m_capture to idle, which is why wasRunning is read beforehand.
    stopCaptureSession();
    if (wasRunning)
        setRunning(false);
    setStatusText(QStringLiteral("无法打开摄像头"));
}

void GestureMessageManager::setStatusText(const QString& text) {
    // Called from the vision queue as well as from the main thread. Posting keeps m_statusText on
    // the main thread, and the comparison runs there too, against the status in force by then.
    MainThread::post(this, [this, text] {
        if (m_statusText == text)
            return;
        m_statusText = text;
        emit statusTextChanged();
    });
}

void GestureMessageManager::clearUnreadableFrameStatus() {
    // Posted after the report itself, so the report has landed; any later status (a stop,
    // a failed camera) is left alone.
    if (m_statusText == kUnreadableFrame && m_capture == CaptureState::running)
        setStatusText(runningStatus(m_openingCameraName));
}

void GestureMessageManager::setRunning(bool running) {
    MainThread::post(this, [this, running] { applyRunning(running); });
}

void GestureMessageManager::applyRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    emit isRunningChanged();
    updateWorkerActive();
}

void GestureMessageManager::updateWorkerActive() {
    // The flag is computed here and captured by value, so the task does not read the manager's
    // members from the queue. It shares ownership of the worker, which thus outlives the task.
    m_visionQueue->async(
        [worker = m_worker, active = m_enabled && m_running] { worker->setActive(active); });
}

// MARK: - Frames

void GestureMessageManager::handleFrame(std::shared_ptr<const CameraFrame> frame) {
    // One frame in flight: a camera faster than the detector loses frames here instead of
    // queueing them up behind it.
    if (m_frames->busy.exchange(true)) {
        ++m_frames->dropped;
        return;
    }
    m_visionQueue->async([this, frame = std::move(frame)] {
        HandPoseResult result;
        std::optional<BgraImage> converted = frame->toBgra();
        std::shared_ptr<const BgraImage> image;
        if (converted && converted->isValid()) {
            // Shared and const, so the detector and the preview use the same pixels without a
            // copy.
            image = std::make_shared<const BgraImage>(std::move(*converted));
            result = m_detector->detect(*image);
            publishPreview(image, result);
        }
        const GestureFrameWorker::Outcome outcome = m_worker->process(
            result, m_clock.uptime(), m_frames->stableFrames.load(), m_frames->cooldown.load());
        // Cleared once detector and worker are done with the frame. The next one may be queued
        // while the results are being posted, but the serial queue runs its task after this one.
        m_frames->busy = false;
        if (!image) {
            m_frames->unreadableReported = true;
            setStatusText(kUnreadableFrame);
        } else if (m_frames->unreadableReported.exchange(false)) {
            MainThread::post(this, [this] { clearUnreadableFrameStatus(); });
        }
        // Results are captured by value, because the outcome ends with this task while the posted
        // ones run later.
        if (outcome.recordedSamples)
            MainThread::post(
                this, [this, id = outcome.recordingId, n = *outcome.recordedSamples,
                       recorded = outcome.recorded] { handleRecordingSample(id, n, recorded); });
        if (outcome.builtIn)
            MainThread::post(this, [this, kind = *outcome.builtIn] { handOnBuiltIn(kind); });
        if (outcome.custom)
            MainThread::post(this, [this, gesture = *outcome.custom] { handOnCustom(gesture); });
    });
}

void GestureMessageManager::publishPreview(std::shared_ptr<const BgraImage> image,
                                           const HandPoseResult& result) {
    {
        // Checked under the lock that stop() clears the preview under, so no frame of a
        // stopped capture comes back after it.
        std::lock_guard lock(m_frames->previewMutex);
        if (!m_frames->showing)
            return;
        m_frames->preview = std::move(image);
        m_frames->handInView = {result.outcome == HandPoseResult::Outcome::hand, result.region};
    }
    // At most one notice is waiting at a time. If three frames arrive before the main thread gets
    // to it, one signal is emitted and latestFrame() returns the third.
    if (m_frames->previewNoticePending.exchange(true))
        return;
    MainThread::post(this, [this] {
        // Cleared before the signal, so a frame published while the slots run posts a notice of
        // its own instead of going unannounced.
        m_frames->previewNoticePending = false;
        emit latestFrameChanged();
    });
}

std::shared_ptr<const BgraImage> GestureMessageManager::latestFrame() const {
    std::lock_guard lock(m_frames->previewMutex);
    // The caller shares ownership, so its image stays valid after the next frame replaces the
    // preview.
    return m_frames->preview;
}

GestureMessageManager::HandInView GestureMessageManager::latestHandInView() const {
    std::lock_guard lock(m_frames->previewMutex);
    // Stopping clears the preview but leaves handInView as it was; testing the preview keeps a
    // stopped capture's hand from being shown.
    return m_frames->preview ? m_frames->handInView : HandInView{};
}

void GestureMessageManager::handOnBuiltIn(GestureKind kind) {
    m_lastGestureLabel = gestureKindLabel(kind);
    emit lastGestureLabelChanged();
    if (onPhrase)
        onPhrase(phrase(kind));
}

void GestureMessageManager::handOnCustom(const CustomGesture& gesture) {
    m_lastGestureLabel = gesture.name;
    emit lastGestureLabelChanged();
    if (onPhrase)
        onPhrase(gesture.phrase);
}

// MARK: - Custom gestures

void GestureMessageManager::startRecordingCustomGesture(const QString& name,
                                                        const QString& phrase) {
    const QString trimmedName = name.trimmed();
    const QString trimmedPhrase = phrase.trimmed();
    // Returns before anything is touched, so an empty name or phrase leaves a recording under way
    // undisturbed.
    if (trimmedName.isEmpty() || trimmedPhrase.isEmpty())
        return;
    // Ids count up from 1, leaving 0 to mean no recording. If recording 2 replaces recording 1, a
    // sample of 1 still waiting on the main thread no longer matches and is dropped.
    m_recordingId = ++m_lastRecordingId;
    m_visionQueue->async([worker = m_worker, id = m_recordingId, trimmedName, trimmedPhrase] {
        worker->startRecording(id, trimmedName, trimmedPhrase);
    });
    m_recordingCount = 0;
    m_recordingText = recordingStatus(0);
    m_recordingRefused = false;
    emit recordingChanged();
}

void GestureMessageManager::cancelRecordingCustomGesture() {
    // Takes effect at once for samples already posted, while the worker itself stops when its
    // queue reaches the task below.
    m_recordingId = 0;
    m_visionQueue->async([worker = m_worker] { worker->cancelRecording(); });
    m_recordingCount = 0;
    m_recordingText.clear();
    m_recordingRefused = false;
    emit recordingChanged();
}

void GestureMessageManager::handleRecordingSample(quint64 recordingId, int samples,
                                                  const std::optional<CustomGesture>& recorded) {
    // Samples of a recording cancelled or replaced since are old news.
    if (recordingId != m_recordingId)
        return;
    m_recordingCount = samples;
    m_recordingText = recordingStatus(samples);
    if (recorded) {
        // The worker has ended the recording on its side already; this brings the manager into
        // line, whether or not the save succeeds.
        m_recordingId = 0;
        // Works on a copy, so a refused save leaves the list in memory equal to what was loaded or
        // last saved.
        QList<CustomGesture> list = m_customGestures;
        list.append(*recorded);
        // Stored first: a gesture the file has no room for is not kept.
        m_recordingRefused =
            !CustomGesture::save(m_store, kCustomGestures.key(), list, m_storedTexts);
        if (m_recordingRefused) {
            m_recordingText = QStringLiteral("录制未保存：设置文件没有空间");
        } else {
            m_customGestures = std::move(list);
            publishCustomGestures();
            m_recordingText = QStringLiteral("录制完成");
        }
    }
    emit recordingChanged();
}

bool GestureMessageManager::deleteCustomGesture(const QUuid& id) {
    QList<CustomGesture> list = m_customGestures;
    // An id that is not in the list removes nothing; the unchanged list is then saved and
    // published, and the result is still true if the save succeeds.
    list.removeIf([&id](const CustomGesture& g) { return g.id == id; });
    // Stored first, as a recording: a deletion the file has no room for is not published.
    if (!CustomGesture::save(m_store, kCustomGestures.key(), list, m_storedTexts))
        return false;
    m_customGestures = std::move(list);
    publishCustomGestures();
    return true;
}

void GestureMessageManager::publishCustomGestures() {
    // The worker gets its own copy of the list, in queue order: a frame queued earlier is still
    // matched against the old gestures, and its outcome carries the matched gesture itself, not an
    // index into a list that may have changed.
    m_visionQueue->async(
        [worker = m_worker, list = m_customGestures] { worker->setCustomGestures(list); });
    emit customGesturesChanged();
}
