#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

// A labelled serial work queue: one worker thread that runs tasks one at a time, in the
// order they were queued. Timers for the queue are made with Clock::schedule() on
// context().
//
// Thread rules: async() and sync() may be called from any thread. Tasks never overlap.
// Destruction waits for every task queued before it, then stops the thread. When the last
// owner of a shared queue lets go inside one of the queue's own tasks, the thread instead
// ends after that task and the tasks behind it are dropped.
class SerialQueue {
public:
    explicit SerialQueue(const QString& label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QString label() const { return m_label; }

    void async(std::function<void()> task);

    // Runs `task` on the queue and returns when it has finished. Called from a task of
    // this same queue it runs inline instead of deadlocking.
    void sync(const std::function<void()>& task);

    // A task for an owner that may go away: does nothing once the owner is gone. The
    // owner is kept alive for the duration of the task only.
    template <typename Owner, typename Task>
    void async(std::weak_ptr<Owner> owner, Task task) {
        async([owner = std::move(owner), task = std::move(task)]() mutable {
            if (std::shared_ptr<Owner> strong = owner.lock())
                task(*strong);
        });
    }

    // True when called from a task of this queue.
    bool isCurrent() const;

    // An object that lives on the queue's thread: the context for timers and queued
    // invocations that must run on this queue.
    QObject* context() const { return m_context; }

private:
    const QString m_label;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
};
