#pragma once

#include <type_traits>
#include <utility>

#include "platform/thread_sanitizer.h"

// A task handed to another thread through Qt's event queue (QMetaObject::invokeMethod),
// with the ordering ThreadSanitizer cannot see through Qt's locks and reference counts
// stated on the task's own address: Qt moves the task into the queued event as the
// poster's last write to it (the move releases), the receiving thread acquires before
// running it and releases after, and whichever thread destroys the event (the last owner
// of its reference) acquires first. Outside ThreadSanitizer builds it is the bare task.
template <typename Task>
class HandOffTask {
public:
    explicit HandOffTask(Task task) : m_task(std::move(task)) { ThreadSanitizer::release(this); }
    HandOffTask(HandOffTask&& other) noexcept(std::is_nothrow_move_constructible_v<Task>)
        : m_task(std::move(other.m_task)) {
        ThreadSanitizer::release(this);
    }
    HandOffTask(const HandOffTask& other) : m_task(other.m_task) { ThreadSanitizer::release(this); }
    HandOffTask& operator=(const HandOffTask&) = delete;
    HandOffTask& operator=(HandOffTask&&) = delete;
    ~HandOffTask() { ThreadSanitizer::acquire(this); }

    void operator()() {
        ThreadSanitizer::acquire(this);
        m_task();
        ThreadSanitizer::release(this);
    }

private:
    Task m_task;
};
