#include "gesture/backends/deferred_hand_pose_detector.h"

DeferredHandPoseDetector::DeferredHandPoseDetector(Factory factory)
    : m_factory(std::move(factory)) {}

DeferredHandPoseDetector::~DeferredHandPoseDetector() = default;

bool DeferredHandPoseDetector::load() {
    if (!m_inner) {
        m_inner = m_factory ? m_factory() : nullptr;
        m_factory = nullptr;
        if (!m_inner)
            m_inner = HandPoseDetector::none();
    }
    return m_inner->load();
}

HandPoseResult DeferredHandPoseDetector::detect(const BgraImage& image) {
    // detect() follows a load() that answered true, so the real detector exists by then.
    return m_inner ? m_inner->detect(image) : HandPoseResult{};
}
