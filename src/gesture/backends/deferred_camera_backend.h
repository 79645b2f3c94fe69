#pragma once

#include <functional>
#include <memory>

#include "platform/camera_backend.h"

// A camera backend that builds the real one at the first listing or start, so a program
// whose gesture input stays off never loads what the real one needs. Everything is passed
// through unchanged: the listing, the starts with their generations, the stop, the reports
// and the frames. A factory that gives nothing leaves a backend with no camera.
//
// Thread rules: those of CameraBackend; the factory runs on the main thread, at most once.
class DeferredCameraBackend : public CameraBackend {
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<CameraBackend>()>;

    explicit DeferredCameraBackend(Factory factory, QObject* parent = nullptr);
    ~DeferredCameraBackend() override;

    QList<CameraDevice> devices() override;
    void start(const CameraDevice& device, quint64 generation) override;
    void stop() override;

    // Whether the real backend has been built.
    bool isBuilt() const { return m_inner != nullptr; }

private:
    CameraBackend& inner();

    Factory m_factory;
    std::unique_ptr<CameraBackend> m_inner;
};
