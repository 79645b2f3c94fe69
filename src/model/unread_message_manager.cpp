#include "model/unread_message_manager.h"

#include <algorithm>
#include <array>
#include <utility>

#include "model/channel_manager.h"
#include "platform/uuid_key.h"

namespace {

// The sum of `countForChannel` over the group's members that name a channel of the store, a
// repeated one again; 0 when there is no such group.
template <typename CountForChannel>
int sumOverGroup(const std::optional<QUuid>& groupId, const ChannelManager& channelManager,
                 CountForChannel countForChannel) {
    if (!groupId)
        return 0;
    int total = 0;
    for (const QUuid& channelId : channelManager.channelIdsInGroup(*groupId))
        total += countForChannel(channelId);
    return total;
}

bool groupExists(const ChannelManager& channelManager, const QUuid& groupId) {
    const QList<Group> groups = channelManager.groups();  // shared with the store, not copied
    return std::any_of(groups.cbegin(), groups.cend(),
                       [&](const Group& group) { return group.id == groupId; });
}

}  // namespace

UnreadMessageManager::UnreadMessageManager(QObject* parent) : QObject(parent) {}

UnreadMessageManager::ChannelTally& UnreadMessageManager::tallyOf(const QUuid& channelId) {
    return m_tallies[channelId];
}

UnreadMessageManager::ChannelTally* UnreadMessageManager::trackedTallyOf(const Message& message) {
    UuidHash<ChannelTally>& tallies = message.channelId ? m_tallies : m_groupPosts;
    const std::optional<QUuid>& key = message.channelId ? message.channelId : message.groupId;
    if (!key)
        return nullptr;
    const auto found = tallies.find(*key);
    return found == tallies.end() ? nullptr : &*found;
}

void UnreadMessageManager::dropIfEmpty(const Message& message) {
    UuidHash<ChannelTally>& tallies = message.channelId ? m_tallies : m_groupPosts;
    const std::optional<QUuid>& key = message.channelId ? message.channelId : message.groupId;
    if (!key)
        return;
    const auto found = tallies.find(*key);
    if (found != tallies.end() && found->occurrences.isEmpty())
        tallies.erase(found);
}

UuidHash<UuidSet> UnreadMessageManager::lastReadMessageIds() const {
    UuidHash<UuidSet> marks;
    for (auto tally = m_tallies.cbegin(); tally != m_tallies.cend(); ++tally) {
        if (tally->read == 0)
            continue;
        UuidSet& read = marks[tally.key()];
        read.reserve(tally->read);
        tally->occurrences.forEach([&](const QUuid& id, const Occurrence& occurrence) {
            if (occurrence.read)
                read.insert(id);
        });
    }
    return marks;
}

bool UnreadMessageManager::isRead(const QUuid& channelId, const QUuid& messageId) const {
    const auto tally = m_tallies.constFind(channelId);
    if (tally == m_tallies.cend() || tally->read == 0)
        return false;
    const Occurrence* occurrence = tally->occurrences.find(messageId);
    return occurrence && occurrence->read;
}

void UnreadMessageManager::markMessageRead(const QUuid& messageId,
                                           const std::optional<QUuid>& channelId) {
    if (!channelId)
        return;
    ChannelTally& tally = tallyOf(*channelId);
    Occurrence& occurrence = tally.occurrences[messageId];
    if (occurrence.read)
        return;
    occurrence.read = true;
    ++tally.read;
    tally.unread -= occurrence.count;
    emit lastReadMessageIdsChanged();
}

bool UnreadMessageManager::markAllRead(ChannelTally& tally) {
    // Also a channel listed again: nothing is unread there any more.
    if (tally.unread == 0)
        return false;
    int marked = 0;
    tally.occurrences.forEach([&](const QUuid&, Occurrence& occurrence) {
        if (!occurrence.read && occurrence.count > 0) {
            occurrence.read = true;
            ++marked;
        }
    });
    tally.read += marked;
    tally.unread = 0;
    return true;
}

void UnreadMessageManager::markChannelsRead(const QList<QUuid>& channelIds,
                                            const QList<QUuid>& postsOfGroupIds) {
    bool changed = false;
    for (const QUuid& channelId : channelIds)
        if (const auto tally = m_tallies.find(channelId); tally != m_tallies.end())
            changed = markAllRead(*tally) || changed;
    for (const QUuid& groupId : postsOfGroupIds)
        if (const auto posts = m_groupPosts.find(groupId); posts != m_groupPosts.end())
            changed = markAllRead(*posts) || changed;
    if (changed)
        emit lastReadMessageIdsChanged();
}

bool UnreadMessageManager::forgetMessages(ChannelTally& tally) {
    tally.messages = 0;
    tally.unread = 0;
    tally.occurrences.eraseIf(
        [](const QUuid&, const Occurrence& occurrence) { return occurrence.count != 0; });
    tally.read = int(tally.occurrences.size());  // the marks made ahead, each read
    return !tally.occurrences.isEmpty();
}

void UnreadMessageManager::resetMessages(const MessageSequence& messages) {
    // What occurred waits to be found in the new list, read or not, and counts as read again
    // when it is; then what was not found goes, with its mark. One pass over the entries, one
    // over the list, one erasure pass. A tally without marks has nothing to keep: it is
    // filled anew, in a table sized to what the list holds.
    for (UuidHash<ChannelTally>* tallies : {&m_tallies, &m_groupPosts}) {
        for (ChannelTally& tally : *tallies) {
            tally.messages = 0;
            tally.unread = 0;
            if (std::exchange(tally.read, 0) == 0) {
                tally.occurrences.clear();
                continue;
            }
            tally.occurrences.forEach([&](const QUuid&, Occurrence& occurrence) {
                if (occurrence.count == 0)
                    ++tally.read;  // a mark made ahead
                else
                    occurrence.count = Occurrence::kRelisting;
            });
        }
    }
    for (const Message& message : messages)
        messageAdded(message);
    for (UuidHash<ChannelTally>* tallies : {&m_tallies, &m_groupPosts}) {
        for (auto tally = tallies->begin(); tally != tallies->end();) {
            tally->occurrences.eraseIf([](const QUuid&, const Occurrence& occurrence) {
                return occurrence.count == Occurrence::kRelisting;
            });
            if (tally->occurrences.isEmpty())
                tally = tallies->erase(tally);
            else
                ++tally;
        }
    }
}

void UnreadMessageManager::addTo(ChannelTally& tally, const QUuid& messageId) {
    Occurrence& occurrence = tally.occurrences[messageId];
    if (occurrence.count == Occurrence::kRelisting) {
        occurrence.count = 0;
        tally.read += occurrence.read ? 1 : 0;
    }
    ++occurrence.count;
    ++tally.messages;
    if (!occurrence.read)
        ++tally.unread;
}

void UnreadMessageManager::messageAdded(const Message& message) {
    if (message.channelId)
        addTo(tallyOf(*message.channelId), message.id);
    else if (message.groupId)
        addTo(m_groupPosts[*message.groupId], message.id);
}

bool UnreadMessageManager::removeFrom(ChannelTally& tally, const QUuid& messageId) {
    tally.occurrences.visitAndMaybeErase(messageId, [&](Occurrence& occurrence) {
        if (occurrence.count == 0)
            return false;  // a mark made ahead: its message was never here
        --tally.messages;
        if (!occurrence.read)
            --tally.unread;
        if (--occurrence.count > 0)
            return false;
        // The last message with the id went, and its mark with it: nothing brings the id back.
        if (occurrence.read)
            --tally.read;
        return true;
    });
    return tally.occurrences.isEmpty();
}

void UnreadMessageManager::messageRemoved(const Message& message) {
    if (ChannelTally* tally = trackedTallyOf(message); tally && removeFrom(*tally, message.id))
        dropIfEmpty(message);
}

void UnreadMessageManager::messagesRemoved(const MessageSequence& messages,
                                           const std::vector<qsizetype>& indexes) {
    UuidHash<qsizetype> perChannel;  // a few channels: stays in the cache
    // Removed messages come in runs of one channel: the run's count is kept at hand. The
    // pointer is taken anew after every insertion, which may move the counts.
    std::optional<QUuid> runChannel;
    qsizetype* runCount = nullptr;
    bool groupPosts = false;
    for (qsizetype index : indexes) {
        const std::optional<QUuid>& channel = messages.at(index).channelId;
        if (!channel) {
            groupPosts = groupPosts || messages.at(index).groupId;
            continue;
        }
        if (channel != runChannel) {
            runChannel = channel;
            runCount = &perChannel[*channel];
        }
        ++*runCount;
    }
    // A channel that loses every message it has: its messages go at once, without a
    // look-up per message.
    UuidSet emptied;
    for (auto it = perChannel.cbegin(); it != perChannel.cend(); ++it) {
        const auto tally = m_tallies.find(it.key());
        if (tally == m_tallies.end() || tally->messages != it.value())
            continue;
        if (!forgetMessages(*tally))
            m_tallies.erase(tally);
        emptied.insert(it.key());
    }
    if (emptied.size() == perChannel.size() && !groupPosts)
        return;
    // One message at a time. No tally is made or dropped until the pass ends, so the tallies
    // of the last few channels met are kept at hand (channels taking turns), and each
    // message's entry is asked for a few messages ahead: the entries lie scattered over tables
    // of megabytes.
    struct Recent {
        QUuid channel;
        ChannelTally* tally = nullptr;  // none for a channel emptied above or without a tally
        bool filled = false;
    };
    std::array<Recent, 4> recent{};
    size_t recentNext = 0;
    const auto tallyOfRemoved = [&](const Message& message) -> ChannelTally* {
        if (!message.channelId)
            return trackedTallyOf(message);  // a group's post: few, looked up each
        for (const Recent& entry : recent)
            if (entry.filled && entry.channel == *message.channelId)
                return entry.tally;
        ChannelTally* tally = nullptr;
        if (!emptied.contains(*message.channelId)) {
            const auto found = m_tallies.find(*message.channelId);
            if (found != m_tallies.end())
                tally = &*found;
        }
        recent[recentNext++ % recent.size()] = {*message.channelId, tally, true};
        return tally;
    };
    QList<qsizetype> nowEmpty;  // indexes of messages whose tally was left empty
    visitLookingAhead(
        indexes.size(),
        [&](size_t i) {
            const Message& ahead = messages.at(indexes[i]);
            if (ChannelTally* tally = tallyOfRemoved(ahead))
                tally->occurrences.prefetch(ahead.id);
        },
        [&](size_t i) {
            const Message& message = messages.at(indexes[i]);
            if (ChannelTally* tally = tallyOfRemoved(message);
                tally && removeFrom(*tally, message.id))
                nowEmpty.append(indexes[i]);
        });
    for (const qsizetype index : std::as_const(nowEmpty))
        dropIfEmpty(messages.at(index));
}

qsizetype UnreadMessageManager::placesKept() const {
    qsizetype places = 0;
    for (const UuidHash<ChannelTally>* tallies : {&m_tallies, &m_groupPosts})
        for (const ChannelTally& tally : *tallies)
            places += tally.occurrences.capacity();
    return places;
}

int UnreadMessageManager::unreadGroupPostCount(const QUuid& groupId) const {
    const auto posts = m_groupPosts.constFind(groupId);
    return posts == m_groupPosts.cend() ? 0 : posts->unread;
}

QList<QUuid> UnreadMessageManager::groupsWithPosts() const {
    return uuidList(m_groupPosts.keys());
}

bool UnreadMessageManager::isGroupPostRead(const QUuid& groupId, const QUuid& messageId) const {
    const auto posts = m_groupPosts.constFind(groupId);
    if (posts == m_groupPosts.cend())
        return false;
    const Occurrence* occurrence = posts->occurrences.find(messageId);
    return occurrence && occurrence->read;
}

int UnreadMessageManager::unreadCountForChannel(const std::optional<QUuid>& channelId) const {
    if (!channelId)
        return 0;
    const auto tally = m_tallies.constFind(*channelId);
    return tally == m_tallies.constEnd() ? 0 : tally->unread;
}

int UnreadMessageManager::unreadCountForGroup(const std::optional<QUuid>& groupId,
                                              const ChannelManager& channelManager) const {
    int total = sumOverGroup(groupId, channelManager, [this](const QUuid& channelId) {
        return unreadCountForChannel(channelId);
    });
    // The store's groups are searched only for a group with unread posts.
    if (const int posts = groupId ? unreadGroupPostCount(*groupId) : 0;
        posts > 0 && groupExists(channelManager, *groupId))
        total += posts;
    return total;
}

int UnreadMessageManager::unreadCountForChannel(const QList<Message>& messages,
                                                const std::optional<QUuid>& channelId) const {
    if (!channelId)
        return 0;
    int count = 0;
    for (const Message& message : messages) {
        if (message.channelId == channelId && !isRead(*channelId, message.id))
            ++count;
    }
    return count;
}

int UnreadMessageManager::unreadCountForGroup(const std::optional<QUuid>& groupId,
                                              const QList<Message>& messages,
                                              const ChannelManager& channelManager) const {
    int total = sumOverGroup(groupId, channelManager, [&](const QUuid& channelId) {
        return unreadCountForChannel(messages, channelId);
    });
    if (groupId && groupExists(channelManager, *groupId)) {
        for (const Message& message : messages)
            if (!message.channelId && message.groupId == groupId &&
                !isGroupPostRead(*groupId, message.id))
                ++total;
    }
    return total;
}
