#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The queued speech of one channel of the multi-channel coordinator: closed segments, oldest
// first, and the open segment being recorded while the channel speaks, all at one rate.
//
// All audio lives in one ring reserved at construction (about 11.6 MB of address space; the
// pages are committed as they are first written), and the segments are stretches of it in
// order, the open one last. So appending audio never allocates and never moves samples,
// whatever thread ingests it.
//
// Thread rules: none of its own; the owner serialises every call (CoordinatorBacklog's
// lock).
class BacklogQueue {
public:
    static constexpr double kHangoverSec = 0.85;
    static constexpr std::size_t kMaxSamplesTotal = 2'900'000;
    static constexpr double kMinimumRate = 8000;

    // A segment handed out of the queue.
    struct Segment {
        double startedAtUptime = 0;
        std::vector<float> samples;
    };

    explicit BacklogQueue(double sampleRate);
    BacklogQueue(const BacklogQueue&) = delete;
    BacklogQueue& operator=(const BacklogQueue&) = delete;

    double sampleRate() const { return m_sampleRate; }
    // The larger of 2,000 samples and 0.12 s at the queue's rate.
    std::size_t minimumSegmentLength() const;

    // Empties the queue, drops the open segment and takes `sampleRate` (at least 8,000).
    void reset(double sampleRate);

    // Starts a new open segment (dropping an open one that has no samples).
    void openSegment(double startedAtUptime);
    bool hasOpenSegment() const { return m_open.has_value(); }
    std::size_t openSegmentLength() const { return m_open ? m_open->length : 0; }
    // Appends to the open segment (nothing without one), then trims.
    void appendToOpen(std::span<const float> samples);
    // Takes the open segment away; keeps it as the newest closed segment when it holds at
    // least `minimumLength` samples (then trims), else discards it.
    void closeOpenSegment(std::size_t minimumLength);
    // While the queue and the open segment hold more than kMaxSamplesTotal samples, drops
    // the oldest closed segment, or, with none left, the open segment.
    void trim();

    std::size_t segmentCount() const { return m_segmentCount; }
    std::size_t totalSamples() const { return std::size_t(m_end - m_begin); }
    std::optional<double> oldestStartedAtUptime() const;
    std::size_t oldestSegmentLength() const;

    // Removes the oldest closed segment into `out`; false when there is none.
    bool popOldest(Segment& out);
    // Closes the open segment (minimum 1 sample) and moves every segment, oldest first,
    // joined, into `out`; false when that gives no samples.
    bool takeAll(std::vector<float>& out);

private:
    struct Span {
        double startedAtUptime = 0;
        std::size_t length = 0;
    };

    void copyOut(std::uint64_t from, std::size_t count, float* to) const;
    void dropOldest();

    double m_sampleRate;
    // Room for the limit plus one piece of appended audio, which is trimmed right after.
    static constexpr std::size_t kAppendPiece = 16384;
    static constexpr std::size_t kCapacity = kMaxSamplesTotal + kAppendPiece;
    // Closed segments hold at least 2,000 samples, so this many always suffice.
    static constexpr std::size_t kMaxSegments = kMaxSamplesTotal / 2000 + 2;
    std::unique_ptr<float[]> m_ring;
    std::unique_ptr<Span[]> m_segments;
    std::size_t m_firstSegment = 0;  // index in m_segments of the oldest closed segment
    std::size_t m_segmentCount = 0;
    std::optional<Span> m_open;
    // Absolute sample positions: the oldest stored sample and one past the newest.
    std::uint64_t m_begin = 0;
    std::uint64_t m_end = 0;
};
