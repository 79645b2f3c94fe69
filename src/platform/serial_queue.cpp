#include "platform/serial_queue.h"

#include <QThread>

#include "platform/hand_off_task.h"

SerialQueue::SerialQueue(const QString& label) : m_label(label) {
    m_thread = new QThread();
    m_thread->setObjectName(label);
    m_context = new QObject();
    m_context->setObjectName(label);
    m_context->moveToThread(m_thread);
    // The context and the timers under it die on the queue's own thread, as its last act:
    // deleted from another thread they would stop their timers from the wrong thread.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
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
    // The caller resumes through a semaphore ThreadSanitizer cannot see: the task's end is
    // stated on the caller's own token.
    const char finished = 0;
    QMetaObject::invokeMethod(m_context, HandOffTask([&task, &finished] {
                                  task();
                                  ThreadSanitizer::release(&finished);
                              }),
                              Qt::BlockingQueuedConnection);
    ThreadSanitizer::acquire(&finished);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == m_thread;
}
