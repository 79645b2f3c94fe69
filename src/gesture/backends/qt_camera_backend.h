#pragma once

#include <QObject>
#include <memory>

#include "platform/camera_backend.h"

class QCamera;
class QMediaCaptureSession;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

// Frames of a video sink: each frame is handed on as it comes (on the thread the media
// backend delivers it on) and converted to BGRA only when the consumer asks for the pixels.
class VideoSinkFrames : public QObject {
    Q_OBJECT

public:
    explicit VideoSinkFrames(QObject* parent = nullptr);
    QVideoSink* sink() const { return m_sink; }
    // While active, frames are handed on; setActive(false) returns only once no frame is
    // being handed on, whichever thread the media layer delivers on.
    void setActive(bool active);

    using Deliver = std::function<void(std::shared_ptr<const CameraFrame>)>;
    void setDeliver(Deliver deliver);

    // A media frame as a camera frame; its pixels are converted when they are asked for.
    static std::shared_ptr<const CameraFrame> wrap(const QVideoFrame& frame);

private:
    QVideoSink* m_sink = nullptr;
    std::shared_ptr<struct VideoSinkState> m_state;
};

// The desktop's cameras through Qt Multimedia: the 640 × 480 format when the camera has
// one, else the nearest larger one (the frame is used as it comes). Camera objects live on
// the main thread. Building one touches no part of the media framework: the first listing
// or capture brings it up, so a program whose gesture input stays off never loads it.
class QtCameraBackend : public CameraBackend {
    Q_OBJECT

public:
    explicit QtCameraBackend(QObject* parent = nullptr);
    ~QtCameraBackend() override;

    QList<CameraDevice> devices() override;
    void start(const CameraDevice& device, quint64 generation) override;
    void stop() override;

private:
    // Both made by the first start and kept from then on.
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QCamera> m_camera;
    VideoSinkFrames* m_frames = nullptr;
    quint64 m_generation = 0;
};

// A video file played in a loop as if it were a camera named after the file: for tests and
// demonstrations without a camera.
class FileCameraBackend : public CameraBackend {
    Q_OBJECT

public:
    explicit FileCameraBackend(QString path, QObject* parent = nullptr);
    ~FileCameraBackend() override;

    QList<CameraDevice> devices() override;
    void start(const CameraDevice& device, quint64 generation) override;
    void stop() override;

private:
    QString m_path;
    std::unique_ptr<QMediaPlayer> m_player;
    VideoSinkFrames* m_frames = nullptr;
    quint64 m_generation = 0;
};
