#include "transcript/sidebar_model.h"

#include "model/channel_manager.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "model/unread_message_manager.h"
#include "platform/clock.h"
#include "platform/setting_binding.h"
#include "transcript/level_meter.h"
#include "transcript/ring_pulse.h"
#include "transcript/sidebar_row_metrics.h"
#include "transcript/source_label.h"

SidebarModel::SidebarModel(Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent),
      m_deps(dependencies),
      m_localHostName(dependencies.localHostName),
      m_meterSetting(
          std::make_unique<SettingBinding<bool>>(dependencies.settings, kInputLevelMeter)),
      m_pulse(std::make_unique<RingPulse>(dependencies.clock)) {
    m_deps.messages.attachUnreadManager(&m_deps.unread);

    connect(&m_deps.channels, &ChannelManager::channelsChanged, this, &SidebarModel::rebuild);
    connect(&m_deps.channels, &ChannelManager::groupsChanged, this, &SidebarModel::rebuild);
    connect(&m_deps.messages, &MessageList::messageAppended, this,
            [this](const Message& message) { messageAppended(message.channelId); });
    connect(&m_deps.messages, &MessageList::messagesChanged, this, &SidebarModel::messagesChanged);
    connect(&m_deps.unread, &UnreadMessageManager::lastReadMessageIdsChanged, this,
            &SidebarModel::refreshUnread);
    connect(&m_deps.notifications, &NotificationManager::flashSidebarIconOnNewMessageChanged, this,
            &SidebarModel::refreshUnread);
    connect(m_meterSetting.get(), &SettingBindingBase::changed, this, &SidebarModel::refresh);
    connect(m_pulse.get(), &RingPulse::phaseChanged, this, [this] {
        QList<int> rows;
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].ringActive)
                rows.append(i);
        if (!rows.isEmpty())
            emit ringPhaseChanged(rows);
    });
    rebuild();
}

SidebarModel::~SidebarModel() = default;

int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SidebarRow& row = m_rows[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return row.name;
        case Qt::AccessibleTextRole: {
            const QString badge = SidebarRowMetrics::badgeText(row.unreadCount);
            return badge.isEmpty() ? row.name : row.name + QStringLiteral(", ") + badge;
        }
        case KindRole:
            return row.kind == SidebarRow::Kind::group ? QStringLiteral("group")
                                                       : QStringLiteral("channel");
        case IdRole:
            return row.id;
        case ColorRole:
            return QVariantList{row.color.red, row.color.green, row.color.blue};
        case IconRole:
            return row.icon ? QVariant(*row.icon) : QVariant();
        case FallbackSymbolRole:
            return row.fallbackSymbol;
        case DeviceNameRole:
            return row.deviceName;
        case SourceLineRole:
            return row.sourceLine;
        case NetworkConnectedRole:
            return row.networkConnected ? QVariant(*row.networkConnected) : QVariant();
        case LANSourceRole:
            return row.isLANSource;
        case SelectedRole:
            return row.isSelected;
        case UnreadCountRole:
            return row.unreadCount;
        case BadgeTextRole:
            return SidebarRowMetrics::badgeText(row.unreadCount);
        case ShowMeterRole:
            return row.showMeter;
        case MeterLevelRole:
            return row.meterLevel;
        case LitSegmentsRole:
            return row.litSegments;
        case RingActiveRole:
            return row.ringActive;
        case RingPhaseRole:
            return row.ringActive && m_pulse->phase();
        default:
            return {};
    }
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{KindRole, "kind"},
                  {IdRole, "id"},
                  {NameRole, "name"},
                  {ColorRole, "color"},
                  {IconRole, "icon"},
                  {FallbackSymbolRole, "fallbackSymbol"},
                  {DeviceNameRole, "deviceName"},
                  {SourceLineRole, "sourceLine"},
                  {NetworkConnectedRole, "networkConnected"},
                  {LANSourceRole, "isLANSource"},
                  {SelectedRole, "isSelected"},
                  {UnreadCountRole, "unreadCount"},
                  {BadgeTextRole, "badgeText"},
                  {ShowMeterRole, "showInputLevelMeter"},
                  {MeterLevelRole, "inputMeterLevel"},
                  {LitSegmentsRole, "litSegments"},
                  {RingActiveRole, "ringActive"},
                  {RingPhaseRole, "ringPhase"}});
    return names;
}

std::optional<int> SidebarModel::rowOf(const QUuid& id) const {
    const auto it = m_rowIndex.constFind(id);
    if (it == m_rowIndex.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<Group> SidebarModel::group(const QUuid& id) const {
    for (const Group& group : m_groups)
        if (group.id == id)
            return group;
    return std::nullopt;
}

std::optional<Channel> SidebarModel::channel(const QUuid& id) const {
    for (const Channel& channel : m_channels)
        if (channel.id == id)
            return channel;
    return std::nullopt;
}

void SidebarModel::setSelection(std::optional<QUuid> groupId, std::optional<QUuid> channelId) {
    if (groupId == m_selectedGroupId && channelId == m_selectedChannelId)
        return;
    m_selectedGroupId = groupId;
    m_selectedChannelId = channelId;
    refresh();
    emit selectionChanged(groupId, channelId);
}

void SidebarModel::setFontSize(double fontSize) {
    if (fontSize == m_fontSize)
        return;
    m_fontSize = fontSize;
    // Every row changes size: the view asks for the size hints again.
    emit layoutChanged();
}

void SidebarModel::setEnglish(bool english) {
    if (english == m_english)
        return;
    m_english = english;
    refresh();
}

void SidebarModel::setAudioDevices(const QList<AudioDevice>& devices) {
    m_devices = devices;
    refresh();
}

void SidebarModel::setHosts(const LanChannels::Hosts& hosts) {
    m_hosts = hosts;
    // Hosts publish with every snapshot they send; only the rows fed from the LAN read them.
    const int offset = static_cast<int>(m_groups.size());
    for (const int row : std::as_const(m_lanRows))
        updateRow(row, makeRow(m_channels[row - offset]));
    updatePulse();
}

void SidebarModel::setInputLevels(const QHash<QUuid, float>& levels) {
    m_pendingLevels = levels;
    if (!m_meterTimer)
        m_meterTimer = m_deps.clock.singleShot(kMeterInterval, this, [this] { applyLevels(); });
}

void SidebarModel::applyLevels() {
    m_meterTimer.reset();
    m_levels = m_pendingLevels;
    QList<int> changed;
    for (int i = 0; i < m_rows.size(); ++i) {
        SidebarRow& row = m_rows[i];
        if (row.kind != SidebarRow::Kind::channel)
            continue;
        row.meterLevel = m_levels.value(row.id, 0.0f);
        const int lit = LevelMeter::litSegments(row.meterLevel);
        if (lit != row.litSegments) {
            row.litSegments = lit;
            if (row.showMeter)
                changed.append(i);
        }
    }
    if (!changed.isEmpty())
        emit metersChanged(changed);
}

SidebarRow SidebarModel::makeRow(const Group& group) const {
    ++m_rowEvaluations;
    SidebarRow row;
    row.kind = SidebarRow::Kind::group;
    row.id = group.id;
    row.name = group.name;
    row.color = RgbaColor{1, 1, 1, 1};
    row.icon = group.icon;
    row.fallbackSymbol = QStringLiteral("person.2.fill");
    row.isSelected = m_selectedGroupId == group.id;
    // A selected group is being read: its badge stays away even as messages arrive.
    row.unreadCount = row.isSelected ? 0 : groupUnreadCount(group);
    row.ringActive = row.unreadCount > 0 && m_deps.notifications.flashSidebarIconOnNewMessage();
    return row;
}

SidebarRow SidebarModel::makeRow(const Channel& channel) const {
    ++m_rowEvaluations;
    SidebarRow row;
    row.kind = SidebarRow::Kind::channel;
    row.id = channel.id;
    row.name = channel.displayName();
    row.color = channel.displayColor();
    row.icon = channel.icon;
    row.fallbackSymbol = SourceLabel::fallbackSymbol(channel);
    row.isLANSource = SourceLabel::isLANSourceChannel(channel);
    row.deviceName = SourceLabel::deviceName(channel, m_devices);
    row.networkConnected = LanChannels::networkConnectionState(channel, m_hosts, m_localHostName);
    row.sourceLine = SourceLabel::sourceLine(channel, row.deviceName, row.fallbackSymbol,
                                             row.networkConnected, m_english);
    row.isSelected = m_selectedChannelId == channel.id && !m_selectedGroupId;
    row.unreadCount = m_deps.unread.unreadCountForChannel(channel.id);
    row.showMeter = !SourceLabel::isLANNetworkChannel(channel) && m_meterSetting->value();
    row.meterLevel = m_levels.value(channel.id, 0.0f);
    row.litSegments = LevelMeter::litSegments(row.meterLevel);
    row.ringActive = row.unreadCount > 0 && m_deps.notifications.flashSidebarIconOnNewMessage();
    return row;
}

void SidebarModel::rebuild() {
    QList<Group> groups = m_deps.channels.groups();
    QList<Channel> channels = m_deps.channels.channels();
    // A record changed in place (a rename, an icon, a LAN host's colour): the rows stay, so
    // the view keeps its scroll position and only the changed rows repaint.
    bool sameRows = groups.size() == m_groups.size() && channels.size() == m_channels.size();
    for (int i = 0; sameRows && i < groups.size(); ++i)
        sameRows = groups[i].id == m_groups[i].id;
    for (int i = 0; sameRows && i < channels.size(); ++i)
        sameRows = channels[i].id == m_channels[i].id;
    if (sameRows) {
        // Only the rows whose record changed are made again: a LAN sender that renames its
        // channel with every post must not cost a pass over every row.
        const int offset = static_cast<int>(groups.size());
        QList<int> changed;
        bool reindex = false;
        for (int i = 0; i < groups.size(); ++i) {
            if (groups[i] == m_groups[i])
                continue;
            changed.append(i);
            reindex = reindex || groups[i].channelIds != m_groups[i].channelIds;
        }
        for (int i = 0; i < channels.size(); ++i) {
            if (channels[i] == m_channels[i])
                continue;
            changed.append(offset + i);
            reindex = reindex || channels[i].audioDeviceUID != m_channels[i].audioDeviceUID;
        }
        m_groups = std::move(groups);
        m_channels = std::move(channels);
        if (reindex)
            indexRows();
        for (const int row : std::as_const(changed))
            updateRow(row,
                      row < offset ? makeRow(m_groups[row]) : makeRow(m_channels[row - offset]));
        updatePulse();
        return;
    }
    m_groups = std::move(groups);
    m_channels = std::move(channels);

    beginResetModel();
    m_rows.clear();
    m_rowIndex.clear();
    for (int i = 0; i < m_groups.size(); ++i)
        m_rowIndex.insert(m_groups[i].id, i);
    const int offset = static_cast<int>(m_groups.size());
    for (int i = 0; i < m_channels.size(); ++i)
        m_rowIndex.insert(m_channels[i].id, offset + i);
    indexRows();
    m_rows.reserve(m_groups.size() + m_channels.size());
    for (const Group& group : m_groups)
        m_rows.append(makeRow(group));
    for (const Channel& channel : m_channels)
        m_rows.append(makeRow(channel));
    m_ringingRows = 0;
    for (const SidebarRow& row : std::as_const(m_rows))
        m_ringingRows += row.ringActive ? 1 : 0;
    endResetModel();
    updatePulse();
}

void SidebarModel::indexRows() {
    m_rowsCountingChannel.clear();
    m_lanRows.clear();
    const int offset = static_cast<int>(m_groups.size());
    for (int i = 0; i < m_channels.size(); ++i) {
        const Channel& channel = m_channels[i];
        m_rowsCountingChannel[channel.id].append(offset + i);
        if (SourceLabel::isLANSourceChannel(channel) || SourceLabel::isLANNetworkChannel(channel))
            m_lanRows.append(offset + i);
    }
    for (int i = 0; i < m_groups.size(); ++i) {
        for (const QUuid& channelId : m_groups[i].channelIds) {
            QList<int>& rows = m_rowsCountingChannel[channelId];
            // A group that lists a channel twice is recounted once.
            if (rows.isEmpty() || rows.last() != i)
                rows.append(i);
        }
    }
}

int SidebarModel::groupUnreadCount(const Group& group) const {
    // As the tracker counts groups: a channel the group lists twice counts twice, an id
    // whose channel is gone counts nothing (the group shows none of its messages).
    const int firstChannelRow = static_cast<int>(m_groups.size());
    int total = 0;
    for (const QUuid& channelId : group.channelIds)
        if (m_rowIndex.value(channelId, -1) >= firstChannelRow)
            total += m_deps.unread.unreadCountForChannel(channelId);
    return total;
}

void SidebarModel::refresh() {
    for (int i = 0; i < m_groups.size(); ++i)
        updateRow(i, makeRow(m_groups[i]));
    const int offset = static_cast<int>(m_groups.size());
    for (int i = 0; i < m_channels.size(); ++i)
        updateRow(offset + i, makeRow(m_channels[i]));
    updatePulse();
}

void SidebarModel::setUnreadRefreshHeld(bool held) {
    m_unreadRefreshHeld = held;
    if (!held)
        refreshUnread();
}

void SidebarModel::refreshUnread() {
    if (m_unreadRefreshHeld)
        return;
    const bool flash = m_deps.notifications.flashSidebarIconOnNewMessage();
    for (int i = 0; i < m_rows.size(); ++i)
        refreshUnreadRow(i, flash);
    updatePulse();
}

void SidebarModel::refreshUnreadOf(const QUuid& channelId) {
    if (m_unreadRefreshHeld)
        return;
    const auto rows = m_rowsCountingChannel.constFind(channelId);
    if (rows == m_rowsCountingChannel.constEnd())
        return;
    const bool flash = m_deps.notifications.flashSidebarIconOnNewMessage();
    for (const int row : *rows)
        refreshUnreadRow(row, flash);
    updatePulse();
}

void SidebarModel::refreshUnreadRow(int i, bool flash) {
    ++m_rowEvaluations;
    SidebarRow row = m_rows[i];
    if (row.kind == SidebarRow::Kind::group)
        row.unreadCount = row.isSelected ? 0 : groupUnreadCount(m_groups[i]);
    else
        row.unreadCount = m_deps.unread.unreadCountForChannel(row.id);
    row.ringActive = row.unreadCount > 0 && flash;
    updateRow(
        i, row,
        {UnreadCountRole, BadgeTextRole, RingActiveRole, RingPhaseRole, Qt::AccessibleTextRole});
}

void SidebarModel::messageAppended(const std::optional<QUuid>& channelId) {
    // The tracker has counted the message already: only its channel's rows can change.
    if (channelId)
        refreshUnreadOf(*channelId);
    m_appendCounted = true;
    m_countAfterAppend = m_deps.messages.count();
}

void SidebarModel::messagesChanged() {
    // The announcement of the append just counted needs nothing more. Any other change (a
    // removal, a new list, or one made by a receiver of the append meanwhile, which leaves
    // another count) recounts every row.
    const bool counted =
        std::exchange(m_appendCounted, false) && m_deps.messages.count() == m_countAfterAppend;
    if (!counted)
        refreshUnread();
}

void SidebarModel::updateRow(int i, SidebarRow row, const QList<int>& roles) {
    if (m_rows[i] == row)
        return;
    m_ringingRows += (row.ringActive ? 1 : 0) - (m_rows[i].ringActive ? 1 : 0);
    m_rows[i] = std::move(row);
    emit dataChanged(index(i), index(i), roles);
}

void SidebarModel::updatePulse() {
    m_pulse->setActive(m_ringingRows > 0);
}
