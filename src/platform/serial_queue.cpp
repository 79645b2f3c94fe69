#include "platform/serial_queue.h"

#include <QThread>
#include <condition_variable>
#include <mutex>

#include "platform/hand_off_task.h"

namespace {

struct SyncState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

// Held by a sync() task and its copies; sent when the task has run, or by the last copy to
// go when the task is dropped unrun.
class SyncSignal {
public:
    explicit SyncSignal(std::shared_ptr<SyncState> state) : m_state(std::move(state)) {}
    ~SyncSignal() { send(); }

    // From the queue's thread once the task has run: the caller's resumption must follow
    // the task on this thread, whichever thread drops the last copy of the task.
    void send() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->done = true;
        m_state->finished.notify_all();
    }
    SyncSignal(const SyncSignal&) = delete;
    SyncSignal& operator=(const SyncSignal&) = delete;

private:
    std::shared_ptr<SyncState> m_state;
};

}  // namespace

SerialQueue::SerialQueue(const QString& label) : m_label(label) {
    m_thread = new QThread();
    m_thread->setObjectName(label);
    m_context = new QObject();
    m_context->setObjectName(label);
    m_context->moveToThread(m_thread);
    // The context and the timers under it die on the queue's own thread, as its last act:
    // deleted from another thread they would stop their timers from the wrong thread. Deleted
    // at once rather than later: a deferred deletion is not carried out once the application
    // object is gone (a queue owned by a static ends after it).
    // The connection belongs to the context, so it and its function go with the context on
    // this thread, never touched from another one.
    QObject* context = m_context;
    QObject::connect(
        m_thread, &QThread::finished, context, [context] { delete context; }, Qt::DirectConnection);
    m_thread->start();
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) {
        // The last owner let go from one of the queue's own tasks (a shared queue): the
        // thread cannot wait for itself, so it ends after this task and cleans up after
        // itself; tasks queued behind this one do not run.
        // The connection is made here and torn down on the main thread when the thread
        // object goes: a hand-off, so that order is visible to ThreadSanitizer.
        m_thread->quit();
        QThread* thread = m_thread;
        QObject::connect(thread, &QThread::finished, thread,
                         HandOffTask([thread] { thread->deleteLater(); }));
        return;
    }
    sync([] {});  // everything queued before destruction has run
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void SerialQueue::async(std::function<void()> task) {
    QMetaObject::invokeMethod(m_context, HandOffTask(std::move(task)), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    // The caller resumes once the task is gone from the queue: run, or dropped unrun by a
    // queue that ended itself. The hand-over goes through a mutex ThreadSanitizer sees, and
    // nothing the caller frees is touched by the queue after the signal.
    auto state = std::make_shared<SyncState>();
    auto signal = std::make_shared<SyncSignal>(state);
    async([&task, signal = std::move(signal)] {
        task();
        signal->send();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    state->finished.wait(lock, [&state] { return state->done; });
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == m_thread;
}
