/*
 * Feeds frames from a live camera or a looping video file to a frame handler. Both backends share
 * one path: a video sink emits a frame, VideoSinkFrames wraps it and passes it on under a mutex,
 * and pixels are converted later, when toBgra() is called. start() first stops the capture before
 * it and stores a generation number, which stop() zeroes, so signals still queued from an earlier
 * capture are recognised and dropped.
 */
#include "gesture/backends/qt_camera_backend.h"

#include <QCamera>
#include <QCameraDevice>
#include <QFileInfo>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <mutex>

namespace {

// A frame as the media backend gave it; its pixels are converted on the consumer's worker.
class VideoFrame : public CameraFrame {
public:
    explicit VideoFrame(QVideoFrame frame) : m_frame(std::move(frame)) {}

    // Empty when the frame cannot be turned into an image or the image cannot be converted.
    std::optional<BgraImage> toBgra() const override {
        QImage image = m_frame.toImage();
        if (image.isNull())
            return std::nullopt;
        // Both formats hold a pixel as one 32-bit 0xAARRGGBB value, which lies in memory as B, G,
        // R, A on a little-endian machine, so either can be copied as it is.
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_RGB32);
        if (image.isNull())
            return std::nullopt;
        BgraImage out;
        out.width = image.width();
        out.height = image.height();
        out.stride = int(image.bytesPerLine());
        // A deep copy, since the image and its pixels go away at the end of this method. It spans
        // stride × height bytes, any padding at the row ends included.
        out.bytes = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                               qsizetype(image.sizeInBytes()));
        return out;
    }

private:
    QVideoFrame m_frame;
};

// The format to ask for: 640 × 480, else the smallest larger one, else the largest.
QCameraFormat chooseFormat(const QCameraDevice& device) {
    // Stays null when the device lists no formats; start() then leaves the camera's own default in
    // place.
    QCameraFormat best;
    for (const QCameraFormat& format : device.videoFormats()) {
        const QSize size = format.resolution();
        if (size == QSize(640, 480))
            return format;
        // Both sides have to reach the minimum: 1920 × 400 does not count as large despite its
        // area.
        const bool large = size.width() >= 640 && size.height() >= 480;
        if (best.isNull()) {
            best = format;
            continue;
        }
        const QSize bestSize = best.resolution();
        const bool bestLarge = bestSize.width() >= 640 && bestSize.height() >= 480;
        const qint64 area = qint64(size.width()) * size.height();
        const qint64 bestArea = qint64(bestSize.width()) * bestSize.height();
        // Among 1280 × 720, 800 × 600 and 320 × 240 this settles on 800 × 600; among 320 × 240 and
        // 352 × 288 alone, on the latter.
        if ((large && !bestLarge) || (large && bestLarge && area < bestArea) ||
            (!large && !bestLarge && area > bestArea))
            best = format;
    }
    return best;
}

}  // namespace

// Shared with the sink's frame callback, which may run on the media backend's thread.
struct VideoSinkState {
    // Guards both fields below and is held while a frame is being delivered.
    std::mutex mutex;
    bool active = false;
    VideoSinkFrames::Deliver deliver;
};

VideoSinkFrames::VideoSinkFrames(QObject* parent)
    : QObject(parent), m_sink(new QVideoSink(this)), m_state(std::make_shared<VideoSinkState>()) {
    // The direct connection runs the callback on the thread that emits the frame. It captures the
    // shared state rather than this object, so the mutex and the handler live as long as the
    // callback does.
    connect(
        m_sink, &QVideoSink::videoFrameChanged, this,
        [state = m_state](const QVideoFrame& frame) {
            // Held across deliver(), which is why setActive(false) can wait for a frame under way.
            // The mutex is not recursive, so a handler must not call setActive(), setDeliver() or
            // a backend's stop() from within.
            std::lock_guard lock(state->mutex);
            if (state->active && state->deliver && frame.isValid())
                state->deliver(wrap(frame));
        },
        Qt::DirectConnection);
}

// Copying a QVideoFrame shares its buffer, so wrapping costs no pixel copy.
std::shared_ptr<const CameraFrame> VideoSinkFrames::wrap(const QVideoFrame& frame) {
    return std::make_shared<VideoFrame>(frame);
}

void VideoSinkFrames::setActive(bool active) {
    std::lock_guard lock(m_state->mutex);
    m_state->active = active;
}

void VideoSinkFrames::setDeliver(Deliver deliver) {
    std::lock_guard lock(m_state->mutex);
    m_state->deliver = std::move(deliver);
}

// MARK: - Cameras

QtCameraBackend::QtCameraBackend(QObject* parent) : CameraBackend(parent) {}

// Delivery has to end before the members go, as the handler set in start() uses this object.
QtCameraBackend::~QtCameraBackend() {
    stop();
}

QList<CameraDevice> QtCameraBackend::devices() {
    QList<CameraDevice> list;
    // start() applies the same UTF-8 conversion to the ids when it looks a device up, so the two
    // have to stay alike.
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        list.append({QString::fromUtf8(device.id()), device.description()});
    return list;
}

void QtCameraBackend::start(const CameraDevice& device, quint64 generation) {
    stop();
    m_generation = generation;
    // Stays null when no camera listed now has the requested id, for example after it was
    // unplugged.
    QCameraDevice chosen;
    for (const QCameraDevice& candidate : QMediaDevices::videoInputs())
        if (QString::fromUtf8(candidate.id()) == device.id)
            chosen = candidate;
    if (chosen.isNull()) {
        // Queued, so the signal comes after start() has returned and not in the middle of the
        // caller's own call.
        QMetaObject::invokeMethod(
            this, [this, generation] { emit failed(generation); }, Qt::QueuedConnection);
        return;
    }
    if (!m_session) {
        // Built at the first capture: the session and its sink bring up the media framework.
        m_session = std::make_unique<QMediaCaptureSession>();
        m_frames = new VideoSinkFrames(this);
        m_session->setVideoSink(m_frames->sink());
        m_frames->setDeliver([this](std::shared_ptr<const CameraFrame> frame) {
            if (frameHandler())
                frameHandler()(std::move(frame));
        });
    }
    m_camera = std::make_unique<QCamera>(chosen);
    const QCameraFormat format = chooseFormat(chosen);
    if (!format.isNull())
        m_camera->setCameraFormat(format);
    // Queued as well, so a signal may arrive after another start(). If generation 5 was replaced
    // by 6, the late signal compares 5 with 6 and is ignored.
    connect(
        m_camera.get(), &QCamera::activeChanged, this,
        [this, generation](bool active) {
            if (active && generation == m_generation)
                emit started(generation);
        },
        Qt::QueuedConnection);
    connect(
        m_camera.get(), &QCamera::errorOccurred, this,
        [this, generation](QCamera::Error error) {
            if (error != QCamera::NoError && generation == m_generation)
                emit failed(generation);
        },
        Qt::QueuedConnection);
    m_session->setCamera(m_camera.get());
    // Opened before the camera starts, so the first frame is not dropped.
    m_frames->setActive(true);
    m_camera->start();
}

void QtCameraBackend::stop() {
    // After this no frame reaches the handler, whichever thread the sink delivers on.
    if (m_frames)
        m_frames->setActive(false);
    m_generation = 0;
    // A camera exists only once start() has built the session, so m_session needs no test of its
    // own. The camera is detached from the session before it is destroyed.
    if (m_camera) {
        m_camera->stop();
        m_session->setCamera(nullptr);
        m_camera.reset();
    }
}

// MARK: - Video file

FileCameraBackend::FileCameraBackend(QString path, QObject* parent)
    : CameraBackend(parent), m_path(std::move(path)), m_frames(new VideoSinkFrames(this)) {
    m_frames->setDeliver([this](std::shared_ptr<const CameraFrame> frame) {
        if (frameHandler())
            frameHandler()(std::move(frame));
    });
}

FileCameraBackend::~FileCameraBackend() {
    stop();
}

QList<CameraDevice> FileCameraBackend::devices() {
    // A missing file shows as an empty list, like a computer without a camera.
    if (!QFileInfo(m_path).isFile())
        return {};
    return {{QStringLiteral("file:") + m_path, QFileInfo(m_path).fileName()}};
}

void FileCameraBackend::start(const CameraDevice& device, quint64 generation) {
    stop();
    m_generation = generation;
    // The id must be the one devices() builds from the path, and the file must still be there, as
    // it may have gone since the listing.
    if (device.id != QStringLiteral("file:") + m_path || !QFileInfo(m_path).isFile()) {
        QMetaObject::invokeMethod(
            this, [this, generation] { emit failed(generation); }, Qt::QueuedConnection);
        return;
    }
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setVideoSink(m_frames->sink());
    m_player->setLoops(QMediaPlayer::Infinite);
    connect(
        m_player.get(), &QMediaPlayer::playbackStateChanged, this,
        [this, generation](QMediaPlayer::PlaybackState state) {
            if (state == QMediaPlayer::PlayingState && generation == m_generation)
                emit started(generation);
        },
        Qt::QueuedConnection);
    connect(
        m_player.get(), &QMediaPlayer::errorOccurred, this,
        [this, generation](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError && generation == m_generation)
                emit failed(generation);
        },
        Qt::QueuedConnection);
    // Set after the signals are connected, so an error in opening the file is reported too.
    m_player->setSource(QUrl::fromLocalFile(m_path));
    m_frames->setActive(true);
    m_player->play();
}

void FileCameraBackend::stop() {
    // Needs no null test, unlike the camera backend: the constructor makes m_frames here. The sink
    // belongs to it and outlives each player.
    m_frames->setActive(false);
    m_generation = 0;
    if (m_player) {
        m_player->stop();
        m_player.reset();
    }
}
