/*
 * Waits for a condition by running the event loop, and lets other threads wake that wait by
 * posting an empty call to the application object.
 */
#include "event_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

bool waitForEvents(const std::function<bool()>& done, int deadlineMs) {
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&expired] { expired = true; });
    deadline.start(deadlineMs);
    // The condition is tested before the first sleep, so one that already holds returns at once.
    // The timer's own event ends the last sleep, so the loop cannot sleep on past the deadline.
    while (!done() && !expired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

void wakeMainThread() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
}
