#pragma once

#include <QList>
#include <functional>
#include <mutex>

#include "platform/hand_pose_detector.h"

// A detector that answers each frame with the next scripted result (no hand once the
// script is used up). load() answers `loads`. Thread-safe: the script is filled on the test
// thread and read on the vision queue.
class ScriptedHandPoseDetector : public HandPoseDetector {
public:
    bool load() override { return loads; }
    HandPoseResult detect(const BgraImage& image) override;

    void push(const HandPoseResult& result);
    void pushHand(const HandObservation& hand);
    int detections() const;

    bool loads = true;
    // Runs inside every detect() on the vision queue, before the answer (benchmarks use it
    // to stand for a slow model).
    std::function<void()> onDetect;

private:
    mutable std::mutex m_mutex;
    QList<HandPoseResult> m_script;
    int m_detections = 0;
};

// Hands for tests: every joint found with confidence 0.9.
namespace TestHands {
// Every finger extended, the thumb raised and apart from the index.
HandObservation openPalm();
// Only the thumb raised.
HandObservation thumbsUp();
// Thumb and index tips together, the other three fingers extended.
HandObservation okSign();
// A fist: no finger extended, the thumb not raised.
HandObservation fist();
HandPoseResult hand(const HandObservation& observation);
HandPoseResult noHand();
HandPoseResult failed();
}  // namespace TestHands
