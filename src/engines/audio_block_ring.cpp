#include "engines/audio_block_ring.h"

#include <algorithm>

static_assert((AudioBlockRing::kCapacityFrames & (AudioBlockRing::kCapacityFrames - 1)) == 0,
              "store offsets wrap by masking");
static_assert(AudioBlockRing::kCapacityFrames <= UINT32_MAX, "a chunk's offset fits its field");

// No value-initialisation: untouched pages stay out of the resident set until audio
// reaches them.
AudioBlockRing::AudioBlockRing()
    : m_samples(new float[kCapacityFrames]), m_chunks(new Chunk[kChunks]) {}

AudioBlockRing::~AudioBlockRing() = default;

std::size_t AudioBlockRing::push(const float* samples, std::size_t count, double sampleRate) {
    std::size_t done = 0;
    std::size_t written = m_samplesWritten.load(std::memory_order_relaxed);
    // Every published sample has been taken (the consumer releases a chunk only after
    // copying it out): nothing in the store is still needed, so this push starts at the
    // front again instead of walking on into untouched pages.
    if (m_samplesRead.load(std::memory_order_acquire) == written)
        m_writeOffset = 0;
    while (done < count) {
        const std::size_t chunks = m_chunksWritten.load(std::memory_order_relaxed);
        if (chunks - m_chunksRead.load(std::memory_order_acquire) >= kChunks)
            break;
        const std::size_t room =
            kCapacityFrames - (written - m_samplesRead.load(std::memory_order_acquire));
        const std::size_t n = std::min({kBlockFrames, count - done, room});
        if (n == 0)
            break;
        // The unread samples end at m_writeOffset (cyclically), so `room` samples from
        // there are free.
        const std::size_t offset = m_writeOffset;
        const std::size_t first = std::min(n, kCapacityFrames - offset);
        std::copy_n(samples + done, first, m_samples.get() + offset);
        std::copy_n(samples + done + first, n - first, m_samples.get());
        m_touched = std::max(m_touched, n - first > 0 ? kCapacityFrames : offset + first);
        m_writeOffset = (offset + n) & (kCapacityFrames - 1);
        m_chunks[chunks % kChunks] = Chunk{std::uint32_t(n), std::uint32_t(offset), sampleRate};
        written += n;
        m_chunksWritten.store(chunks + 1, std::memory_order_release);
        // After the chunk: a reader of this count can always pop what it counts.
        m_samplesWritten.store(written, std::memory_order_release);
        done += n;
    }
    return count - done;
}

std::size_t AudioBlockRing::pop(float* out, double* sampleRate) {
    const std::size_t chunks = m_chunksRead.load(std::memory_order_relaxed);
    if (chunks == m_chunksWritten.load(std::memory_order_acquire))
        return 0;
    const Chunk chunk = m_chunks[chunks % kChunks];
    const std::size_t read = m_samplesRead.load(std::memory_order_relaxed);
    const std::size_t first = std::min<std::size_t>(chunk.count, kCapacityFrames - chunk.offset);
    std::copy_n(m_samples.get() + chunk.offset, first, out);
    std::copy_n(m_samples.get(), chunk.count - first, out + first);
    *sampleRate = chunk.sampleRate;
    m_samplesRead.store(read + chunk.count, std::memory_order_release);
    m_chunksRead.store(chunks + 1, std::memory_order_release);
    return chunk.count;
}

std::size_t AudioBlockRing::queuedSamples() const {
    const std::size_t read = m_samplesRead.load(std::memory_order_acquire);
    const std::size_t written = m_samplesWritten.load(std::memory_order_acquire);
    // The consumer may pop a chunk before the producer has counted it.
    return written > read ? written - read : 0;
}

std::size_t AudioBlockRing::queuedChunks() const {
    const std::size_t read = m_chunksRead.load(std::memory_order_acquire);
    const std::size_t written = m_chunksWritten.load(std::memory_order_acquire);
    return written > read ? written - read : 0;
}
