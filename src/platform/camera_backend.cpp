/*
 * Stands in where no camera exists: it lists no devices and fails each start.
 */
#include "platform/camera_backend.h"

namespace {

class NoCameraBackend : public CameraBackend {
public:
    QList<CameraDevice> devices() override { return {}; }
    void start(const CameraDevice&, quint64 generation) override {
        // Queued, because failed() must never arrive from inside start().
        QMetaObject::invokeMethod(
            this, [this, generation] { emit failed(generation); }, Qt::QueuedConnection);
    }
    void stop() override {}
};

}  // namespace

std::unique_ptr<CameraBackend> CameraBackend::none() {
    return std::make_unique<NoCameraBackend>();
}
