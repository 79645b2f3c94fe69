#include "audio_block_ring.h"

#include <algorithm>

AudioBlockRing::AudioBlockRing() : m_blocks(new Block[kBlocks]) {}

AudioBlockRing::~AudioBlockRing() = default;

std::size_t AudioBlockRing::push(const float* samples, std::size_t count, double sampleRate) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t written = m_written.load(std::memory_order_relaxed);
        const std::size_t read = m_read.load(std::memory_order_acquire);
        if (written - read >= kBlocks)
            break;
        Block& block = m_blocks[written % kBlocks];
        const std::size_t n = std::min(kBlockFrames, count - done);
        std::copy_n(samples + done, n, block.samples);
        block.count = n;
        block.sampleRate = sampleRate;
        m_written.store(written + 1, std::memory_order_release);
        done += n;
    }
    return count - done;
}

std::size_t AudioBlockRing::pop(float* out, double* sampleRate) {
    const std::size_t read = m_read.load(std::memory_order_relaxed);
    const std::size_t written = m_written.load(std::memory_order_acquire);
    if (read == written)
        return 0;
    const Block& block = m_blocks[read % kBlocks];
    std::copy_n(block.samples, block.count, out);
    *sampleRate = block.sampleRate;
    const std::size_t n = block.count;
    m_read.store(read + 1, std::memory_order_release);
    return n;
}
