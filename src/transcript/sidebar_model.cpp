#include "transcript/sidebar_model.h"

#include <QSet>
#include <algorithm>
#include <utility>

#include "model/channel_manager.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "model/unread_message_manager.h"
#include "platform/clock.h"
#include "platform/setting_binding.h"
#include "platform/uuid_key.h"
#include "transcript/level_meter.h"
#include "transcript/ring_pulse.h"
#include "transcript/sidebar_row_metrics.h"
#include "transcript/source_label.h"

namespace {

// What a recount changes in a row.
const QList<int> kCountRoles{SidebarModel::UnreadCountRole, SidebarModel::BadgeTextRole,
                             SidebarModel::RingActiveRole, SidebarModel::RingPhaseRole,
                             Qt::AccessibleTextRole};

}  // namespace

SidebarModel::SidebarModel(Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent),
      m_deps(dependencies),
      m_localHostName(dependencies.localHostName),
      m_meterSetting(
          std::make_unique<SettingBinding<bool>>(dependencies.settings, kInputLevelMeter)),
      m_pulse(std::make_unique<RingPulse>(dependencies.clock)) {
    m_deps.messages.attachUnreadManager(&m_deps.unread);
    for (const QUuid& groupId : m_deps.unread.groupsWithPosts())
        if (const int unread = m_deps.unread.unreadGroupPostCount(groupId); unread > 0)
            m_postsUnread.insert(groupId, unread);

    connect(&m_deps.channels, &ChannelManager::channelsChanged, this, &SidebarModel::rebuild);
    connect(&m_deps.channels, &ChannelManager::groupsChanged, this, &SidebarModel::rebuild);
    connect(&m_deps.messages, &MessageList::messageAppended, this,
            [this](const Message& message) { messageAppended(message); });
    connect(&m_deps.messages, &MessageList::messagesChanged, this, &SidebarModel::messagesChanged);
    connect(&m_deps.unread, &UnreadMessageManager::lastReadMessageIdsChanged, this,
            &SidebarModel::refreshUnread);
    // The switch rings or stills every row with unread messages.
    connect(&m_deps.notifications, &NotificationManager::flashSidebarIconOnNewMessageChanged, this,
            &SidebarModel::refresh);
    connect(m_meterSetting.get(), &SettingBindingBase::changed, this, &SidebarModel::refresh);
    connect(m_pulse.get(), &RingPulse::phaseChanged, this, &SidebarModel::ringPhaseChanged);
    rebuild();
}

SidebarModel::~SidebarModel() = default;

int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SidebarRow& row = this->row(index.row());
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

const SidebarRow& SidebarModel::row(int index) const {
    freshen(index);
    return m_rows.at(index);
}

QList<int> SidebarModel::ringingRows(int first, int last) const {
    QList<int> rows;
    for (int i = std::max(first, 0); i <= std::min(last, int(m_rows.size()) - 1); ++i)
        if (row(i).ringActive)
            rows.append(i);
    return rows;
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
    // The list comes again with every look at the devices (a sound server retried, say);
    // only a device come, gone or renamed changes what the rows show.
    const auto same = [](const AudioDevice& a, const AudioDevice& b) {
        return a.id == b.id && a.name == b.name;
    };
    if (std::equal(devices.cbegin(), devices.cend(), m_devices.cbegin(), m_devices.cend(), same))
        return;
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

void SidebarModel::setInputLevels(const UuidHash<float>& levels) {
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
    row.unreadCount = knownUnread(channel.id);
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
        if (reindex)
            countRings();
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
    // Every row is made from the tracker's counts as they are now.
    m_counting.clear();
    indexRows();
    m_rows.reserve(m_groups.size() + m_channels.size());
    for (const Group& group : m_groups)
        m_rows.append(makeRow(group));
    for (const Channel& channel : m_channels)
        m_rows.append(makeRow(channel));
    m_countedAt.assign(m_groups.size(), m_countStamp);
    countRings();
    endResetModel();
    updatePulse();
}

void SidebarModel::indexRows() {
    UuidHash<Counting> counting;
    counting.reserve(m_channels.size());
    m_lanRows.clear();
    const int offset = static_cast<int>(m_groups.size());
    for (int i = 0; i < m_channels.size(); ++i) {
        const Channel& channel = m_channels[i];
        counting[channel.id].ownRows.append(offset + i);
        if (SourceLabel::isLANSourceChannel(channel) || SourceLabel::isLANNetworkChannel(channel))
            m_lanRows.append(offset + i);
    }
    for (int i = 0; i < m_groups.size(); ++i) {
        for (const QUuid& channelId : m_groups[i].channelIds) {
            Counting& c = counting[channelId];
            // A group that lists a channel twice is one of its rows.
            if (c.lastGroupRow == i)
                continue;
            ++c.groupRows;
            if (c.firstGroupRow < 0)
                c.firstGroupRow = i;
            c.lastGroupRow = i;
        }
    }
    for (auto it = counting.begin(); it != counting.end(); ++it) {
        const auto known = m_counting.constFind(it.key());
        it->unread = known != m_counting.cend() ? known->unread
                                                : m_deps.unread.unreadCountForChannel(it.key());
    }
    m_counting = std::move(counting);
}

void SidebarModel::countRings() {
    for (Counting& c : m_counting)
        c.selectedGroupRows = 0;
    if (m_selectedGroupId) {
        for (int i = 0; i < m_groups.size(); ++i) {
            if (m_groups[i].id != *m_selectedGroupId)
                continue;
            UuidSet seen;
            for (const QUuid& channelId : m_groups[i].channelIds)
                if (!seen.contains(channelId)) {
                    seen.insert(channelId);
                    ++m_counting[channelId].selectedGroupRows;
                }
        }
    }
    m_unreadListedChannels = 0;
    for (const Counting& c : std::as_const(m_counting))
        if (c.unread > 0 && listedOutsideSelection(c))
            ++m_unreadListedChannels;
    m_unreadPostingGroups = 0;
    for (auto it = m_postsUnread.cbegin(); it != m_postsUnread.cend(); ++it)
        if (ringsForPosts(it.key()))
            ++m_unreadPostingGroups;
    m_unreadChannelRows = 0;
    for (int i = int(m_groups.size()); i < m_rows.size(); ++i)
        if (m_rows.at(i).unreadCount > 0)
            ++m_unreadChannelRows;
}

int SidebarModel::knownUnread(const QUuid& channelId) const {
    const auto known = m_counting.constFind(channelId);
    return known == m_counting.cend() ? 0 : known->unread;
}

int SidebarModel::groupUnreadCount(const Group& group) const {
    // As the tracker counts groups: a channel the group lists twice counts twice, an id
    // whose channel is gone counts nothing (the group shows none of its messages).
    // Its posts without a channel count too.
    const int firstChannelRow = static_cast<int>(m_groups.size());
    int total = m_postsUnread.value(group.id, 0);
    for (const QUuid& channelId : group.channelIds)
        if (m_rowIndex.value(channelId, -1) >= firstChannelRow)
            total += knownUnread(channelId);
    return total;
}

void SidebarModel::refresh() {
    for (int i = 0; i < m_groups.size(); ++i)
        updateRow(i, makeRow(m_groups[i]));
    const int offset = static_cast<int>(m_groups.size());
    for (int i = 0; i < m_channels.size(); ++i)
        updateRow(offset + i, makeRow(m_channels[i]));
    countRings();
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
    // The changed counts first: a receiver of a row's announcement may change the rows.
    QList<std::pair<QUuid, int>> changed;
    for (auto it = m_counting.cbegin(); it != m_counting.cend(); ++it)
        if (const int unread = m_deps.unread.unreadCountForChannel(it.key()); unread != it->unread)
            changed.append({it.key(), unread});
    QList<std::pair<QUuid, int>> changedPosts;
    QList<QUuid> posting = m_deps.unread.groupsWithPosts();
    for (auto it = m_postsUnread.cbegin(); it != m_postsUnread.cend(); ++it)
        posting.append(it.key());  // also those whose posts all went
    for (const QUuid& groupId : std::as_const(posting))
        if (const int unread = m_deps.unread.unreadGroupPostCount(groupId);
            unread != m_postsUnread.value(groupId, 0))
            changedPosts.append({groupId, unread});
    const bool flash = m_deps.notifications.flashSidebarIconOnNewMessage();
    GroupSpan span;
    for (const auto& [channelId, unread] : std::as_const(changed))
        if (const auto counting = m_counting.find(channelId); counting != m_counting.end())
            takeCount(*counting, unread, flash, span);
    for (const auto& [groupId, unread] : std::as_const(changedPosts))
        takePostCount(groupId, unread, span);
    finishCounts(span);
}

bool SidebarModel::ringsForPosts(const QUuid& groupId) const {
    const int row = m_rowIndex.value(groupId, -1);
    return row >= 0 && row < m_groups.size() && m_postsUnread.value(groupId, 0) > 0 &&
           m_selectedGroupId != groupId;
}

void SidebarModel::takePostCount(const QUuid& groupId, int unread, GroupSpan& span) {
    const bool rang = ringsForPosts(groupId);
    if (unread > 0)
        m_postsUnread.insert(groupId, unread);
    else
        m_postsUnread.remove(groupId);
    m_unreadPostingGroups += (ringsForPosts(groupId) ? 1 : 0) - (rang ? 1 : 0);
    const int row = m_rowIndex.value(groupId, -1);
    if (row < 0 || row >= m_groups.size())
        return;
    ++m_countStamp;
    span.first = span.first < 0 ? row : std::min(span.first, row);
    span.last = std::max(span.last, row);
}

void SidebarModel::takeCount(Counting& counting, int unread, bool flash, GroupSpan& span) {
    const int before = std::exchange(counting.unread, unread);
    if (before == unread)
        return;
    if (counting.groupRows > 0) {
        ++m_countStamp;
        if (listedOutsideSelection(counting) && (before > 0) != (unread > 0))
            m_unreadListedChannels += unread > 0 ? 1 : -1;
    }
    const QList<int> ownRows = counting.ownRows;  // the rows may change with their announcement
    const GroupSpan groups{counting.firstGroupRow, counting.lastGroupRow};
    for (const int row : ownRows)
        recountChannelRow(row, unread, flash);
    if (groups.last < 0)
        return;
    // A group counts at least the messages of each channel it lists: from the cap on, before
    // and after, its badge, dot and ring stay as they are.
    if (std::min(before, unread) >= SidebarRowMetrics::kBadgeCap)
        return;
    span.first = span.first < 0 ? groups.first : std::min(span.first, groups.first);
    span.last = std::max(span.last, groups.last);
}

void SidebarModel::finishCounts(const GroupSpan& span) {
    if (span.last >= 0)
        emit dataChanged(index(span.first), index(span.last), kCountRoles);
    updatePulse();
}

void SidebarModel::freshen(int i) const {
    if (i < 0 || i >= m_groups.size() || m_countedAt[i] == m_countStamp)
        return;
    m_countedAt[i] = m_countStamp;
    ++m_rowEvaluations;
    SidebarRow& row = m_rows[i];
    row.unreadCount = row.isSelected ? 0 : groupUnreadCount(m_groups[i]);
    row.ringActive = row.unreadCount > 0 && m_deps.notifications.flashSidebarIconOnNewMessage();
}

void SidebarModel::recountChannelRow(int i, int unread, bool flash) {
    ++m_rowEvaluations;
    SidebarRow row = m_rows[i];
    row.unreadCount = unread;
    row.ringActive = unread > 0 && flash;
    updateRow(i, row, kCountRoles);
}

void SidebarModel::messageAppended(const Message& message) {
    // The tracker has counted the message already: only its channel's count can change, or
    // for a post without a channel, its group's.
    if (message.channelId && !m_unreadRefreshHeld) {
        const auto counting = m_counting.find(*message.channelId);
        if (counting != m_counting.end()) {
            GroupSpan span;
            takeCount(*counting, m_deps.unread.unreadCountForChannel(*message.channelId),
                      m_deps.notifications.flashSidebarIconOnNewMessage(), span);
            finishCounts(span);
        }
    } else if (message.groupId && !m_unreadRefreshHeld) {
        GroupSpan span;
        takePostCount(*message.groupId, m_deps.unread.unreadGroupPostCount(*message.groupId), span);
        finishCounts(span);
    }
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
    if (i < m_groups.size())
        m_countedAt[i] = m_countStamp;
    if (m_rows[i] == row)
        return;
    if (i >= m_groups.size())
        m_unreadChannelRows += (row.unreadCount > 0 ? 1 : 0) - (m_rows[i].unreadCount > 0 ? 1 : 0);
    m_rows[i] = std::move(row);
    emit dataChanged(index(i), index(i), roles);
}

void SidebarModel::updatePulse() {
    m_pulse->setActive(
        m_deps.notifications.flashSidebarIconOnNewMessage() &&
        (m_unreadChannelRows > 0 || m_unreadListedChannels > 0 || m_unreadPostingGroups > 0));
}
