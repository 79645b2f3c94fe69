#pragma once

#include <QList>
#include <QString>

#include "platform/camera_backend.h"

// Cameras a test plugs in and out. start() opens the camera asynchronously (the report
// follows on the event loop) unless the test holds the starts back; deliver() hands a frame
// to the capture from the calling thread, as a real camera's thread would.
class FakeCameraBackend : public CameraBackend {
    Q_OBJECT

public:
    QList<CameraDevice> devices() override {
        ++listCount;
        return cameras;
    }
    void start(const CameraDevice& device, quint64 generation) override;
    void stop() override;

    // Reports the held starts (see holdStarts), in order.
    void releaseStarts();
    // The running capture fails (the camera was unplugged).
    void failRunning();
    // A frame of `image`, or one that cannot be read when `image` is invalid. Returns false
    // when no capture runs.
    bool deliver(const BgraImage& image);

    QList<CameraDevice> cameras;
    // Devices that refuse to open.
    QStringList brokenIds;
    bool holdStarts = false;

    // The camera open now ("" when none), how many times the cameras were listed and how
    // many captures were started.
    QString openId;
    int listCount = 0;
    int startCount = 0;
    int openSessions = 0;

private:
    QList<std::pair<CameraDevice, quint64>> m_held;
    quint64 m_runningGeneration = 0;
    void report(const CameraDevice& device, quint64 generation);
};

// A frame of a plain grey picture of the given size.
BgraImage makeGreyImage(int width, int height, quint8 level);
