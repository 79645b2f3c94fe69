/*
 * Keeps the newest float samples in a circular store that is read from m_head and wraps at
 * m_storageSize, which may be smaller than m_limit. Both push methods first settle what must be
 * dropped, then let reserveFor() enlarge the store, and only then compute positions, because
 * growth moves the oldest sample to index 0. Copies are made in up to two runs: to the end of the
 * store, then on from its start.
 */
#include "engines/sample_ring.h"

#include <algorithm>

namespace {
// The first storage made: about 85 ms at 48 kHz.
constexpr std::size_t kInitialStorage = 4096;
}  // namespace

void SampleRing::reset(std::size_t limit) {
    m_storage.reset();
    m_storageSize = 0;
    m_limit = limit;
    m_head = 0;
    m_size = 0;
}

void SampleRing::clear() {
    m_head = 0;
    m_size = 0;
}

void SampleRing::reserveFor(std::size_t count) {
    if (count <= m_storageSize)
        return;
    std::size_t grown = std::max(m_storageSize * 2, kInitialStorage);
    // With 4096 stored, a limit of 6000 and a need of 5000, doubling gives 8192, which the limit
    // cuts to 6000.
    grown = std::min(std::max(grown, count), m_limit);
    // new float[] without () leaves the pages untouched until written.
    std::unique_ptr<float[]> storage(new float[grown]);
    // Unwraps the contents to start at index 0; must run while m_storage and m_storageSize still
    // describe the old store.
    copyOut(0, std::span<float>(storage.get(), m_size));
    m_storage = std::move(storage);
    m_storageSize = grown;
    m_head = 0;
}

std::size_t SampleRing::pushBack(std::span<const float> samples) {
    const std::size_t cap = m_limit;
    if (cap == 0)
        return samples.size();
    std::size_t dropped = 0;
    // A chunk larger than the ring replaces everything: with a limit of 10, 4 held and 13 pushed,
    // 7 are dropped (4 old, 3 new).
    if (samples.size() > cap) {
        dropped = m_size + samples.size() - cap;
        samples = samples.last(cap);
        clear();
    } else if (m_size + samples.size() > cap) {
        dropped = m_size + samples.size() - cap;
        dropFront(dropped);
    }
    reserveFor(m_size + samples.size());
    const std::size_t store = m_storageSize;
    const std::size_t tail = (m_head + m_size) % store;
    const std::size_t first = std::min(samples.size(), store - tail);
    std::copy_n(samples.begin(), first, m_storage.get() + tail);
    std::copy(samples.begin() + first, samples.end(), m_storage.get());
    m_size += samples.size();
    return dropped;
}

std::size_t SampleRing::pushFront(std::span<const float> samples) {
    const std::size_t room = m_limit - m_size;
    std::size_t dropped = 0;
    if (samples.size() > room) {
        dropped = samples.size() - room;
        samples = samples.last(room);
    }
    const std::size_t n = samples.size();
    if (n == 0)
        return dropped;
    reserveFor(m_size + n);
    const std::size_t store = m_storageSize;
    // Adding store first keeps the unsigned index from going below zero: head 2, store 10 and n 5
    // give 7, so indices 7 to 9 and 0 to 1 are filled.
    m_head = (m_head + store - n) % store;
    const std::size_t first = std::min(n, store - m_head);
    std::copy_n(samples.begin(), first, m_storage.get() + m_head);
    std::copy(samples.begin() + first, samples.end(), m_storage.get());
    m_size += n;
    return dropped;
}

void SampleRing::dropFront(std::size_t count) {
    count = std::min(count, m_size);
    // An empty ring also leaves here, so the modulo below never runs without storage.
    if (count == m_size) {
        clear();
        return;
    }
    m_head = (m_head + count) % m_storageSize;
    m_size -= count;
}

void SampleRing::keepNewest(std::size_t count) {
    if (m_size > count)
        dropFront(m_size - count);
}

void SampleRing::copyOut(std::size_t offset, std::span<float> out) const {
    const std::size_t store = m_storageSize;
    if (store == 0 || out.empty())
        return;
    // The caller keeps offset plus out.size() within m_size; only the wrap is handled here.
    const std::size_t start = (m_head + offset) % store;
    const std::size_t first = std::min(out.size(), store - start);
    std::copy_n(m_storage.get() + start, first, out.begin());
    std::copy_n(m_storage.get(), out.size() - first, out.begin() + first);
}
