/*
 * Copies the selection and the group's channel ids once, so that accepts needs no channel manager;
 * at most one of m_groupId and m_channelId is set.
 */
#include "transcript/message_selection_filter.h"

#include "model/channel_manager.h"

MessageSelectionFilter::MessageSelectionFilter(const ChannelManager& channels,
                                               const std::optional<QUuid>& groupId,
                                               const std::optional<QUuid>& channelId) {
    if (groupId) {
        m_groupId = groupId;
        for (const QUuid& id : channels.channelIdsInGroup(*groupId))
            m_groupChannels.insert(id);
    } else if (channelId) {
        m_channelId = channelId;
    }
}

bool MessageSelectionFilter::accepts(const Message& message) const {
    if (m_groupId) {
        // The channel alone decides when there is one, whatever the message's groupId says.
        if (message.channelId)
            return m_groupChannels.contains(*message.channelId);
        return message.groupId == m_groupId;
    }
    if (m_channelId)
        return message.channelId == m_channelId;
    return true;
}
