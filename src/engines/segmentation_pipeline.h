#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engines/sample_ring.h"
#include "engines/segmentation_tuning.h"

// The segmentation shared by the offline transcribers: buffers a channel's mono samples
// (at most 30 s), runs the energy voice-activity detector with its click guard, and cuts
// utterances into segments when they end after a hangover of silence or grow too long;
// with the detector off, the segment timer cuts instead. Stream windows are copied from
// the current utterance on request.
//
// Thread rules: not synchronised; owned by the transcriber's queue. Every call, and the
// segment sink, run there. Memory follows use: the buffer and the segment scratch grow
// (amortised) with what the channel actually holds, never to the 30 s cap up front.
class SegmentationPipeline {
public:
    enum class CutKind { maxLength, utteranceEnd, timer };
    enum class TimerOutcome { idle, underfull, flushed };

    // Receives each segment, synchronously, with the recognition flag already set. The
    // span is valid only during the call. The sink may call finishRecognition() at once.
    using SegmentSink =
        std::function<void(std::span<const float> segment, double sampleRate, CutKind kind)>;

    // `speechThreshold` is the detector's chunk threshold (max(level x VAD_RMS_SCALE,
    // 0.001)); `intercomFilter` runs the intercom voice filter on every chunk.
    SegmentationPipeline(const SegmentationTuning& tuning, float speechThreshold,
                         bool intercomFilter);

    void setSegmentSink(SegmentSink sink) { m_sink = std::move(sink); }

    // One chunk of samples (filtered in place when the intercom filter is on). A change
    // of rate first empties the buffer and resets the detector, since older samples would
    // be written at the wrong rate. Returns the chunk's RMS after filtering; nothing for
    // an empty chunk or a rate that is not positive and finite.
    std::optional<float> appendSamples(std::span<float> chunk, double sampleRate);

    // The segment timer's firing (detector off): flushes the buffer when it holds at least
    // MIN_SEGMENT_SEC of audio.
    TimerOutcome segmentTimerTick();

    // Copies the newest stream window of the current utterance into `window`; false when
    // no utterance is in progress, a segment is being recognised or too little is
    // buffered. Allocates only while `window` grows.
    bool copyStreamWindow(std::vector<float>& window) const;

    // The recognition of the last segment has finished (or it was gated out).
    void finishRecognition() { m_transcribing = false; }
    // An impulsive segment was rejected: the loud run that led to it does not count.
    void resetLoudStreak() { m_loudStreak = 0; }
    // Back to the initial state (the transcriber's stop).
    void reset();

    // Samples dropped by the 30-second cap since the last call.
    std::int64_t takeDroppedSamples();

    // samples(x): the integer part of the current rate times `seconds`.
    std::int64_t samplesFor(double seconds) const;

    double sampleRate() const { return m_sampleRate; }
    std::size_t bufferedSamples() const { return m_buffer.size(); }
    // Samples of memory the buffer and the segment scratch hold now.
    std::size_t storageSamples() const { return m_buffer.storageSize() + m_segment.capacity(); }
    bool isTranscribing() const { return m_transcribing; }
    bool speechActive() const { return m_speechActive; }
    int loudStreak() const { return m_loudStreak; }
    std::int64_t trailingSilenceSamples() const { return m_trailingSilence; }
    const SegmentationTuning& tuning() const { return m_tuning; }
    float speechThreshold() const { return m_speechThreshold; }

private:
    void applyRate(double sampleRate);
    void updateVoiceActivity(float rms, float peak, std::size_t count);
    void endUtteranceAfterHangover();
    void cutAtMaxLength();
    void cutSegment(std::size_t count, CutKind kind);
    void flush(CutKind kind);
    void carryOverlapTail(std::size_t segmentLength);

    const SegmentationTuning m_tuning;
    const float m_speechThreshold;
    const bool m_intercomFilter;
    SegmentSink m_sink;

    SampleRing m_buffer;
    std::vector<float> m_segment;  // scratch for the segment being handed to the sink
    double m_sampleRate = 44100;
    bool m_rateApplied = false;
    bool m_transcribing = false;
    bool m_speechActive = false;
    std::int64_t m_trailingSilence = 0;
    int m_loudStreak = 0;
    std::int64_t m_droppedSamples = 0;
};
