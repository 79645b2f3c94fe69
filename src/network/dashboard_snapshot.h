#pragma once

#include <QDateTime>
#include <QList>

#include "model/channel.h"
#include "model/group.h"
#include "model/message.h"

// The data the dashboard serves: whole lists as the main window hands them over. Qt's
// lists share their contents, so handing one to the dashboard's queue copies nothing and
// later changes on the main thread never reach a snapshot already handed over.
struct DashboardSnapshot {
    QList<Channel> channels;
    QList<Group> groups;
    QList<Message> messages;
    QDateTime updatedAt;
};
