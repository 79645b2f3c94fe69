/*
 * Provides the detector used without a model: loading reports false, and detect() gives the
 * default result, Outcome::failed, not noHand.
 */
#include "platform/hand_pose_detector.h"

#include "platform/camera_backend.h"

namespace {

class NoHandPoseDetector : public HandPoseDetector {
public:
    bool load() override { return false; }
    HandPoseResult detect(const BgraImage&) override { return {}; }
};

}  // namespace

std::unique_ptr<HandPoseDetector> HandPoseDetector::none() {
    return std::make_unique<NoHandPoseDetector>();
}
