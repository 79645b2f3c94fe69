/*
 * Plays a camera through start(), which later ends in started() or failed(), and deliver(), which
 * passes pictures to the frame handler. The report either follows on the event loop or waits in a
 * list for releaseStarts(). Each report carries the generation of its start, so the receiver can
 * match the two.
 */
#include "fake_camera_backend.h"

namespace {

class ImageFrame : public CameraFrame {
public:
    explicit ImageFrame(BgraImage image) : m_image(std::move(image)) {}
    std::optional<BgraImage> toBgra() const override {
        if (!m_image.isValid())
            return std::nullopt;
        return m_image;
    }

private:
    BgraImage m_image;
};

}  // namespace

void FakeCameraBackend::start(const CameraDevice& device, quint64 generation) {
    ++startCount;
    // A new start closes the open camera first, so at most one session is open.
    stop();
    if (holdStarts) {
        m_held.append({device, generation});
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, device, generation] { report(device, generation); }, Qt::QueuedConnection);
}

void FakeCameraBackend::report(const CameraDevice& device, quint64 generation) {
    // Checked when the report is made, not at start(), so a camera unplugged in between fails.
    if (brokenIds.contains(device.id) || !cameras.contains(device)) {
        emit failed(generation);
        return;
    }
    openId = device.id;
    openSessions = 1;
    m_runningGeneration = generation;
    emit started(generation);
}

void FakeCameraBackend::releaseStarts() {
    // Emptied before reporting, so a start held by a slot during the loop goes into a new list.
    const auto held = std::exchange(m_held, {});
    for (const auto& [device, generation] : held)
        report(device, generation);
}

void FakeCameraBackend::stop() {
    openId.clear();
    openSessions = 0;
    m_runningGeneration = 0;
}

void FakeCameraBackend::failRunning() {
    // Saved first, because stop() sets it to zero.
    const quint64 generation = m_runningGeneration;
    stop();
    emit failed(generation);
}

bool FakeCameraBackend::deliver(const BgraImage& image) {
    if (openId.isEmpty() || !frameHandler())
        return false;
    frameHandler()(std::make_shared<ImageFrame>(image));
    return true;
}

BgraImage makeGreyImage(int width, int height, quint8 level) {
    BgraImage image;
    image.width = width;
    image.height = height;
    image.stride = width * 4;
    image.bytes = QByteArray(image.stride * height, char(level));
    // The fill also wrote the grey level into the alpha bytes. With four bytes per pixel these are
    // 3, 7, 11 and so on, and here they become opaque.
    for (qsizetype i = 3; i < image.bytes.size(); i += 4)
        image.bytes[i] = char(0xff);
    return image;
}
