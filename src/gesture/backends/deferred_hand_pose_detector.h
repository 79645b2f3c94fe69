#pragma once

#include <functional>
#include <memory>

#include "platform/hand_pose_detector.h"

// A hand-pose detector that builds the real one at its first load(), so a program whose
// gesture input stays off never loads what the real one needs. A factory that gives
// nothing leaves a detector without a model: load() is false (the factory has said why).
//
// Thread rules: those of HandPoseDetector; the factory runs in the first load(), on the
// main thread.
class DeferredHandPoseDetector : public HandPoseDetector {
public:
    using Factory = std::function<std::unique_ptr<HandPoseDetector>()>;

    explicit DeferredHandPoseDetector(Factory factory);
    ~DeferredHandPoseDetector() override;

    bool load() override;
    HandPoseResult detect(const BgraImage& image) override;

    // Whether the real detector has been built.
    bool isBuilt() const { return m_inner != nullptr; }

private:
    Factory m_factory;
    std::unique_ptr<HandPoseDetector> m_inner;
};
