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
#include "model/uuid_table.h"
#include "platform/uuid_key.h"

class ChannelManager;

// Which messages one transcript window has seen, channel by channel, and the unread
// counts of channels and groups. Holds no messages. Counts come two ways: from a list the
// caller passes, recounted over that list on every call; or kept per channel and brought up
// to date change by change, for the owner of the shared list, which reports the list once
// and then every message it adds or removes. A sidebar refresh then costs one look-up per
// row instead of a pass over every message per row. Read marks are not stored.
//
// A read mark lives as long as its message: when the last message with an id leaves the
// tracked list, its mark under that channel goes too. Every message the program makes has a
// new id of its own (a peer's "messageId" is not taken), so a message that went cannot come
// back to find its mark; a caller that brings one back anyway (a list set whole that holds it
// again) gets it unread. What the tracker keeps, and what marking and removing cost, thus
// follow the messages in the list, not how many went before. A mark made for an id the list
// does not hold under that channel (markMessageRead() ahead of its message) stays until a
// message with that id has come and gone.
//
// A channel's read marks and its tracked messages share one flat table, by message id: marking
// a whole channel read sets a flag per entry, in the table's order, and takes no memory.
//
// A message without a channel that was posted into a group (a LAN sender's text when no
// channel could be given to it) shows in that group: it counts in the group's unread count,
// and is marked read with the group, as its channels' messages are. Its mark is kept under the
// group, apart from the channels' (lastReadMessageIds() and isRead() hold the channels').
//
// Thread rules: main thread only (the views of the owning window).
class UnreadMessageManager : public QObject {
    Q_OBJECT

public:
    explicit UnreadMessageManager(QObject* parent = nullptr);

    // Every read mark: channel id -> the message ids marked read under it. Made on each call
    // (a pass over every mark); to ask about one message, isRead().
    UuidHash<UuidSet> lastReadMessageIds() const;
    // Whether `messageId` is marked read under `channelId`: two look-ups.
    bool isRead(const QUuid& channelId, const QUuid& messageId) const;
    // Whether the post `messageId` without a channel is marked read under its group.
    bool isGroupPostRead(const QUuid& groupId, const QUuid& messageId) const;

    // Files the message as read under the channel; without a channel nothing happens.
    void markMessageRead(const QUuid& messageId, const std::optional<QUuid>& channelId);
    // Files every message of the tracked list whose channel is one of `channelIds` as read
    // under that channel (a channel listed twice is marked once): what markMessageRead() for
    // each of them would do; and every post without a channel into one of `postsOfGroupIds` as
    // read under its group. Published once. Costs a visit per entry of those channels' and
    // groups' tables (nothing when every message there is read), however long the rest of the
    // list is.
    void markChannelsRead(const QList<QUuid>& channelIds, const QList<QUuid>& postsOfGroupIds = {});

    // The places the tracker's tables hold, used or free: what its memory and a pass over a
    // channel's entries grow with. For tests and benchmarks.
    qsizetype placesKept() const;

    // Messages of the channel whose id is not marked read under that channel.
    int unreadCountForChannel(const QList<Message>& messages,
                              const std::optional<QUuid>& channelId) const;
    // The sum over the group's channelIds that name a channel of the store (a repeated id
    // counts again), and the group's posts without a channel not read under it; 0 for an
    // absent or unknown group. An id whose channel was deleted counts nothing: the group shows
    // none of its messages and its scope marks none of them.
    int unreadCountForGroup(const std::optional<QUuid>& groupId, const QList<Message>& messages,
                            const ChannelManager& channelManager) const;

    // The tracked list. The owner reports the whole list (also to empty it), then each
    // message it adds (anywhere in the list) and each it removes; a message changed in place
    // (a translation) is not reported, its id and channel being the same. Removing a message
    // that was never added changes nothing. Each change costs one or two hash look-ups; a new
    // list costs a pass over it and over what was tracked. A message that leaves the list for
    // good takes its read mark along (see above); reporting a whole list keeps the marks of
    // the ids it still holds under their channels. A channel deleted from the store keeps its
    // messages' tally and the read marks under it until the messages are removed; only the
    // groups stop counting it.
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
    // The group's tracked posts without a channel that are not read under it (whether the
    // store still has the group is not asked), and the groups that have tracked posts.
    int unreadGroupPostCount(const QUuid& groupId) const;
    QList<QUuid> groupsWithPosts() const;

signals:
    void lastReadMessageIdsChanged();

private:
    // One id under a channel: how often it occurs in the tracked list (a list may hold a
    // message twice, and each counts), and whether it is marked read. An entry is there while
    // the id occurs; one that never occurred is a mark made ahead of its message (count 0).
    // While a whole list is reported anew, the entries that occurred wait at kRelisting to
    // be found in it.
    struct Occurrence {
        static constexpr int kRelisting = -1;
        int count = 0;
        bool read = false;
    };
    // The tracked messages and the read marks of one channel, or of one group's posts.
    struct ChannelTally {
        UuidTable<Occurrence> occurrences;
        int messages = 0;  // the sum of the counts
        int unread = 0;    // the sum of the counts not read
        int read = 0;      // how many entries are read
    };

    // Takes every tracked message of `tally` out, with its read mark; keeps the marks made
    // ahead. False when nothing is left of it.
    static bool forgetMessages(ChannelTally& tally);
    // Counts one more occurrence of `messageId` under `tally`.
    static void addTo(ChannelTally& tally, const QUuid& messageId);
    // Takes one occurrence of `messageId` out of `tally` (nothing when it has none); true when
    // the tally is left empty, for the caller to drop.
    static bool removeFrom(ChannelTally& tally, const QUuid& messageId);
    // Marks every tracked message of `tally` read; false when none was unread.
    static bool markAllRead(ChannelTally& tally);
    // The tally of `channelId`, made when it has none.
    ChannelTally& tallyOf(const QUuid& channelId);
    // The tally `message` counts in (its channel's, or its group's posts'), if there is one.
    ChannelTally* trackedTallyOf(const Message& message);
    // Drops the tally `message` counts in when nothing is left of it.
    void dropIfEmpty(const Message& message);

    UuidHash<ChannelTally> m_tallies;  // by channel id; channels with messages or marks
    // By group id: the posts without a channel into the group, and their marks.
    UuidHash<ChannelTally> m_groupPosts;
};
