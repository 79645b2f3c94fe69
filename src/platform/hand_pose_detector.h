#pragma once

#include <QPointF>
#include <QString>
#include <array>
#include <memory>
#include <optional>

struct BgraImage;

// The 21 joints of a hand, in the order of the gesture feature vector.
enum class HandJoint {
    wrist,
    thumbTip,
    thumbIP,
    thumbMP,
    thumbCMC,
    indexTip,
    indexDIP,
    indexPIP,
    indexMCP,
    middleTip,
    middleDIP,
    middlePIP,
    middleMCP,
    ringTip,
    ringDIP,
    ringPIP,
    ringMCP,
    littleTip,
    littleDIP,
    littlePIP,
    littleMCP,
};
inline constexpr int kHandJointCount = 21;

// One recognised point: normalised picture coordinates (0…1, origin at the lower left, y
// upwards) and a confidence. A point the detector could not place is not `found`.
struct HandPoint {
    double x = 0;
    double y = 0;
    float confidence = 0;
    bool found = false;
};

// The one hand a detector saw on a frame.
struct HandObservation {
    std::array<HandPoint, kHandJointCount> points{};
    const HandPoint& operator[](HandJoint joint) const { return points[size_t(joint)]; }
    HandPoint& operator[](HandJoint joint) { return points[size_t(joint)]; }
};

// What detection made of one frame.
struct HandPoseResult {
    enum class Outcome { failed, noHand, hand };
    Outcome outcome = Outcome::failed;
    HandObservation hand;  // meaningful for Outcome::hand only
    // The part of the picture the hand was looked for in (or found in), as the corners of a
    // square in the points' coordinates, clockwise from the upper left as the hand stands
    // upright; none when the detector did not look closer on this frame.
    std::optional<std::array<QPointF, 4>> region;
};

// Finds at most one hand on a picture.
//
// Thread rules: load() on the main thread; detect() afterwards on one worker at a time.
class HandPoseDetector {
public:
    virtual ~HandPoseDetector() = default;
    // Loads the model once; later calls return the first answer. False when there is none
    // usable (the detector has said why on the console).
    virtual bool load() = 0;
    virtual HandPoseResult detect(const BgraImage& image) = 0;

    // A detector without a model.
    static std::unique_ptr<HandPoseDetector> none();
};
