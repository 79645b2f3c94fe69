#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <optional>
#include <vector>

#include "model/message.h"
#include "model/message_sequence.h"

class ChannelManager;

// Which messages one transcript window has seen, channel by channel, and the unread
// counts of channels and groups. Holds no messages. Counts come two ways: from a list the
// caller passes, recounted over that list on every call; or kept per channel and brought up
// to date change by change, for the owner of the shared list, which reports the list once
// and then every message it adds or removes. A sidebar refresh then costs one look-up per
// row instead of a pass over every message per row. Read marks only accumulate and are not
// stored.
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

    // The tracked list. The owner reports the whole list (also to empty it), then each
    // message it adds (anywhere in the list) and each it removes; a message changed in place
    // is one removal and one addition. Removing a message that was never added changes
    // nothing. Each change costs one or two hash look-ups. A channel deleted from the store
    // changes no count: its messages, and the read marks under it, stay until removed.
    void resetMessages(const MessageSequence& messages);
    void messageAdded(const Message& message);
    void messageRemoved(const Message& message);
    // As messageRemoved() for the message at each of `indexes` in `messages`; a channel that
    // loses every message it had drops its tally at once, without a look-up per message.
    void messagesRemoved(const MessageSequence& messages, const std::vector<qsizetype>& indexes);

    // The same counts as the functions above would give over the tracked list, from the
    // per-channel tallies: one look-up per channel.
    int unreadCountForChannel(const std::optional<QUuid>& channelId) const;
    int unreadCountForGroup(const std::optional<QUuid>& groupId,
                            const ChannelManager& channelManager) const;

signals:
    void lastReadMessageIdsChanged();

private:
    // One id under a channel: how often it occurs (a list may hold a message twice, and each
    // counts), and whether it is read, so that a removal needs no look-up of the read marks.
    struct Occurrence {
        int count = 0;
        bool read = false;
    };
    // The tracked messages of one channel, and how many of them are not read.
    struct ChannelTally {
        QHash<QUuid, Occurrence> occurrences;
        int messages = 0;  // the sum of the occurrences
        int unread = 0;
    };

    bool isRead(const QUuid& channelId, const QUuid& messageId) const;

    QHash<QUuid, QSet<QUuid>> m_lastReadMessageIds;
    QHash<QUuid, ChannelTally> m_tallies;  // by channel id; only channels with messages
};
