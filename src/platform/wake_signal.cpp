#include "platform/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/thread_sanitizer.h"

WakeSignal::WakeSignal() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakeSignal::notify() noexcept {
    // A read-modify-write, not a plain load: a load may be ordered before the producer's
    // earlier publication of its work (a store-load reordering), so a consumer arming in
    // between would sleep through work it cannot see. The exchange is ordered after it.
    if (m_armed.exchange(false, std::memory_order_seq_cst))
        signalKernel();
}

void WakeSignal::notifyAlways() noexcept {
    m_armed.store(false, std::memory_order_seq_cst);
    signalKernel();
}

void WakeSignal::signalKernel() noexcept {
    if (m_fd < 0)
        return;
    ThreadSanitizer::release(this);
    const std::uint64_t one = 1;
    // EAGAIN only when the counter is near overflow: a wake-up is pending anyway.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_writes.fetch_add(1, std::memory_order_relaxed);
}

void WakeSignal::clear() noexcept {
    if (m_fd < 0)
        return;
    std::uint64_t value = 0;
    while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
    ThreadSanitizer::acquire(this);
}

bool WakeSignal::wait(std::optional<std::chrono::milliseconds> timeout) noexcept {
    if (m_fd < 0)
        return false;
    pollfd entry{m_fd, POLLIN, 0};
    const int limit = timeout ? int(timeout->count()) : -1;
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, limit);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    clear();
    return true;
}
