#include "model/unread_message_manager.h"

#include "model/channel_manager.h"

namespace {

// The sum of `countForChannel` over the channels of the group `groupId`; 0 when there is
// no such group.
template <typename CountForChannel>
int sumOverGroup(const std::optional<QUuid>& groupId, const ChannelManager& channelManager,
                 CountForChannel countForChannel) {
    if (!groupId)
        return 0;
    const QList<Group> groups = channelManager.groups();  // shared, not copied
    for (const Group& group : groups) {
        if (group.id != *groupId)
            continue;
        int total = 0;
        for (const QUuid& channelId : group.channelIds)
            total += countForChannel(channelId);
        return total;
    }
    return 0;
}

}  // namespace

UnreadMessageManager::UnreadMessageManager(QObject* parent) : QObject(parent) {}

void UnreadMessageManager::markMessageRead(const QUuid& messageId,
                                           const std::optional<QUuid>& channelId) {
    if (!channelId)
        return;
    QSet<QUuid>& read = m_lastReadMessageIds[*channelId];
    if (read.contains(messageId))
        return;
    read.insert(messageId);
    const auto tally = m_tallies.find(*channelId);
    if (tally != m_tallies.end()) {
        const auto occurrence = tally->occurrences.find(messageId);
        if (occurrence != tally->occurrences.end()) {
            occurrence->read = true;
            tally->unread -= occurrence->count;
        }
    }
    emit lastReadMessageIdsChanged();
}

bool UnreadMessageManager::isRead(const QUuid& channelId, const QUuid& messageId) const {
    const auto read = m_lastReadMessageIds.constFind(channelId);
    return read != m_lastReadMessageIds.constEnd() && read->contains(messageId);
}

void UnreadMessageManager::resetMessages(const MessageSequence& messages) {
    m_tallies.clear();
    for (const Message& message : messages)
        messageAdded(message);
}

void UnreadMessageManager::messageAdded(const Message& message) {
    if (!message.channelId)
        return;
    ChannelTally& tally = m_tallies[*message.channelId];
    Occurrence& occurrence = tally.occurrences[message.id];
    if (occurrence.count++ == 0)
        occurrence.read = isRead(*message.channelId, message.id);
    ++tally.messages;
    if (!occurrence.read)
        ++tally.unread;
}

void UnreadMessageManager::messageRemoved(const Message& message) {
    if (!message.channelId)
        return;
    const auto tally = m_tallies.find(*message.channelId);
    if (tally == m_tallies.end())
        return;
    const auto occurrence = tally->occurrences.find(message.id);
    if (occurrence == tally->occurrences.end())
        return;
    if (!occurrence->read)
        --tally->unread;
    if (--occurrence->count == 0)
        tally->occurrences.erase(occurrence);
    --tally->messages;
    if (tally->occurrences.isEmpty())
        m_tallies.erase(tally);
}

void UnreadMessageManager::messagesRemoved(const MessageSequence& messages,
                                           const std::vector<qsizetype>& indexes) {
    QHash<QUuid, qsizetype> perChannel;  // a few channels: stays in the cache
    for (qsizetype index : indexes)
        if (const std::optional<QUuid>& channel = messages.at(index).channelId)
            ++perChannel[*channel];
    QSet<QUuid> emptied;
    for (auto it = perChannel.cbegin(); it != perChannel.cend(); ++it) {
        const auto tally = m_tallies.find(it.key());
        if (tally != m_tallies.end() && tally->messages == it.value()) {
            m_tallies.erase(tally);
            emptied.insert(it.key());
        }
    }
    if (emptied.size() == perChannel.size())
        return;
    for (qsizetype index : indexes) {
        const Message& message = messages.at(index);
        if (message.channelId && !emptied.contains(*message.channelId))
            messageRemoved(message);
    }
}

int UnreadMessageManager::unreadCountForChannel(const std::optional<QUuid>& channelId) const {
    if (!channelId)
        return 0;
    const auto tally = m_tallies.constFind(*channelId);
    return tally == m_tallies.constEnd() ? 0 : tally->unread;
}

int UnreadMessageManager::unreadCountForGroup(const std::optional<QUuid>& groupId,
                                              const ChannelManager& channelManager) const {
    return sumOverGroup(groupId, channelManager, [this](const QUuid& channelId) {
        return unreadCountForChannel(channelId);
    });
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
    return sumOverGroup(groupId, channelManager, [&](const QUuid& channelId) {
        return unreadCountForChannel(messages, channelId);
    });
}
