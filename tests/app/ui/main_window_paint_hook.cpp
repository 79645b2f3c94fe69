/*
 * Filters the application's events until a top-level QMainWindow gets its first paint, then queues
 * the stored callback once and ignores later paints.
 */
#include "main_window_paint_hook.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>

void MainWindowPaintHook::install(std::function<void(QMainWindow*)> onFirstPaint) {
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new MainWindowPaintHook(std::move(onFirstPaint), app));
}

MainWindowPaintHook::MainWindowPaintHook(std::function<void(QMainWindow*)> onFirstPaint,
                                         QObject* parent)
    : QObject(parent), m_onFirstPaint(std::move(onFirstPaint)) {}

bool MainWindowPaintHook::eventFilter(QObject* watched, QEvent* event) {
    auto* window = qobject_cast<QMainWindow*>(watched);
    if (m_done || event->type() != QEvent::Paint || window == nullptr || !window->isWindow())
        return false;
    // Set before the call is queued, so a second paint in between cannot queue another.
    m_done = true;
    // Queued: the paint finishes before the call looks at the window.
    QMetaObject::invokeMethod(
        this, [this, window] { m_onFirstPaint(window); }, Qt::QueuedConnection);
    // The event is not consumed, so the window still paints.
    return false;
}
