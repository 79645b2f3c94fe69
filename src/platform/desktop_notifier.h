#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

// One local notification for the desktop, shown at once.
struct DesktopNotificationRequest {
    QString identifier;  // the request's own id (a fresh UUID text)
    QString title;
    QString body;
    bool defaultSound = true;
    // Plain values that travel with the notification; sent as "x-murmelot-<key>" hints.
    QVariantMap userInfo;
};

// Local notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus).
//
// Authorisation: Linux has no permission gate; the request "succeeds" when the server
// answers GetServerInformation. No bus or no server makes both calls report an error
// description; the caller prints it and carries on.
//
// Thread rules: create and use on the main thread. Completions run on the main thread,
// after the call has returned, and never when the notifier is gone.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const std::optional<QString>& errorDescription)>;

    static constexpr const char* kService = "org.freedesktop.Notifications";

    explicit DesktopNotifier(QObject* parent = nullptr);  // the session bus
    DesktopNotifier(const QDBusConnection& connection, const QString& service,
                    QObject* parent = nullptr);

    void requestAuthorization(Completion completion);
    void add(const DesktopNotificationRequest& request, Completion completion);

private:
    void call(const QString& method, const QVariantList& arguments, Completion completion);

    QDBusConnection m_connection;
    QString m_service;
};
