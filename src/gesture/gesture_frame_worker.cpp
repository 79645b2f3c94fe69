/*
 * Decides for each detected frame whether it feeds a recording, matches a recorded gesture or
 * advances the built-in gate, in that order of precedence. process() returns the result as an
 * Outcome and calls nobody back. Recorded and built-in gestures share m_lastEmitAt, so handing on
 * either kind starts the cooldown for both. A frame on which detection failed leaves the current
 * run and the recording as they were.
 */
#include "gesture/gesture_frame_worker.h"

#include <QUuid>

#include "gesture/hand_features.h"
#include "platform/hand_pose_detector.h"

void GestureFrameWorker::resetRun() {
    // Only the run is forgotten. m_lastEmitAt stays, so a cooldown under way outlasts a restart of
    // the capture.
    m_stableFrameCount = 0;
    m_lastObserved.reset();
}

void GestureFrameWorker::setCustomGestures(const QList<CustomGesture>& gestures) {
    m_gestures = gestures;
    // The means are worked out once per list, not per frame. They must stay in step with
    // m_gestures, because process() uses an index found in m_means to pick from m_gestures.
    m_means.clear();
    m_means.reserve(size_t(gestures.size()));
    for (const CustomGesture& gesture : gestures)
        m_means.push_back(HandFeatures::meanSample(gesture.samples));
}

void GestureFrameWorker::startRecording(quint64 id, const QString& name, const QString& phrase) {
    m_recordingId = id;
    m_recordingName = name;
    m_recordingPhrase = phrase;
    m_recordingSamples.clear();
    m_recordingSamples.reserve(kRecordingSamples);
}

void GestureFrameWorker::cancelRecording() {
    m_recordingId = 0;
    m_recordingName.clear();
    m_recordingPhrase.clear();
    m_recordingSamples.clear();
}

bool GestureFrameWorker::cooldownPassed(Clock::Duration now, double cooldownSeconds) const {
    if (!m_lastEmitAt)
        return true;
    // The comparison is strict: with a cooldown of 2.0 and the last hand-on at 10.0 s, a frame at
    // 12.0 s is still held back and one at 12.1 s passes.
    const double elapsed = std::chrono::duration<double>(now - *m_lastEmitAt).count();
    return elapsed > cooldownSeconds;
}

GestureFrameWorker::Outcome GestureFrameWorker::process(const HandPoseResult& result,
                                                        Clock::Duration now, int stableFrames,
                                                        double cooldownSeconds) {
    Outcome outcome;
    // A frame detection failed on is no frame at all for the gate and the recording.
    if (result.outcome == HandPoseResult::Outcome::failed)
        return outcome;
    const bool hasHand = result.outcome == HandPoseResult::Outcome::hand;

    std::optional<HandFeatures::Vector> features;
    if (hasHand)
        features = HandFeatures::features(result.hand);

    // A frame without a hand adds no sample, so a recording waits for the hand to return.
    if (m_recordingId != 0 && features) {
        m_recordingSamples.push_back(*features);
        // Copied before cancelRecording() below sets the id to 0, so the last sample still names
        // its recording.
        outcome.recordingId = m_recordingId;
        outcome.recordedSamples = int(m_recordingSamples.size());
        if (int(m_recordingSamples.size()) >= kRecordingSamples) {
            outcome.recorded = CustomGesture{QUuid::createUuid(), m_recordingName,
                                             m_recordingPhrase, std::move(m_recordingSamples)};
            cancelRecording();
        }
    }

    std::optional<qsizetype> match;
    if (features && !m_gestures.isEmpty())
        match = HandFeatures::nearestTemplate(*features, m_means);
    // A recorded gesture wins the frame: the built-in gate does not see it, whether it is
    // handed on or held back by the cooldown.
    if (match && m_recordingId == 0 && !outcome.recorded) {
        // Held back or not, the frame ends here, and the built-in run keeps its count unchanged.
        if (cooldownPassed(now, cooldownSeconds)) {
            m_lastEmitAt = now;
            outcome.custom = m_gestures.at(*match);
        }
        return outcome;
    }

    // The last sample has already set m_recordingId to 0, so outcome.recorded is tested too;
    // otherwise the frame that completes a recording could also hand on a gesture.
    if (!m_active || m_recordingId != 0 || outcome.recorded)
        return outcome;
    const std::optional<GestureKind> kind =
        hasHand ? HandFeatures::classify(result.hand) : std::nullopt;
    // No recognised gesture is an observation like any other and breaks a run. With stableFrames
    // 3, palm, palm, none, palm leaves the count at 1, and two more palms are needed.
    if (kind == m_lastObserved) {
        ++m_stableFrameCount;
    } else {
        m_lastObserved = kind;
        m_stableFrameCount = 1;
    }
    // The count is not reset after a hand-on, so a gesture held still is handed on again as soon
    // as the cooldown has passed.
    if (!kind || m_stableFrameCount < stableFrames || !cooldownPassed(now, cooldownSeconds))
        return outcome;
    m_lastEmitAt = now;
    outcome.builtIn = kind;
    return outcome;
}
