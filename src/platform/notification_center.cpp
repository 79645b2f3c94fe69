/*
 * Delivers notifications by name over a single Qt signal: each observer is connected to posted()
 * and filters on the name itself. post() emits directly on the centre's own thread and queues the
 * emission from any other, so handlers run on the centre's thread.
 */
#include "platform/notification_center.h"

#include <QCoreApplication>
#include <QThread>

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {
    qRegisterMetaType<Notification>();
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Whichever thread asks first (a recogniser's queue, say), the centre lives on the
    // main thread, where its observers are.
    static NotificationCenter* center = [] {
        auto* made = new NotificationCenter();
        const QCoreApplication* app = QCoreApplication::instance();
        // An object belongs to the thread that made it, and only that thread may move it away, so
        // this happens right here.
        if (app && made->thread() != app->thread())
            made->moveToThread(app->thread());
        return made;
    }();
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariant& object,
                              const QVariantMap& userInfo) {
    Notification notification{name, object, userInfo};
    if (QThread::currentThread() == thread()) {
        emit posted(notification);
        return;
    }
    // The lambda owns its copy, since the caller's arguments may be gone when it runs.
    QMetaObject::invokeMethod(
        this, [this, notification = std::move(notification)] { emit posted(notification); },
        Qt::QueuedConnection);
}

QMetaObject::Connection NotificationCenter::observe(
    const QString& name, const QObject* context, std::function<void(const Notification&)> handler) {
    // With both on one thread, the automatic connection calls the handler directly inside the
    // emit.
    Q_ASSERT(context && context->thread() == thread());
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const Notification& notification) {
                       if (notification.name == name)
                           handler(notification);
                   });
}
