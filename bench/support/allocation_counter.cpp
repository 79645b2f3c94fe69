/*
 * Replaces the global operator new and delete with forms over malloc and free, and counts the
 * calls to new on threads where a Scope is alive. The flag and the counter are thread-local, so
 * counting takes no lock.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local std::uint64_t t_allocations = 0;

void* allocate(std::size_t size) {
    if (t_counting)
        ++t_allocations;
    // malloc(0) may return null, which would look like a failure here, so a zero size asks for one
    // byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
}  // namespace

// The counter is never reset: each scope subtracts its own start value, and restoring the earlier
// flag lets an outer scope go on counting after an inner one ends.
AllocationCounter::Scope::Scope() : m_start(t_allocations), m_wasCounting(t_counting) {
    t_counting = true;
}

AllocationCounter::Scope::~Scope() {
    t_counting = m_wasCounting;
}

std::uint64_t AllocationCounter::Scope::count() const {
    return t_allocations - m_start;
}

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
