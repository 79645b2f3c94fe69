#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <optional>

#include "model/message.h"

class ChannelManager;

// Which messages one transcript window has seen, channel by channel, and the unread
// counts of channels and groups. Holds no messages: every count is computed from the list
// the caller passes, so it follows the list's current contents. Read marks only
// accumulate and are not stored.
//
// Thread rules: main thread only (the views of the owning window).
class UnreadMessageManager : public QObject {
    Q_OBJECT

public:
    explicit UnreadMessageManager(QObject* parent = nullptr);

    const QHash<QUuid, QSet<QUuid>>& lastReadMessageIds() const { return m_lastReadMessageIds; }

    // Files the message as read under the channel; without a channel nothing happens.
    void markMessageRead(const QUuid& messageId, const std::optional<QUuid>& channelId);

    // Messages of the channel whose id is not marked read under that channel.
    int unreadCountForChannel(const QList<Message>& messages,
                              const std::optional<QUuid>& channelId) const;
    // The sum over the group's channelIds (a repeated id counts again); 0 for an absent or
    // unknown group.
    int unreadCountForGroup(const std::optional<QUuid>& groupId, const QList<Message>& messages,
                            const ChannelManager& channelManager) const;

signals:
    void lastReadMessageIdsChanged();

private:
    QHash<QUuid, QSet<QUuid>> m_lastReadMessageIds;
};
