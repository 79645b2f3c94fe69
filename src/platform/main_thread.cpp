/*
 * Queues callables through Qt's event loop onto a context object's thread, with the application
 * object as context when none is given.
 */
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/hand_off_task.h"

bool MainThread::isCurrent() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void MainThread::post(const QObject* context, std::function<void()> task) {
    // Queued even from that same thread, so the task never runs inside post().
    QMetaObject::invokeMethod(const_cast<QObject*>(context), HandOffTask(std::move(task)),
                              Qt::QueuedConnection);
}

void MainThread::post(std::function<void()> task) {
    post(QCoreApplication::instance(), std::move(task));
}
