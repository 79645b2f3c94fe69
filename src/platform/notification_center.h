#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// One in-process notification: a plain name, an optional object and user info.
struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};
Q_DECLARE_METATYPE(Notification)

// The application's in-process notification centre.
//
// Thread rules: post() may be called from any thread. Observers always run on the
// centre's thread (the main thread for defaultCenter()): synchronously, in the order they
// were added, when posted from that thread; otherwise queued, in post order.
// Observers are tied to a context object and are dropped when it is destroyed.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    explicit NotificationCenter(QObject* parent = nullptr);

    // Created on first use, on the main thread's side whichever thread that use is on.
    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

    // `context` must live on the centre's thread. The returned connection can be passed to
    // QObject::disconnect to stop observing before the context dies.
    QMetaObject::Connection observe(const QString& name, const QObject* context,
                                    std::function<void(const Notification&)> handler);

signals:
    void posted(const Notification& notification);
};
