/*
 * Keeps one channel's speech in a fixed ring where segments are only lengths, laid end to end
 * between two absolute positions. The closed segments come first and the open one last, so m_end -
 * m_begin must equal the sum of all lengths. Thanks to that rule, dropping the oldest segment only
 * moves m_begin forward and discarding the open one only moves m_end back. Audio enters through
 * openSegment(), appendToOpen() and closeOpenSegment(), in that order, and leaves through
 * popOldest() or takeAll().
 */
#include "recognition/backlog_queue.h"

#include <algorithm>
#include <cstring>

BacklogQueue::BacklogQueue(double sampleRate)
    : m_sampleRate(std::max(sampleRate, kMinimumRate)),
      // Not value-initialised: untouched pages cost no memory.
      m_ring(new float[kCapacity]),
      m_segments(new Span[kMaxSegments]) {}

std::size_t BacklogQueue::minimumSegmentLength() const {
    // At 8,000 Hz, 0.12 s is about 960 samples, so 2,000 wins; at 48,000 Hz it is about 5,760.
    return std::max<std::size_t>(2000, static_cast<std::size_t>(m_sampleRate * 0.12));
}

void BacklogQueue::reset(double sampleRate) {
    m_sampleRate = std::max(sampleRate, kMinimumRate);
    m_firstSegment = 0;
    m_segmentCount = 0;
    m_open.reset();
    m_begin = m_end = 0;
}

void BacklogQueue::openSegment(double startedAtUptime) {
    if (m_open)
        closeOpenSegment(1);
    m_open = Span{startedAtUptime, 0};
}

void BacklogQueue::appendToOpen(std::span<const float> samples) {
    // trim() may drop the open segment between pieces; the loop then ends and the remaining
    // samples are discarded.
    while (m_open && !samples.empty()) {
        const std::size_t count = std::min(samples.size(), kAppendPiece);
        std::size_t at = std::size_t(m_end % kCapacity);
        // The copy splits at the ring's end: with 1,000 places left, a piece of 1,500 puts 500 at
        // the start.
        const std::size_t first = std::min(count, kCapacity - at);
        std::memcpy(m_ring.get() + at, samples.data(), first * sizeof(float));
        std::memcpy(m_ring.get(), samples.data() + first, (count - first) * sizeof(float));
        m_end += count;
        m_open->length += count;
        samples = samples.subspan(count);
        trim();
    }
}

void BacklogQueue::closeOpenSegment(std::size_t minimumLength) {
    if (!m_open)
        return;
    const Span open = *m_open;
    m_open.reset();
    if (open.length < minimumLength || open.length == 0) {
        // Works only because the open segment is the last stretch in the ring.
        m_end -= open.length;
        return;
    }
    if (m_segmentCount == kMaxSegments)
        dropOldest();
    m_segments[(m_firstSegment + m_segmentCount) % kMaxSegments] = open;
    ++m_segmentCount;
    trim();
}

void BacklogQueue::trim() {
    while (totalSamples() > kMaxSamplesTotal) {
        if (m_segmentCount > 0) {
            dropOldest();
        } else {
            if (m_open) {
                m_end -= m_open->length;
                m_open.reset();
            }
            return;
        }
    }
}

void BacklogQueue::dropOldest() {
    // The length must be read before m_firstSegment moves on.
    m_begin += m_segments[m_firstSegment].length;
    m_firstSegment = (m_firstSegment + 1) % kMaxSegments;
    --m_segmentCount;
}

std::optional<double> BacklogQueue::oldestStartedAtUptime() const {
    if (m_segmentCount == 0)
        return std::nullopt;
    return m_segments[m_firstSegment].startedAtUptime;
}

std::size_t BacklogQueue::oldestSegmentLength() const {
    return m_segmentCount == 0 ? 0 : m_segments[m_firstSegment].length;
}

void BacklogQueue::copyOut(std::uint64_t from, std::size_t count, float* to) const {
    const std::size_t at = std::size_t(from % kCapacity);
    const std::size_t first = std::min(count, kCapacity - at);
    std::memcpy(to, m_ring.get() + at, first * sizeof(float));
    std::memcpy(to + first, m_ring.get(), (count - first) * sizeof(float));
}

bool BacklogQueue::popOldest(Segment& out) {
    if (m_segmentCount == 0)
        return false;
    const Span& oldest = m_segments[m_firstSegment];
    out.startedAtUptime = oldest.startedAtUptime;
    out.samples.resize(oldest.length);
    copyOut(m_begin, oldest.length, out.samples.data());
    dropOldest();
    // An open segment still has its samples from m_begin on, so the positions restart only without
    // one.
    if (m_segmentCount == 0 && !m_open)
        m_begin = m_end = 0;
    return true;
}

bool BacklogQueue::takeAll(std::vector<float>& out) {
    out.clear();
    // Once this is closed, everything stored is one unbroken stretch, and a single copy joins it.
    closeOpenSegment(1);
    const std::size_t total = totalSamples();
    if (total > 0) {
        out.resize(total);
        copyOut(m_begin, total, out.data());
    }
    m_firstSegment = 0;
    m_segmentCount = 0;
    m_begin = m_end = 0;
    return total > 0;
}
