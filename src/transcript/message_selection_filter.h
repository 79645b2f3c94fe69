#pragma once

#include <QSet>
#include <QUuid>
#include <optional>

#include "model/message.h"
#include "platform/uuid_key.h"

class ChannelManager;

// Which messages of the shared list one window shows for its selection:
// - a group selected: the messages of the group's channels that still exist, and the
//   messages without a channel that were posted into that group;
// - else a channel selected: that channel's messages;
// - else every message.
// A snapshot: it does not follow later changes of the channels or groups.
class MessageSelectionFilter {
public:
    MessageSelectionFilter() = default;
    MessageSelectionFilter(const ChannelManager& channels, const std::optional<QUuid>& groupId,
                           const std::optional<QUuid>& channelId);

    bool accepts(const Message& message) const;
    bool acceptsAll() const { return !m_groupId && !m_channelId; }

    friend bool operator==(const MessageSelectionFilter&, const MessageSelectionFilter&) = default;

private:
    std::optional<QUuid> m_groupId;
    std::optional<QUuid> m_channelId;
    UuidSet m_groupChannels;
};
