#include "gesture/hand_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/hand_pose_detector.h"

namespace HandFeatures {

namespace {

// The direction from the wrist to the middle finger's base, in radians; nullopt when the
// vector has another length or that base sits on the wrist.
std::optional<float> heading(const Vector& features) {
    if (features.size() != size_t(kFeatureCount))
        return std::nullopt;
    const size_t base = 2 * size_t(HandJoint::middleMCP);
    const float x = features[base];
    const float y = features[base + 1];
    if (!(std::hypot(x, y) > 1e-6f))
        return std::nullopt;
    return std::atan2(y, x);
}

// True when the two headings lie within kCustomMatchTurnDegrees of each other, or when
// either hand has none to compare.
bool turnedAlike(std::optional<float> a, std::optional<float> b) {
    if (!a || !b)
        return true;
    const float pi = std::numbers::pi_v<float>;
    float turn = std::fabs(*a - *b);
    if (turn > pi)
        turn = 2 * pi - turn;
    return turn <= kCustomMatchTurnDegrees * pi / 180.0f;
}

bool usable(const HandPoint& point, float minimumConfidence) {
    return point.found && std::isfinite(point.x) && std::isfinite(point.y) &&
           std::isfinite(point.confidence) && point.confidence > minimumConfidence;
}

}  // namespace

std::optional<Vector> features(const HandObservation& hand) {
    for (const HandPoint& point : hand.points)
        if (!usable(point, kFeatureConfidence))
            return std::nullopt;
    const HandPoint& wrist = hand[HandJoint::wrist];
    Vector relative(kFeatureCount);
    float scale = 0;
    for (int j = 0; j < kHandJointCount; ++j) {
        const float dx = float(hand.points[size_t(j)].x - wrist.x);
        const float dy = float(hand.points[size_t(j)].y - wrist.y);
        relative[size_t(2 * j)] = dx;
        relative[size_t(2 * j + 1)] = dy;
        scale = std::max(scale, std::hypot(dx, dy));
    }
    if (!(scale > 0.0001f))
        return std::nullopt;
    for (float& value : relative)
        value /= scale;
    return relative;
}

std::optional<GestureKind> classify(const HandObservation& hand) {
    for (HandJoint joint :
         {HandJoint::thumbTip, HandJoint::thumbIP, HandJoint::indexTip, HandJoint::indexPIP,
          HandJoint::middleTip, HandJoint::middlePIP, HandJoint::ringTip, HandJoint::ringPIP,
          HandJoint::littleTip, HandJoint::littlePIP})
        if (!usable(hand[joint], kClassifyConfidence))
            return std::nullopt;
    auto above = [&hand](HandJoint tip, HandJoint pip, double margin) {
        return hand[tip].y > hand[pip].y + margin;
    };
    const double thumbIndex = std::hypot(hand[HandJoint::thumbTip].x - hand[HandJoint::indexTip].x,
                                         hand[HandJoint::thumbTip].y - hand[HandJoint::indexTip].y);
    const bool thumbRaised = above(HandJoint::thumbTip, HandJoint::thumbIP, 0.03);
    bool middle = above(HandJoint::middleTip, HandJoint::middlePIP, 0.03);
    bool ring = above(HandJoint::ringTip, HandJoint::ringPIP, 0.02);
    bool little = above(HandJoint::littleTip, HandJoint::littlePIP, 0.02);
    bool index = above(HandJoint::indexTip, HandJoint::indexPIP, 0.03);

    if (thumbIndex < 0.06 && middle && ring && little)
        return GestureKind::ok;
    if (!thumbRaised)
        return std::nullopt;
    // The heights alone mistake a palm turned on its side (fingers level) for a fist, and a
    // turned fist for a palm: each gesture also needs its fingers stretched out from the
    // wrist, or folded back towards it, whichever way the hand is turned.
    if (!usable(hand[HandJoint::wrist], kClassifyConfidence))
        return std::nullopt;
    const auto fromWrist = [&hand](HandJoint joint) {
        return std::hypot(hand[joint].x - hand[HandJoint::wrist].x,
                          hand[joint].y - hand[HandJoint::wrist].y);
    };
    const auto folded = [&](HandJoint tip, HandJoint pip) {
        return fromWrist(tip) < fromWrist(pip);
    };
    // A fist seen from the side with the thumb up has its fingers level, curled back
    // towards the palm: a curled tip may then sit a little above its middle joint. A finger
    // folded towards the wrist with its tip below the raised thumb's tip is not extended,
    // whatever its height.
    const auto curledBelowThumb = [&](HandJoint tip, HandJoint pip) {
        return folded(tip, pip) && hand[HandJoint::thumbTip].y > hand[tip].y;
    };
    index = index && !curledBelowThumb(HandJoint::indexTip, HandJoint::indexPIP);
    middle = middle && !curledBelowThumb(HandJoint::middleTip, HandJoint::middlePIP);
    ring = ring && !curledBelowThumb(HandJoint::ringTip, HandJoint::ringPIP);
    little = little && !curledBelowThumb(HandJoint::littleTip, HandJoint::littlePIP);
    const std::pair<HandJoint, HandJoint> fingers[] = {
        {HandJoint::indexTip, HandJoint::indexPIP},
        {HandJoint::middleTip, HandJoint::middlePIP},
        {HandJoint::ringTip, HandJoint::ringPIP},
        {HandJoint::littleTip, HandJoint::littlePIP}};
    const bool allStretched = std::all_of(std::begin(fingers), std::end(fingers), [&](auto f) {
        return fromWrist(f.first) > fromWrist(f.second);
    });
    const bool allFolded = std::all_of(std::begin(fingers), std::end(fingers),
                                       [&](auto f) { return folded(f.first, f.second); });
    if (index)
        return middle && ring && little && allStretched ? std::optional(GestureKind::openPalm)
                                                        : std::nullopt;
    return !middle && !ring && !little && allFolded ? std::optional(GestureKind::thumbsUp)
                                                    : std::nullopt;
}

std::optional<Vector> meanSample(const std::vector<Vector>& samples) {
    if (samples.empty())
        return std::nullopt;
    const size_t length = samples.front().size();
    Vector sums(length, 0.0f);
    int count = 0;
    for (const Vector& sample : samples) {
        if (sample.size() != length)
            continue;
        for (size_t i = 0; i < length; ++i)
            sums[i] += sample[i];
        ++count;
    }
    for (float& sum : sums)
        sum /= float(count);
    return sums;
}

Vector upright(const Vector& features) {
    if (features.size() != size_t(kFeatureCount))
        return features;
    const size_t base = 2 * size_t(HandJoint::middleMCP);
    const float x = features[base];
    const float y = features[base + 1];
    const float length = std::hypot(x, y);
    if (!(length > 1e-6f))
        return features;
    // The turn that takes (x, y) to (0, length).
    const float cosine = y / length;
    const float sine = x / length;
    Vector turned(features.size());
    for (size_t k = 0; k < features.size(); k += 2) {
        turned[k] = features[k] * cosine - features[k + 1] * sine;
        turned[k + 1] = features[k] * sine + features[k + 1] * cosine;
    }
    return turned;
}

std::optional<qsizetype> nearestTemplate(const Vector& features,
                                         const std::vector<std::optional<Vector>>& means) {
    std::optional<qsizetype> best;
    float bestDistance = 0;
    const Vector hand = upright(features);
    const std::optional<float> handHeading = heading(features);
    for (size_t i = 0; i < means.size(); ++i) {
        if (!means[i] || means[i]->size() != features.size() ||
            !turnedAlike(handHeading, heading(*means[i])))
            continue;
        const Vector mean = upright(*means[i]);
        float sum = 0;
        for (size_t k = 0; k < features.size(); ++k) {
            const float d = hand[k] - mean[k];
            sum += d * d;
        }
        const float distance = std::sqrt(sum);
        if (!best || distance < bestDistance) {
            best = qsizetype(i);
            bestDistance = distance;
        }
    }
    if (best && bestDistance <= kCustomMatchThreshold)
        return best;
    return std::nullopt;
}

}  // namespace HandFeatures
