/*
 * Decides whether a live row exists and reports that as a model of zero or one row. Each setter
 * stores its input and calls refresh, as do the channel manager's signals; refresh compares the
 * result of evaluate with m_current and announces only a difference. Passing time is an input too:
 * while the live text repeats a fresh message, a one-shot timer calls refresh again when the
 * window ends.
 */
#include "transcript/live_row_state.h"

#include "model/channel_manager.h"
#include "platform/clock.h"

LiveRowState::LiveRowState(const ChannelManager& channels, Clock& clock, QObject* parent)
    : QAbstractListModel(parent), m_channels(channels), m_clock(clock) {
    connect(&channels, &ChannelManager::channelsChanged, this, &LiveRowState::refresh);
    connect(&channels, &ChannelManager::groupsChanged, this, &LiveRowState::refresh);
    connect(&channels, &ChannelManager::activeChannelIdChanged, this, &LiveRowState::refresh);
}

LiveRowState::~LiveRowState() = default;

void LiveRowState::setRecognizerState(const QString& text, bool listening) {
    m_text = text;
    m_listening = listening;
    refresh();
}

void LiveRowState::setSelection(const std::optional<QUuid>& groupId,
                                const std::optional<QUuid>& channelId) {
    m_selectedGroupId = groupId;
    m_selectedChannelId = channelId;
    refresh();
}

void LiveRowState::setLastMessage(const std::optional<Message>& message) {
    m_lastMessage = message;
    refresh();
}

bool LiveRowState::liveRowChannelInScope(const QUuid& channelId, const QString& text) const {
    // A selected group decides alone: the selected channel is looked at only when no group is set.
    if (m_selectedGroupId) {
        if (!m_channels.channelIdsInGroup(*m_selectedGroupId).contains(channelId)) {
            return false;
        }
    } else if (m_selectedChannelId && *m_selectedChannelId != channelId) {
        return false;
    }
    return !liveTextJustFinalized(channelId, text);
}

bool LiveRowState::liveTextJustFinalized(const QUuid& channelId, const QString& text) const {
    if (!m_lastMessage || !m_lastMessage->channelId || *m_lastMessage->channelId != channelId) {
        return false;
    }
    // Both sides are trimmed, so white space at the ends does not make the same words look like
    // new text.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed != m_lastMessage->text.trimmed()) {
        return false;
    }
    const qint64 ageMs = m_lastMessage->timestamp.msecsTo(m_clock.now());
    // The bound is strict: at an age of exactly 800 ms the row may return. A message stamped later
    // than the clock has a negative age and so counts as just finished.
    return ageMs < kJustFinalizedWindow.count();
}

std::optional<LiveRow> LiveRowState::evaluate() const {
    if (m_text.isEmpty() || !m_listening) {
        return std::nullopt;
    }
    const std::optional<QUuid> active = m_channels.activeChannelId();
    if (!active || !liveRowChannelInScope(*active, m_text)) {
        return std::nullopt;
    }
    const std::optional<Channel> channel = m_channels.channel(*active);
    if (!channel) {
        return std::nullopt;
    }
    return LiveRow{*channel, m_text};
}

void LiveRowState::refresh() {
    const std::optional<LiveRow> next = evaluate();
    // This must come before the early return: a hidden row that stays hidden gives next ==
    // m_current, yet it still needs the timer that brings it back.
    scheduleRecheck();
    if (next == m_current) {
        return;
    }
    // rowCount reads m_current, so it has to change between the begin and end calls; otherwise
    // views would see a count that disagrees with the announcement.
    if (!m_current) {
        beginInsertRows({}, 0, 0);
        m_current = next;
        endInsertRows();
    } else if (!next) {
        beginRemoveRows({}, 0, 0);
        m_current.reset();
        endRemoveRows();
    } else {
        m_current = next;
        emit dataChanged(index(0), index(0));
    }
}

// The row hidden because its text just became a message comes back once that message is
// 0.8 s old, even if nothing else changes by then.
void LiveRowState::scheduleRecheck() {
    // Every refresh drops the earlier timer, so at most one is held and it fits the current text
    // and message.
    m_recheck.reset();
    const std::optional<QUuid> active = m_channels.activeChannelId();
    if (m_text.isEmpty() || !m_listening || !active || !liveTextJustFinalized(*active, m_text)) {
        return;
    }
    // A message 300 ms old leaves 500 ms. The clock is read again here and may have moved on since
    // the check above, hence the clamp to 0 below.
    const qint64 remainingMs =
        kJustFinalizedWindow.count() - m_lastMessage->timestamp.msecsTo(m_clock.now());
    m_recheck = m_clock.singleShot(std::chrono::milliseconds(std::max<qint64>(remainingMs, 0)),
                                   this, [this] { refresh(); });
}

int LiveRowState::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_current ? 0 : 1;
}

QVariant LiveRowState::data(const QModelIndex& index, int role) const {
    if (!m_current || !index.isValid() || index.row() != 0) {
        return {};
    }
    if (role == kLiveRowRole) {
        return QVariant::fromValue(*m_current);
    }
    if (role == Qt::DisplayRole) {
        return m_current->text;
    }
    return {};
}
