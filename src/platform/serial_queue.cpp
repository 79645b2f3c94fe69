#include "serial_queue.h"

#include <QThread>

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
        m_thread->quit();
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        return;
    }
    sync([] {});  // everything queued before destruction has run
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void SerialQueue::async(std::function<void()> task) {
    QMetaObject::invokeMethod(m_context, std::move(task), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(m_context, task, Qt::BlockingQueuedConnection);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == m_thread;
}
