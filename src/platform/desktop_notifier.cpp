/*
 * Sends notification requests over D-Bus and turns each outcome into one completion: nullopt for
 * success, a text for failure. Both public methods only prepare a method name and arguments and
 * hand them to call(), which queues a failure when the bus is down and otherwise waits for the
 * reply without blocking.
 */
#include "platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaObject>

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), QString::fromLatin1(kService), parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& connection, const QString& service,
                                 QObject* parent)
    : QObject(parent), m_connection(connection), m_service(service) {}

void DesktopNotifier::requestAuthorization(Completion completion) {
    call(QStringLiteral("GetServerInformation"), {}, std::move(completion));
}

void DesktopNotifier::add(const DesktopNotificationRequest& request, Completion completion) {
    QVariantMap hints;
    if (request.defaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The prefix keeps a userInfo key such as "sound-name" from overwriting the hint set above.
    for (auto it = request.userInfo.constBegin(); it != request.userInfo.constEnd(); ++it)
        hints.insert(QStringLiteral("x-murmelot-") + it.key(), it.value());
    // Order and types must match the signature of Notify: the unsigned 0 replaces no earlier
    // notification, the empty list offers no actions, and -1 leaves the display time to the
    // server.
    const QVariantList arguments{QStringLiteral("Murmelot"),
                                 0u,
                                 QString(),
                                 request.title,
                                 request.body,
                                 QStringList(),
                                 hints,
                                 -1};
    call(QStringLiteral("Notify"), arguments, std::move(completion));
}

void DesktopNotifier::call(const QString& method, const QVariantList& arguments,
                           Completion completion) {
    if (!m_connection.isConnected()) {
        // The connection's own error is written by QtDBus's thread; a fixed text is safe.
        const QString reason = QStringLiteral("D-Bus session bus unavailable");
        // Queued even though the failure is known already, so the completion never runs inside the
        // caller's own call; with this object as context it is dropped once the notifier is
        // destroyed.
        QMetaObject::invokeMethod(
            this,
            [completion = std::move(completion), reason] {
                if (completion)
                    completion(reason);
            },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(m_service, kPath, kInterface, method);
    message.setArguments(arguments);
    // The reply may take 5000 ms before it counts as an error. The notifier owns the watcher, so
    // destroying it ends the wait.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [completion = std::move(completion)](QDBusPendingCallWatcher* finished) {
                // Comes before the return for an empty completion, so that path frees its watcher
                // too.
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (!completion)
                    return;
                // An error without a message is reported by its name. A successful reply's content
                // is dropped.
                if (reply.type() == QDBusMessage::ErrorMessage)
                    completion(reply.errorMessage().isEmpty() ? reply.errorName()
                                                              : reply.errorMessage());
                else
                    completion(std::nullopt);
            });
}
