#include "engines/sample_ring.h"

#include <algorithm>

void SampleRing::reset(std::size_t capacity) {
    m_data.assign(capacity, 0.0f);
    m_head = 0;
    m_size = 0;
}

void SampleRing::clear() {
    m_head = 0;
    m_size = 0;
}

std::size_t SampleRing::pushBack(std::span<const float> samples) {
    const std::size_t cap = m_data.size();
    if (cap == 0)
        return samples.size();
    std::size_t dropped = 0;
    if (samples.size() > cap) {
        dropped = m_size + samples.size() - cap;
        samples = samples.last(cap);
        clear();
    } else if (m_size + samples.size() > cap) {
        dropped = m_size + samples.size() - cap;
        dropFront(dropped);
    }
    std::size_t tail = (m_head + m_size) % cap;
    std::size_t first = std::min(samples.size(), cap - tail);
    std::copy_n(samples.begin(), first, m_data.begin() + tail);
    std::copy(samples.begin() + first, samples.end(), m_data.begin());
    m_size += samples.size();
    return dropped;
}

std::size_t SampleRing::pushFront(std::span<const float> samples) {
    const std::size_t cap = m_data.size();
    const std::size_t room = cap - m_size;
    std::size_t dropped = 0;
    if (samples.size() > room) {
        dropped = samples.size() - room;
        samples = samples.last(room);
    }
    const std::size_t n = samples.size();
    if (n == 0)
        return dropped;
    m_head = (m_head + cap - n) % cap;
    const std::size_t first = std::min(n, cap - m_head);
    std::copy_n(samples.begin(), first, m_data.begin() + m_head);
    std::copy(samples.begin() + first, samples.end(), m_data.begin());
    m_size += n;
    return dropped;
}

void SampleRing::dropFront(std::size_t count) {
    count = std::min(count, m_size);
    if (count == m_size) {
        clear();
        return;
    }
    m_head = (m_head + count) % m_data.size();
    m_size -= count;
}

void SampleRing::keepNewest(std::size_t count) {
    if (m_size > count)
        dropFront(m_size - count);
}

void SampleRing::copyOut(std::size_t offset, std::span<float> out) const {
    const std::size_t cap = m_data.size();
    if (cap == 0 || out.empty())
        return;
    const std::size_t start = (m_head + offset) % cap;
    const std::size_t first = std::min(out.size(), cap - start);
    std::copy_n(m_data.begin() + start, first, out.begin());
    std::copy_n(m_data.begin(), out.size() - first, out.begin() + first);
}
