#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <vector>

#include "gesture/custom_gesture.h"
#include "gesture/gesture_kind.h"
#include "platform/clock.h"

struct HandPoseResult;

// What happens to the frames once the hand is found: the recording of a custom gesture,
// the matching of the recorded gestures and the stable-frame and cooldown gate of the
// built-in ones. Frames are taken in their order of arrival, one at a time, so the gate
// counts exactly the frames that arrived and a recording takes exactly kRecordingSamples.
//
// Thread rules: owned by the gesture manager, used only on its vision queue: the manager
// hands its commands (start, stop, recordings, the gesture list) over as queued tasks in
// the order it gives them. Not thread-safe by itself.
class GestureFrameWorker {
public:
    static constexpr int kRecordingSamples = 40;

    // What one frame led to; the manager publishes it on the main thread.
    struct Outcome {
        // A gesture handed on: a built-in kind, or one of the recorded gestures.
        std::optional<GestureKind> builtIn;
        std::optional<CustomGesture> custom;
        // The recording took a sample: the number taken so far, and the finished gesture
        // once the last one is in.
        std::optional<int> recordedSamples;
        std::optional<CustomGesture> recorded;
        quint64 recordingId = 0;
    };

    // Input is on and capture runs: the built-in gate counts frames only then.
    void setActive(bool active) { m_active = active; }
    // Capture stopped: the run of the built-in gate starts again.
    void resetRun();
    void setCustomGestures(const QList<CustomGesture>& gestures);
    // Starts a recording under `id`, replacing one under way.
    void startRecording(quint64 id, const QString& name, const QString& phrase);
    void cancelRecording();
    bool isRecording() const { return m_recordingId != 0; }

    // One frame, detected at monotonic time `now`, with the settings in force.
    Outcome process(const HandPoseResult& result, Clock::Duration now, int stableFrames,
                    double cooldownSeconds);

    int stableFrameCount() const { return m_stableFrameCount; }

private:
    bool cooldownPassed(Clock::Duration now, double cooldownSeconds) const;

    bool m_active = false;
    std::optional<GestureKind> m_lastObserved;
    int m_stableFrameCount = 0;
    // Monotonic, so a step of the wall clock never holds gestures back; none before the
    // first hand-on, so the first gesture after launch is never held back.
    std::optional<Clock::Duration> m_lastEmitAt;

    QList<CustomGesture> m_gestures;
    std::vector<std::optional<std::vector<float>>> m_means;  // one per gesture

    quint64 m_recordingId = 0;  // 0: no recording
    QString m_recordingName;
    QString m_recordingPhrase;
    std::vector<std::vector<float>> m_recordingSamples;
};
