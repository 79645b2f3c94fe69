#pragma once

#include <cstdint>

// Counts the heap allocations the calling thread makes while a Scope is alive. Linking
// this file replaces the program's global allocation functions, so it is for benchmarks
// only. Work that runs on other threads (queues, timers) is not counted.
class AllocationCounter {
public:
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // Allocations made by this thread since the scope began.
        std::uint64_t count() const;

    private:
        std::uint64_t m_start;
        bool m_wasCounting;
    };
};
