/*
 * Plays back a queue of prepared results as a hand detector, and builds the synthetic hands such
 * results carry. push() appends at the back, detect() takes from the front, and one mutex guards
 * both the queue and the count of calls. The poses are built in layers: withFingers() starts from
 * baseHand() and places the four fingers, then the pose places the thumb, so a later write
 * replaces an earlier point.
 */
#include "scripted_hand_pose_detector.h"

HandPoseResult ScriptedHandPoseDetector::detect(const BgraImage&) {
    // Runs before the mutex is taken, so a slow callback does not hold up push() or detections(),
    // and one that calls them does not deadlock.
    if (onDetect)
        onDetect();
    std::lock_guard lock(m_mutex);
    // Counted before the script is looked at, so frames answered after it ran out count too.
    ++m_detections;
    if (m_script.isEmpty())
        return TestHands::noHand();
    return m_script.takeFirst();
}

void ScriptedHandPoseDetector::push(const HandPoseResult& result) {
    std::lock_guard lock(m_mutex);
    m_script.append(result);
}

void ScriptedHandPoseDetector::pushHand(const HandObservation& hand) {
    push(TestHands::hand(hand));
}

int ScriptedHandPoseDetector::detections() const {
    std::lock_guard lock(m_mutex);
    return m_detections;
}

namespace TestHands {

namespace {

// A right hand seen from the palm side, wrist at the bottom; fingers (index … little) and
// the thumb placed by the caller.
HandObservation baseHand() {
    HandObservation hand;
    for (HandPoint& point : hand.points)
        point = {0.5, 0.3, 0.9f, true};
    return hand;
}

// Sets a finger's four points from its base (MCP) upwards; `extended` puts the tip well
// above the PIP, otherwise it folds back below.
void finger(HandObservation& hand, HandJoint tip, HandJoint dip, HandJoint pip, HandJoint mcp,
            double x, bool extended) {
    hand[mcp] = {x, 0.45, 0.9f, true};
    hand[pip] = {x, 0.52, 0.9f, true};
    // From base to tip an extended finger climbs 0.45, 0.52, 0.58, 0.64; a folded one turns at the
    // PIP and comes back down, 0.45, 0.52, 0.49, 0.47.
    hand[dip] = {x, extended ? 0.58 : 0.49, 0.9f, true};
    hand[tip] = {x, extended ? 0.64 : 0.47, 0.9f, true};
}

void thumb(HandObservation& hand, double tipX, double tipY, bool raised) {
    hand[HandJoint::thumbCMC] = {0.42, 0.34, 0.9f, true};
    hand[HandJoint::thumbMP] = {0.38, 0.40, 0.9f, true};
    hand[HandJoint::thumbIP] = {0.36, 0.46, 0.9f, true};
    // `tipY` counts only when `raised`; otherwise the tip sits at 0.44, below the IP joint at
    // 0.46.
    hand[HandJoint::thumbTip] = {tipX, raised ? tipY : 0.44, 0.9f, true};
}

HandObservation withFingers(bool index, bool middle, bool ring, bool little) {
    HandObservation hand = baseHand();
    hand[HandJoint::wrist] = {0.5, 0.3, 0.9f, true};
    finger(hand, HandJoint::indexTip, HandJoint::indexDIP, HandJoint::indexPIP, HandJoint::indexMCP,
           0.44, index);
    finger(hand, HandJoint::middleTip, HandJoint::middleDIP, HandJoint::middlePIP,
           HandJoint::middleMCP, 0.50, middle);
    finger(hand, HandJoint::ringTip, HandJoint::ringDIP, HandJoint::ringPIP, HandJoint::ringMCP,
           0.56, ring);
    finger(hand, HandJoint::littleTip, HandJoint::littleDIP, HandJoint::littlePIP,
           HandJoint::littleMCP, 0.62, little);
    return hand;
}

}  // namespace

HandObservation openPalm() {
    HandObservation hand = withFingers(true, true, true, true);
    thumb(hand, 0.30, 0.52, true);
    return hand;
}

HandObservation thumbsUp() {
    HandObservation hand = withFingers(false, false, false, false);
    thumb(hand, 0.36, 0.60, true);
    return hand;
}

HandObservation okSign() {
    HandObservation hand = withFingers(false, true, true, true);
    thumb(hand, 0.44, 0.47, false);
    // Replaces the tip that thumb() left at (0.44, 0.44). The folded index tip is at (0.44, 0.47),
    // so the two end 0.01 apart on each axis.
    hand[HandJoint::thumbTip] = {0.45, 0.48, 0.9f, true};
    return hand;
}

HandObservation fist() {
    HandObservation hand = withFingers(false, false, false, false);
    thumb(hand, 0.40, 0.44, false);
    return hand;
}

HandPoseResult hand(const HandObservation& observation) {
    return {HandPoseResult::Outcome::hand, observation, {}};
}

HandPoseResult noHand() {
    return {HandPoseResult::Outcome::noHand, {}, {}};
}

HandPoseResult failed() {
    return {HandPoseResult::Outcome::failed, {}, {}};
}

}  // namespace TestHands
