#pragma once

#include <QObject>
#include <QStringList>

#include "platform/notification_center.h"

// Every notification posted on a centre while it lives, by name. Test thread only.
class NotificationPostLog {
public:
    explicit NotificationPostLog(NotificationCenter& center) {
        QObject::connect(&center, &NotificationCenter::posted, &m_context,
                         [this](const Notification& n) { names << n.name; });
    }
    QStringList names;

private:
    QObject m_context;
};
