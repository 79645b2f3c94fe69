#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>

// A bounded FIFO of samples, oldest first: appends drop the oldest samples when the ring
// holds its limit, and short runs can be put back at the front (the overlap a cut carries
// into the next segment).
//
// Storage follows use: it starts empty and grows (doubling, up to the limit) only when the
// samples held need more room, so a ring that may hold 30 s at a high device rate costs
// only what it has actually held. Growing allocates; everything else does not.
//
// Thread rules: not synchronised; owned by one queue (never a real-time thread).
class SampleRing {
public:
    // Empties the ring, sets the most samples it may hold and releases its storage.
    void reset(std::size_t limit);
    void clear();
    // Makes room for `count` samples (at most the limit) in one step, so that a ring whose
    // need is known ahead does not grow through (and leave behind) smaller stores.
    void reserve(std::size_t count) { reserveFor(std::min(count, m_limit)); }

    std::size_t size() const { return m_size; }
    // The most samples the ring may hold.
    std::size_t capacity() const { return m_limit; }
    // Samples of storage currently allocated (at most capacity()).
    std::size_t storageSize() const { return m_storageSize; }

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
    // Makes room for `count` samples in storage (count <= m_limit), keeping the contents.
    void reserveFor(std::size_t count);

    std::unique_ptr<float[]> m_storage;  // left uninitialised: only written parts are read
    std::size_t m_storageSize = 0;
    std::size_t m_limit = 0;
    std::size_t m_head = 0;  // index of the oldest sample
    std::size_t m_size = 0;
};
