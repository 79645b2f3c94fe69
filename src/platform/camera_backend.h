#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One camera as the desktop lists it.
struct CameraDevice {
    QString id;    // stable unique identifier
    QString name;  // localised display name
    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// A picture in memory: 4 bytes per pixel in the order blue, green, red, alpha (the bytes of
// a 32-bit 0xAARRGGBB word on a little-endian machine), rows top to bottom, `stride` bytes
// apart.
struct BgraImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray bytes;
    bool isValid() const {
        return width > 0 && height > 0 && stride >= width * 4 &&
               bytes.size() >= qsizetype(stride) * height;
    }
};

// One delivered frame, converted only when its consumer wants the pixels, so the
// conversion runs on the consumer's worker and not on the thread that delivered it.
class CameraFrame {
public:
    virtual ~CameraFrame() = default;
    // nullopt when the frame cannot be read. Any thread, once at a time.
    virtual std::optional<BgraImage> toBgra() const = 0;
};

// The desktop's cameras and one capture at a time.
//
// Thread rules: every member is called on the main thread, and every report arrives there.
// Frames arrive through the frame handler on any thread (the backend's choice), one call at
// a time; the handler must return quickly. Each start carries a generation chosen by the
// caller; reports name the generation of the start they belong to, so a caller can ignore
// the reports of a capture it has stopped since.
class CameraBackend : public QObject {
    Q_OBJECT

public:
    using FrameHandler = std::function<void(std::shared_ptr<const CameraFrame>)>;

    explicit CameraBackend(QObject* parent = nullptr) : QObject(parent) {}
    ~CameraBackend() override = default;

    // The cameras present now, in the desktop's order.
    virtual QList<CameraDevice> devices() = 0;
    // Opens `device` and starts capturing at 640 × 480 or the nearest larger size; replaces
    // a capture already running. Reports started() or failed() later, never from inside.
    virtual void start(const CameraDevice& device, quint64 generation) = 0;
    // Ends the capture, if any. Reports nothing; no frame is delivered after it returns.
    virtual void stop() = 0;

    // Installed before the first start; not changed while a capture runs.
    void setFrameHandler(FrameHandler handler) { m_frameHandler = std::move(handler); }

    // A backend with no camera.
    static std::unique_ptr<CameraBackend> none();

signals:
    void started(quint64 generation);
    // The camera could not be opened, or failed while capturing.
    void failed(quint64 generation);

protected:
    const FrameHandler& frameHandler() const { return m_frameHandler; }

private:
    FrameHandler m_frameHandler;
};
