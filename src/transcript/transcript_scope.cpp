#include "transcript/transcript_scope.h"

#include <QSet>
#include <algorithm>
#include <cmath>

#include "model/channel_manager.h"
#include "model/message_list.h"
#include "platform/uuid_key.h"

namespace {

std::optional<Group> findGroup(const ChannelManager& channels, const QUuid& id) {
    // Searched in the store's list as shared, not a copy of every group.
    const QList<Group> groups = channels.groups();
    for (const Group& group : groups)
        if (group.id == id)
            return group;
    return std::nullopt;
}

int indexOfChannel(const QList<Channel>& channels, const QUuid& id) {
    for (int i = 0; i < channels.size(); ++i)
        if (channels.at(i).id == id)
            return i;
    return -1;
}

}  // namespace

double TranscriptScope::clampSidebarWidth(double width) {
    if (!std::isfinite(width))
        return kSidebarMinimumWidth;
    return std::clamp(width, kSidebarMinimumWidth, kSidebarMaximumWidth);
}

TranscriptScope::TranscriptScope(MessageList& messages, ChannelManager& channels,
                                 std::function<void()> clearLiveText, QObject* parent)
    : QObject(parent),
      m_messages(messages),
      m_channels(channels),
      m_clearLiveText(std::move(clearLiveText)) {
    m_messages.attachUnreadManager(&m_unread);
    connect(&m_unread, &UnreadMessageManager::lastReadMessageIdsChanged, this,
            &TranscriptScope::unreadChanged);
    connect(&m_messages, &MessageList::messagesChanged, this, &TranscriptScope::unreadChanged);
    connect(&m_channels, &ChannelManager::channelsChanged, this, &TranscriptScope::unreadChanged);
    connect(&m_channels, &ChannelManager::groupsChanged, this, &TranscriptScope::unreadChanged);
    connect(&m_channels, &ChannelManager::activeChannelIdChanged, this,
            &TranscriptScope::unreadChanged);
}

TranscriptScope::~TranscriptScope() {
    m_messages.detachUnreadManager(&m_unread);
}

void TranscriptScope::setSelection(const std::optional<QUuid>& groupId,
                                   const std::optional<QUuid>& channelId) {
    if (groupId == m_groupId && channelId == m_channelId)
        return;
    m_groupId = groupId;
    m_channelId = channelId;
    emit selectionChanged();
    emit unreadChanged();
}

MessageSelectionFilter TranscriptScope::filter() const {
    return MessageSelectionFilter(m_channels, m_groupId, m_channelId);
}

QString TranscriptScope::headerTitle() const {
    if (m_groupId)
        if (const std::optional<Group> group = findGroup(m_channels, *m_groupId))
            return group->name;
    if (m_channelId)
        if (const std::optional<Channel> channel = m_channels.channel(*m_channelId))
            return channel->displayName();
    return {};
}

std::optional<int> TranscriptScope::currentChannelIndex() const {
    const QList<Channel> channels = m_channels.channels();
    if (m_groupId || channels.size() < 2)
        return std::nullopt;
    const QUuid current =
        m_channelId.value_or(m_channels.activeChannelId().value_or(channels.first().id));
    const int index = indexOfChannel(channels, current);
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

bool TranscriptScope::canStepToPrevious() const {
    const std::optional<int> index = currentChannelIndex();
    return index && *index >= 1;
}

bool TranscriptScope::canStepToNext() const {
    const std::optional<int> index = currentChannelIndex();
    return index && *index < m_channels.channels().size() - 1;
}

std::optional<TranscriptScope::IconTarget> TranscriptScope::iconTarget() const {
    if (m_groupId)
        return IconTarget{IconTarget::Kind::group, *m_groupId};
    if (m_channelId)
        return IconTarget{IconTarget::Kind::channel, *m_channelId};
    return std::nullopt;
}

bool TranscriptScope::showsManualInput() const {
    if (!m_groupId)
        return false;
    const std::optional<Group> group = findGroup(m_channels, *m_groupId);
    return group && group->textInputEnabled;
}

std::optional<QUuid> TranscriptScope::manualInputChannel() const {
    const std::optional<QUuid> active = m_channels.activeChannelId();
    if (!m_groupId)
        return active;
    const std::optional<Group> group = findGroup(m_channels, *m_groupId);
    if (!group || (active && group->channelIds.contains(*active)))
        return active;
    // A typed message for an id that names no channel would show in no list but "all".
    for (const QUuid& id : group->channelIds)
        if (m_channels.channel(id))
            return id;
    return std::nullopt;
}

bool TranscriptScope::sendManualInput(const QString& text) {
    const std::optional<Message> message = Message::typed(text, manualInputChannel());
    if (!message)
        return false;
    m_messages.append(*message);
    return true;
}

void TranscriptScope::setFontSize(double size) {
    const double held = std::clamp(size, kMinimumFontSize, kMaximumFontSize);
    if (held == m_fontSize)
        return;
    m_fontSize = held;
    emit fontSizeChanged();
}

void TranscriptScope::increaseFontSize() {
    setFontSize(std::min(m_fontSize + kFontSizeStep, kMaximumFontSize));
}

void TranscriptScope::decreaseFontSize() {
    setFontSize(std::max(m_fontSize - kFontSizeStep, kMinimumFontSize));
}

std::optional<QList<QUuid>> TranscriptScope::scopeChannelIds() const {
    if (m_groupId) {
        return m_channels.channelIdsInGroup(*m_groupId);
    }
    if (m_channelId)
        return QList<QUuid>{*m_channelId};
    if (const std::optional<QUuid> active = m_channels.activeChannelId())
        return QList<QUuid>{*active};
    return std::nullopt;
}

void TranscriptScope::clearMessagesInCurrentScope() {
    const std::optional<QList<QUuid>> ids = scopeChannelIds();
    if (!ids)
        return;
    const UuidSet channels(ids->cbegin(), ids->cend());
    m_messages.removeIf([&](const Message& message) {
        return message.channelId && channels.contains(*message.channelId);
    });
    // The live text belongs to the active channel: it goes only with that channel's
    // messages (always when the active channel itself is the scope).
    const std::optional<QUuid> active = m_channels.activeChannelId();
    if (active && channels.contains(*active) && m_clearLiveText)
        m_clearLiveText();
}

void TranscriptScope::clearAllMessages() {
    UuidSet channels;
    for (const Channel& channel : m_channels.channels())
        channels.insert(channel.id);
    m_messages.removeIf([&](const Message& message) {
        return message.channelId && channels.contains(*message.channelId);
    });
    if (m_clearLiveText)
        m_clearLiveText();
}

void TranscriptScope::markCurrentScopeRead() {
    // A group's scope holds its posts without a channel too.
    if (const std::optional<QList<QUuid>> ids = scopeChannelIds())
        m_unread.markChannelsRead(*ids, m_groupId ? QList<QUuid>{*m_groupId} : QList<QUuid>{});
}

void TranscriptScope::markChannelRead(const QUuid& channelId) {
    m_unread.markChannelsRead({channelId});
}

void TranscriptScope::markAllRead() {
    QList<QUuid> channels;
    for (const Channel& channel : m_channels.channels())
        channels.append(channel.id);
    // And the posts without a channel that show in the groups.
    QList<QUuid> groups;
    for (const Group& group : m_channels.groups())
        groups.append(group.id);
    m_unread.markChannelsRead(channels, groups);
}

int TranscriptScope::unreadCountOfCurrentScope() const {
    if (m_groupId)
        return m_unread.unreadCountForGroup(m_groupId, m_channels);
    if (m_channelId)
        return m_unread.unreadCountForChannel(m_channelId);
    const std::optional<QUuid> active = m_channels.activeChannelId();
    return active ? m_unread.unreadCountForChannel(active) : 0;
}

void TranscriptScope::selectChannel(const std::optional<QUuid>& target) {
    const QList<Channel> channels = m_channels.channels();
    if (channels.isEmpty())
        return;
    std::optional<QUuid> channel;
    if (target && indexOfChannel(channels, *target) >= 0)
        channel = target;
    else if (m_channelId && indexOfChannel(channels, *m_channelId) >= 0)
        channel = m_channelId;
    else
        channel = m_channels.activeChannelId().value_or(channels.first().id);
    setSelection(std::nullopt, channel);
}

void TranscriptScope::stepChannel(int offset) {
    const QList<Channel> channels = m_channels.channels();
    if (channels.isEmpty())
        return;
    const QUuid current =
        m_channelId.value_or(m_channels.activeChannelId().value_or(channels.first().id));
    const int index = std::max(indexOfChannel(channels, current), 0);
    const int next = std::clamp(index + offset, 0, static_cast<int>(channels.size()) - 1);
    setSelection(std::nullopt, channels.at(next).id);
}
