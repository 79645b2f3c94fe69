#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

// Hands audio from a real-time capture thread to a worker queue: a preallocated
// single-producer/single-consumer ring of blocks, each with its own sample rate.
//
// Thread rules: push() from one producer thread only (real-time safe: no allocation, no
// lock, no logging); pop() from one consumer thread only.
class AudioBlockRing {
public:
    static constexpr std::size_t kBlockFrames = 4096;
    static constexpr std::size_t kBlocks = 32;

    AudioBlockRing();
    ~AudioBlockRing();

    // Copies `count` samples into free blocks (a chunk longer than a block spans several).
    // Returns the number of samples that found no room and were dropped.
    std::size_t push(const float* samples, std::size_t count, double sampleRate);

    // Moves the oldest block into `out` (room for kBlockFrames). Returns its sample count,
    // 0 when the ring is empty.
    std::size_t pop(float* out, double* sampleRate);

private:
    struct Block {
        double sampleRate = 0;
        std::size_t count = 0;
        float samples[kBlockFrames];
    };
    std::unique_ptr<Block[]> m_blocks;
    std::atomic<std::size_t> m_written{0};  // blocks published by the producer
    std::atomic<std::size_t> m_read{0};     // blocks released by the consumer
};
