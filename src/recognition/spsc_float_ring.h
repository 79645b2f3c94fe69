#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// A preallocated single-producer/single-consumer ring of float samples, for handing audio
// from a real-time thread to a worker without allocation or locks.
//
// Thread rules: write() and writeSilence() from one producer thread only; read() and
// readAvailable() from one consumer thread only; capacity() and droppedSamples() from any
// thread. Samples that do not fit are dropped (and counted), never overwritten.
class SpscFloatRing {
public:
    // Holds at least `minimumCapacity` samples (rounded up to a power of two).
    explicit SpscFloatRing(std::size_t minimumCapacity);
    SpscFloatRing(const SpscFloatRing&) = delete;
    SpscFloatRing& operator=(const SpscFloatRing&) = delete;

    std::size_t capacity() const { return m_mask + 1; }

    // Appends as many samples as fit; returns how many were written.
    std::size_t write(std::span<const float> samples) noexcept;
    // Appends `count` zero samples, as many as fit.
    std::size_t writeSilence(std::size_t count) noexcept;

    // Moves up to out.size() samples into `out`; returns how many.
    std::size_t read(std::span<float> out) noexcept;
    std::size_t readAvailable() const noexcept;

    // Samples refused because the ring was full, since construction.
    std::uint64_t droppedSamples() const noexcept {
        return m_dropped.load(std::memory_order_relaxed);
    }

private:
    std::size_t reserve(std::size_t wanted, std::size_t& head) noexcept;

    std::unique_ptr<float[]> m_buffer;
    std::size_t m_mask = 0;
    alignas(64) std::atomic<std::size_t> m_head{0};  // total written; producer owns it
    alignas(64) std::atomic<std::size_t> m_tail{0};  // total read; consumer owns it
    alignas(64) std::atomic<std::uint64_t> m_dropped{0};
};
