#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Hands audio from a real-time capture thread to a worker queue: a preallocated
// single-producer/single-consumer ring sized by time, not by callbacks. Chunks of any
// size share one store of kCapacityFrames samples (about 2.7 s at 48 kHz), so the whole
// reserve bridges a stalled consumer whatever the capture's callback size (down to
// kCapacityFrames / kChunks frames per callback). Each chunk comes out as it went in, with
// its own sample rate; one longer than kBlockFrames comes out in several parts.
//
// The store is allocated once but left untouched until samples are written into it, and
// a push that finds the ring empty starts again at the front of the store: a consumer that
// keeps up touches only the front of the store (what it lets wait between two drains),
// not the whole reserve.
//
// Thread rules: push() from one producer thread only (real-time safe: no allocation, no
// lock, no logging); pop() from one consumer thread only; queuedSamples() and
// queuedChunks() from either of them.
class AudioBlockRing {
public:
    // The most samples one pop() hands out.
    static constexpr std::size_t kBlockFrames = 4096;
    static constexpr std::size_t kCapacityFrames = 32 * kBlockFrames;
    // Chunks the ring can hold at once.
    static constexpr std::size_t kChunks = 4096;

    AudioBlockRing();
    ~AudioBlockRing();
    AudioBlockRing(const AudioBlockRing&) = delete;
    AudioBlockRing& operator=(const AudioBlockRing&) = delete;

    // Copies as many of the `count` samples as there is room for. Returns the number of
    // samples that found no room and were dropped (the newest ones).
    std::size_t push(const float* samples, std::size_t count, double sampleRate);

    // Moves the oldest chunk into `out` (room for kBlockFrames). Returns its sample count,
    // 0 when the ring is empty.
    std::size_t pop(float* out, double* sampleRate);

    // Samples and chunks published and not yet popped. A chunk's samples are counted only
    // once the chunk is published, so the count never includes what pop() cannot take yet.
    std::size_t queuedSamples() const;
    std::size_t queuedChunks() const;

    // Samples of the store written at least once: how much of the reserve has become
    // resident. Producer thread (or when no push runs); for tests and benchmarks.
    std::size_t touchedSamples() const { return m_touched; }

private:
    // Plain data on purpose: the table is not written until chunks are pushed.
    struct Chunk {
        std::uint32_t count;
        std::uint32_t offset;  // where its samples start in the store
        double sampleRate;
    };

    std::unique_ptr<float[]> m_samples;
    std::unique_ptr<Chunk[]> m_chunks;
    // Positions count since construction and only grow; storage indices wrap by masking.
    std::atomic<std::size_t> m_chunksWritten{0};   // chunks published by the producer
    std::atomic<std::size_t> m_chunksRead{0};      // chunks released by the consumer
    std::atomic<std::size_t> m_samplesRead{0};     // samples released by the consumer
    std::atomic<std::size_t> m_samplesWritten{0};  // samples of published chunks
    // Producer only: where the next sample goes in the store, and the store's high mark.
    std::size_t m_writeOffset = 0;
    std::size_t m_touched = 0;
};
