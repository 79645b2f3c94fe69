#include "model/unread_message_manager.h"

#include "model/channel_manager.h"

UnreadMessageManager::UnreadMessageManager(QObject* parent) : QObject(parent) {}

void UnreadMessageManager::markMessageRead(const QUuid& messageId,
                                           const std::optional<QUuid>& channelId) {
    if (!channelId)
        return;
    QSet<QUuid>& read = m_lastReadMessageIds[*channelId];
    if (read.contains(messageId))
        return;
    read.insert(messageId);
    emit lastReadMessageIdsChanged();
}

int UnreadMessageManager::unreadCountForChannel(const QList<Message>& messages,
                                                const std::optional<QUuid>& channelId) const {
    if (!channelId)
        return 0;
    static const QSet<QUuid> kNothingRead;
    const auto found = m_lastReadMessageIds.constFind(*channelId);
    const QSet<QUuid>& read = found == m_lastReadMessageIds.constEnd() ? kNothingRead : *found;
    int count = 0;
    for (const Message& message : messages) {
        if (message.channelId == channelId && !read.contains(message.id))
            ++count;
    }
    return count;
}

int UnreadMessageManager::unreadCountForGroup(const std::optional<QUuid>& groupId,
                                              const QList<Message>& messages,
                                              const ChannelManager& channelManager) const {
    if (!groupId)
        return 0;
    for (const Group& group : channelManager.groups()) {
        if (group.id != *groupId)
            continue;
        int total = 0;
        for (const QUuid& channelId : group.channelIds)
            total += unreadCountForChannel(messages, channelId);
        return total;
    }
    return 0;
}
