#pragma once

#include <cstddef>
#include <span>
#include <vector>

// A fixed-capacity FIFO of samples, oldest first, that never allocates after reset():
// appends drop the oldest samples when full, and short runs can be put back at the front
// (the overlap a cut carries into the next segment).
//
// Thread rules: not synchronised; owned by one queue.
class SampleRing {
public:
    // Empties the ring and sets its capacity (allocates).
    void reset(std::size_t capacity);
    void clear();

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_data.size(); }

    // Appends `samples`; returns how many samples (old or new) were dropped to stay
    // within capacity.
    std::size_t pushBack(std::span<const float> samples);
    // Puts `samples` ahead of the oldest sample. What does not fit is dropped from the
    // start of `samples`. Returns the number dropped.
    std::size_t pushFront(std::span<const float> samples);
    void dropFront(std::size_t count);
    void keepNewest(std::size_t count);
    // Copies `out.size()` samples starting `offset` samples after the oldest one.
    void copyOut(std::size_t offset, std::span<float> out) const;

private:
    std::vector<float> m_data;
    std::size_t m_head = 0;  // index of the oldest sample
    std::size_t m_size = 0;
};
