#include "gesture/backends/deferred_camera_backend.h"

DeferredCameraBackend::DeferredCameraBackend(Factory factory, QObject* parent)
    : CameraBackend(parent), m_factory(std::move(factory)) {}

DeferredCameraBackend::~DeferredCameraBackend() {
    // The real backend's frames call back into this object: it stops delivering first.
    if (m_inner)
        m_inner->stop();
}

QList<CameraDevice> DeferredCameraBackend::devices() {
    return inner().devices();
}

void DeferredCameraBackend::start(const CameraDevice& device, quint64 generation) {
    inner().start(device, generation);
}

void DeferredCameraBackend::stop() {
    // Nothing to stop before the first start.
    if (m_inner)
        m_inner->stop();
}

CameraBackend& DeferredCameraBackend::inner() {
    if (m_inner)
        return *m_inner;
    m_inner = m_factory ? m_factory() : nullptr;
    m_factory = nullptr;
    if (!m_inner)
        m_inner = CameraBackend::none();
    // The handler is installed before the first start and not changed while a capture
    // runs, so reading it from the delivering thread needs no lock.
    m_inner->setFrameHandler([this](std::shared_ptr<const CameraFrame> frame) {
        if (frameHandler())
            frameHandler()(std::move(frame));
    });
    connect(m_inner.get(), &CameraBackend::started, this, &CameraBackend::started);
    connect(m_inner.get(), &CameraBackend::failed, this, &CameraBackend::failed);
    return *m_inner;
}
