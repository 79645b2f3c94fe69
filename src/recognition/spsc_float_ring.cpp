/*
 * Passes float samples between two threads through a buffer indexed by two running totals, one of
 * samples written and one of samples read. Each side loads its own total relaxed and the other
 * side's with acquire, copies in at most two pieces, then publishes its new total with release.
 * The totals are never cut to the buffer size; only their masked value is an index, so head minus
 * tail is the fill level.
 */
#include "recognition/spsc_float_ring.h"

#include <algorithm>
#include <bit>

SpscFloatRing::SpscFloatRing(std::size_t minimumCapacity) {
    // A power of two lets `& m_mask` stand in for a modulo: 1000 becomes 1024 with mask 1023, and
    // 0 or 1 becomes 2.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(minimumCapacity, 2));
    m_buffer = std::make_unique<float[]>(capacity);
    m_mask = capacity - 1;
}

// Leaves m_head alone: the caller fills the slots first and then stores the new head.
std::size_t SpscFloatRing::reserve(std::size_t wanted, std::size_t& head) noexcept {
    head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    // With capacity 8, head 13 and tail 7, 6 samples are stored and 2 more fit. Unsigned
    // subtraction stays right when the totals overflow.
    const std::size_t room = capacity() - (head - tail);
    const std::size_t count = std::min(wanted, room);
    if (count < wanted)
        m_dropped.fetch_add(wanted - count, std::memory_order_relaxed);
    return count;
}

std::size_t SpscFloatRing::write(std::span<const float> samples) noexcept {
    std::size_t head = 0;
    const std::size_t count = reserve(samples.size(), head);
    const std::size_t start = head & m_mask;
    // With capacity 8, head 14 and count 5, start is 6, so 2 samples go at the end and 3 at the
    // front.
    const std::size_t first = std::min(count, capacity() - start);
    std::copy_n(samples.data(), first, m_buffer.get() + start);
    std::copy_n(samples.data() + first, count - first, m_buffer.get());
    // Stored after the copies, so a consumer that sees the new head also sees the samples.
    m_head.store(head + count, std::memory_order_release);
    return count;
}

std::size_t SpscFloatRing::writeSilence(std::size_t wanted) noexcept {
    std::size_t head = 0;
    const std::size_t count = reserve(wanted, head);
    const std::size_t start = head & m_mask;
    const std::size_t first = std::min(count, capacity() - start);
    std::fill_n(m_buffer.get() + start, first, 0.0f);
    std::fill_n(m_buffer.get(), count - first, 0.0f);
    m_head.store(head + count, std::memory_order_release);
    return count;
}

std::size_t SpscFloatRing::read(std::span<float> out) noexcept {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    const std::size_t count = std::min(out.size(), head - tail);
    const std::size_t start = tail & m_mask;
    const std::size_t first = std::min(count, capacity() - start);
    std::copy_n(m_buffer.get() + start, first, out.data());
    std::copy_n(m_buffer.get(), count - first, out.data() + first);
    // Gives the slots back to the producer, so it must follow the copy; otherwise write() could
    // overwrite samples still being read.
    m_tail.store(tail + count, std::memory_order_release);
    return count;
}

std::size_t SpscFloatRing::readAvailable() const noexcept {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    return m_head.load(std::memory_order_acquire) - tail;
}
