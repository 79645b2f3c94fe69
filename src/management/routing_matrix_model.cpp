/*
 * Presents channels, groups and input devices as a table: channels against device inputs for
 * routing, or groups against channels for membership. Signals from the managers and the axis
 * setting lead to rebuild(), which copies the lists afresh and either resets the model or
 * announces changed contents. Clicks leave those copies alone; they hand a changed record to
 * ChannelManager, and its change signals bring the result back. headerKind() and the row and
 * column counts guard the indexing into the copies. Menu actions carry their own record or id, so
 * a later rebuild cannot point them at another one.
 */
#include "management/routing_matrix_model.h"

#include <QMetaObject>
#include <QPointer>

#include "management/duplication.h"
#include "management/management_texts.h"
#include "management/route_rules.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/uuid_key.h"
#include "recognition/audio_device_manager.h"

namespace {

// Every cell and every header of the grid on show may read differently now, its shape unchanged.
void announceEveryCellChanged(RoutingMatrixModel& model) {
    const int rows = model.rowCount();
    const int columns = model.columnCount();
    // An empty side would turn the last index into −1, so each signal is sent only when its range
    // holds something.
    if (rows > 0 && columns > 0)
        emit model.dataChanged(model.index(0, 0), model.index(rows - 1, columns - 1));
    if (rows > 0)
        emit model.headerDataChanged(Qt::Vertical, 0, rows - 1);
    if (columns > 0)
        emit model.headerDataChanged(Qt::Horizontal, 0, columns - 1);
}

// Rows or columns of a grid: `routing` in the routing grid, `membership` in the membership grid,
// none while the page shows no grid.
int gridExtent(RoutingMatrixModel::Content content, qsizetype routing, qsizetype membership) {
    if (content == RoutingMatrixModel::Content::routingGrid)
        return int(routing);
    if (content == RoutingMatrixModel::Content::membershipGrid)
        return int(membership);
    return 0;
}

}  // namespace

RoutingMatrixModel::RoutingMatrixModel(ChannelManager& channels, LanguageManager& languages,
                                       AudioDeviceManager& devices, SettingsStore& settings,
                                       QObject* parent)
    : QAbstractTableModel(parent),
      m_channelManager(channels),
      m_languages(languages),
      m_devices(devices),
      m_rowsAreGroupsSetting(settings, kRowsAreGroups) {
    // Each of these sources can change rows, columns or cell states, so they share rebuild(),
    // which itself finds out how much changed.
    connect(&channels, &ChannelManager::channelsChanged, this, &RoutingMatrixModel::rebuild);
    connect(&channels, &ChannelManager::groupsChanged, this, &RoutingMatrixModel::rebuild);
    connect(&devices, &AudioDeviceManager::availableInputDevicesChanged, this, [this] {
        // The flag must be set before rebuild(), which otherwise keeps the present columns while
        // the routing grid stays on show.
        m_columnsStale = true;
        rebuild();
    });
    connect(&m_rowsAreGroupsSetting, &SettingBindingBase::changed, this,
            &RoutingMatrixModel::rebuild);
    connect(&languages, &LanguageManager::interfaceLanguageChanged, this, [this] {
        // A language change alters texts but no ids or routes, so the lists are not read again.
        // Cells and headers are announced as changed, and contentChanged() covers the texts
        // outside the table, such as the title.
        announceEveryCellChanged(*this);
        emit contentChanged();
    });
    rebuild();
}

void RoutingMatrixModel::setOnEditChannel(std::function<void(const Channel&)> onEdit) {
    m_onEditChannel = std::move(onEdit);
}

void RoutingMatrixModel::setOnEditGroup(std::function<void(const Group&)> onEdit) {
    m_onEditGroup = std::move(onEdit);
}

bool RoutingMatrixModel::rowsAreGroups() const {
    return m_rowsAreGroupsSetting.value();
}

// Only the setting is written here. The axes swap when the binding emits changed(), which is
// connected to rebuild(), so a change of the setting made elsewhere takes the same path.
void RoutingMatrixModel::setRowsAreGroups(bool groups) {
    m_rowsAreGroupsSetting.setValue(groups);
}

// Texts exist in two languages; an interface language other than en gets the Chinese ones.
bool RoutingMatrixModel::isEnglish() const {
    return m_languages.interfaceLanguage() == LanguageManager::InterfaceLanguage::en;
}

QString RoutingMatrixModel::title() const {
    return pick(QStringLiteral("Routing Matrix"), QStringLiteral("路由矩阵"));
}

QString RoutingMatrixModel::rowKindName(bool groups) const {
    return groups ? pick(QStringLiteral("Groups"), QStringLiteral("组"))
                  : pick(QStringLiteral("Channels"), QStringLiteral("频道"));
}

QString RoutingMatrixModel::cornerHelp() const {
    return pick(QStringLiteral("Swap row and column axes (channels / groups)"),
                QStringLiteral("切换纵轴与横轴（频道 / 组）"));
}

QString RoutingMatrixModel::refreshDevicesText() const {
    return pick(QStringLiteral("Refresh Devices"), QStringLiteral("刷新设备列表"));
}

RoutingMatrixModel::EmptyState RoutingMatrixModel::emptyState() const {
    // Shared by two states. When both channels and groups are missing, the channel is asked for
    // first, and the group message appears only once a channel exists.
    const QString addChannel = pick(QStringLiteral("Add at least one channel first."),
                                    QStringLiteral("请先添加至少一个频道。"));
    switch (m_content) {
        case Content::needsChannelsAndGroups:
            return {pick(QStringLiteral("Matrix needs channels and groups"),
                         QStringLiteral("路由矩阵需要频道与组")),
                    m_channels.isEmpty() ? addChannel
                                         : pick(QStringLiteral("Add at least one group first."),
                                                QStringLiteral("请先添加至少一个组。")),
                    QStringLiteral("point.topleft.down.curvedto.point.bottomright.up"), false};
        case Content::needsChannel:
            return {pick(QStringLiteral("Matrix needs at least one channel"),
                         QStringLiteral("路由矩阵需要至少一个频道")),
                    addChannel, QStringLiteral("waveform"), false};
        case Content::noDevices:
            // The last field is true in this state alone, the one whose message asks the user to
            // refresh.
            return {pick(QStringLiteral("No audio input devices"),
                         QStringLiteral("未发现音频输入设备")),
                    pick(QStringLiteral("Connect a microphone or interface, then refresh."),
                         QStringLiteral("请连接麦克风或音频接口后点击刷新。")),
                    QStringLiteral("mic.slash"), true};
        case Content::routingGrid:
        case Content::membershipGrid:
            break;
    }
    return {};
}

// `uid` may refer to a string inside m_columns, as it does when clickHeader() calls, and rebuild()
// replaces that list. It must therefore not be read after rebuild(). The UID stays in m_expanded
// when the device drops out of the device list, so a device that returns is shown opened again.
void RoutingMatrixModel::expandDevice(const QString& uid) {
    if (m_expanded.contains(uid))
        return;
    m_expanded.insert(uid);
    m_columnsStale = true;
    rebuild();
}

void RoutingMatrixModel::collapseDevice(const QString& uid) {
    // remove() reports whether the UID was there, so closing a device that is not open costs no
    // rebuild. As in expandDevice(), `uid` must not be used once rebuild() has run.
    if (!m_expanded.remove(uid))
        return;
    m_columnsStale = true;
    rebuild();
}

void RoutingMatrixModel::refreshDevices() {
    m_devices.refreshDevices();
}

// Leaves a list that already has devices as it is; refreshDevices() asks for a new one regardless.
// Either way the model follows through availableInputDevicesChanged.
void RoutingMatrixModel::refreshDevicesIfEmpty() {
    if (m_devices.availableInputDevices().isEmpty())
        m_devices.refreshDevices();
}

// Works in three stages: gather the new lists into locals, compare them with the members to see
// whether the shape changed, then swap them in. The comparison has to come before the moves, since
// afterwards the old lists are gone and the locals are emptied. Which lists form rows and columns
// depends on the content: channels are the rows of the routing grid but the columns of the
// membership grid.
void RoutingMatrixModel::rebuild() {
    Content content;
    QList<Channel> channels = m_channelManager.channels();
    QList<Group> groups = m_channelManager.groups();
    QList<AudioDevice> devices = m_devices.availableInputDevices();
    QList<RoutingInputMatrixColumn> columns;
    if (rowsAreGroups()) {
        // Devices play no part in the membership grid, so it can be shown with no input device
        // connected.
        content = (!channels.isEmpty() && !groups.isEmpty()) ? Content::membershipGrid
                                                             : Content::needsChannelsAndGroups;
    } else if (channels.isEmpty()) {
        content = Content::needsChannel;
    } else if (devices.isEmpty()) {
        content = Content::noDevices;
    } else {
        content = Content::routingGrid;
        // The inputs of an opened device are asked of the hardware when the devices or the
        // opened ones change, not at every change of the channels or groups.
        if (m_columnsStale || m_content != Content::routingGrid) {
            // Coming from another content also requires a new list, even when the flag is off:
            // outside the routing grid `columns` stays empty and is stored that way, so m_columns
            // has nothing to reuse.
            columns = routingInputColumns(devices, m_expanded, [this](const QString& uid) {
                return m_devices.channelCount(uid);
            });
            // Cleared only where the columns are really built. If the devices change while the
            // membership grid is on show, the flag stays set until the routing grid returns.
            m_columnsStale = false;
        } else {
            columns = m_columns;
        }
    }

    // Same rows and columns: only the contents change, and views keep their scroll position.
    auto sameIds = [](const auto& a, const auto& b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            // Ids are compared place by place, so the same records in another order count as a new
            // shape, while a renamed record does not.
            if (a[i].id != b[i].id)
                return false;
        }
        return true;
    };
    auto sameColumns = [&] {
        if (content == Content::routingGrid)
            return columns == m_columns;
        if (content == Content::membershipGrid)
            return sameIds(channels, m_channels);
        return true;
    };
    auto sameRows = [&] {
        if (content == Content::routingGrid)
            return sameIds(channels, m_channels);
        if (content == Content::membershipGrid)
            return sameIds(groups, m_groups);
        return true;
    };
    // The kind is compared first because the two lambdas look only at the new content; with a
    // different old content their answers would mean nothing.
    const bool sameShape = content == m_content && sameRows() && sameColumns();
    const bool contentKindChanged = content != m_content;
    // The sets are keyed by row and hold the ids of the old groups. They have to go even when the
    // shape is unchanged, because a membership click alters a group's ids without moving its row.
    m_memberSets.clear();
    m_memberSetIds = 0;

    if (!sameShape)
        beginResetModel();
    // Between here and endResetModel() the members belong partly to the old grid and partly to the
    // new one. The begin call stands before the first assignment so that listeners still find the
    // old state whole, and the end or change signals come after the last one so that they read the
    // new state whole.
    m_content = content;
    m_channels = std::move(channels);
    m_groups = std::move(groups);
    m_deviceList = std::move(devices);
    const std::optional<AudioDevice> fallback = m_devices.defaultDevice();
    // Without a default device the UID is empty, and RouteRules then matches unrouted channels to
    // no column.
    m_defaultDeviceUID = fallback ? fallback->id : QString();
    m_columns = std::move(columns);
    if (!sameShape) {
        endResetModel();
    } else {
        // With the shape unchanged, the row and column numbers held by views stay valid, so change
        // signals are enough. They cover the whole grid; which cells differ is not worked out.
        announceEveryCellChanged(*this);
    }
    if (contentKindChanged || !sameShape)
        emit contentChanged();
}

// `row` must be a valid row of the membership grid, as it indexes m_groups unchecked. The call
// fills a cache although the method is const, so an answer may cost one pass over the group the
// first time and a hash lookup after that.
bool RoutingMatrixModel::isMember(int row, const QUuid& channelId) const {
    const Group& group = m_groups[row];
    // A small group is looked through; a large one once into a set, kept for the rows a view
    // asks about until the lists change.
    if (group.channelIds.size() <= kMemberScanLimit)
        return group.channelIds.contains(channelId);
    auto found = m_memberSets.constFind(row);
    if (found == m_memberSets.cend()) {
        // kMaxMemberSetIds limits the ids held over all cached rows together. With a limit of 1000
        // and 900 held, a group of 300 empties the cache and leaves 300. A single group above the
        // limit is still cached, alone.
        if (m_memberSetIds + group.channelIds.size() > kMaxMemberSetIds) {
            m_memberSets.clear();
            m_memberSetIds = 0;
        }
        // Counts the list's entries, duplicates included, so the total can be higher than the
        // number of ids the sets really hold.
        m_memberSetIds += group.channelIds.size();
        // insert() returns an iterator to the new entry, which replaces the end iterator from the
        // failed lookup; that one must not be used after clear() or insert().
        found =
            m_memberSets.insert(row, UuidSet(group.channelIds.cbegin(), group.channelIds.cend()));
    }
    return found->contains(channelId);
}

int RoutingMatrixModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent gives 0. Without a grid the count is 0 as well,
    // which makes the bounds checks in data() and clickCell() reject every index.
    return parent.isValid() ? 0 : gridExtent(m_content, m_channels.size(), m_groups.size());
}

int RoutingMatrixModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : gridExtent(m_content, m_columns.size(), m_channels.size());
}

Qt::ItemFlags RoutingMatrixModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled;
    // Selectability follows the same role that decides about clicks, so a locked channel's cells
    // and the already bound device column are enabled but cannot be selected.
    if (data(index, TakesClicksRole).toBool())
        result |= Qt::ItemIsSelectable;
    return result;
}

QVariant RoutingMatrixModel::data(const QModelIndex& index, int role) const {
    // The bounds are checked against the present grid because an index may come from before a
    // reset. The help and accessibility helpers index the lists without a check of their own and
    // rely on this one.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    if (m_content == Content::membershipGrid) {
        const bool member = isMember(index.row(), m_channels[index.column()].id);
        switch (role) {
            case ActiveRole:
                return member;
            case FadedRole:
            case DisabledRole:
            // A LAN channel is not locked here: the lock concerns its route, and it can still join
            // or leave groups.
            case LockedRole:
                return false;
            case TakesClicksRole:
                return true;
            case Qt::ToolTipRole:
                return cellHelp(index);
            case Qt::AccessibleTextRole:
                return cellAccessibleText(index);
            default:
                return {};
        }
    }
    const Channel& channel = m_channels[index.row()];
    // The state is derived anew at each call from the copied channel, the column and the default
    // device, so there is no stored cell state to keep in step.
    const RouteRules::CellState state =
        RouteRules::cell(channel, m_columns[index.column()], m_defaultDeviceUID);
    switch (role) {
        case ActiveRole:
            return state.active;
        case FadedRole:
            return state.faded;
        case DisabledRole:
            return state.disabled;
        case TakesClicksRole:
            return state.takesClicks;
        case LockedRole:
            return RouteRules::isLocked(channel);
        case Qt::ToolTipRole:
            return cellHelp(index);
        case Qt::AccessibleTextRole:
            return cellAccessibleText(index);
        default:
            return {};
    }
}

QString RoutingMatrixModel::cellHelp(const QModelIndex& index) const {
    if (m_content == Content::membershipGrid) {
        // Asking data() from a helper that data() calls does not loop, because ActiveRole is
        // answered without coming back here.
        return data(index, ActiveRole).toBool()
                   ? pick(QStringLiteral("Tap to remove"), QStringLiteral("点击移出"))
                   : pick(QStringLiteral("Tap to add"), QStringLiteral("点击加入"));
    }
    const RouteRules::CellState state =
        RouteRules::cell(m_channels[index.row()], m_columns[index.column()], m_defaultDeviceUID);
    switch (state.help) {
        case RouteRules::Help::locked:
            return pick(QStringLiteral("LAN source channel routing cannot be changed here"),
                        QStringLiteral("网络源频道不可在此处修改路由"));
        case RouteRules::Help::boundDevice:
            return pick(
                QStringLiteral("This dim badge only shows the device is bound; expand the "
                               "device and use channel cells to change routing."),
                QStringLiteral("淡色块仅表示已绑定该设备，请展开后点击具体通道格进行设置。"));
        case RouteRules::Help::assign:
            break;
    }
    return pick(QStringLiteral("Tap to assign or clear this device/channel"),
                QStringLiteral("点击选择或清除该设备/通道"));
}

QString RoutingMatrixModel::cellAccessibleText(const QModelIndex& index) const {
    const bool active = data(index, ActiveRole).toBool();
    const bool faded = data(index, FadedRole).toBool();
    QString state;
    // Active and faded together occur on device columns of the routing grid, where the mark says
    // only that the device is bound, not which input is used.
    if (active && faded && m_content == Content::routingGrid)
        state = pick(QStringLiteral("Device bound"), QStringLiteral("已绑定设备"));
    else if (active)
        state = pick(QStringLiteral("Selected"), QStringLiteral("已选择"));
    else
        state = pick(QStringLiteral("Not selected"), QStringLiteral("未选择"));
    // The four-argument arg() fills the places in one pass, so a "%1" inside a name stays as it
    // is. A result reads "Vocals · Ch 1: Selected. Tap to assign or clear this device/channel".
    return QStringLiteral("%1 · %2: %3. %4")
        .arg(headerLabel(Qt::Vertical, index.row()), headerLabel(Qt::Horizontal, index.column()),
             state, cellHelp(index));
}

// Returns true when the click led to an attempt to store something, even a refused one, which is
// reported through refused(). False means that nothing was tried: a stale index, a cell that takes
// no clicks, or a group that no longer exists.
bool RoutingMatrixModel::clickCell(const QModelIndex& index) {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return false;
    if (m_content == Content::membershipGrid) {
        // Both ids are copied out before the update, as a change signal from the manager runs
        // rebuild() and replaces m_groups and m_channels.
        const QUuid groupId = m_groups[index.row()].id;
        const QUuid channelId = m_channels[index.column()].id;
        // The group is looked up by id in the manager's list instead of being taken from m_groups,
        // because updateGroup() receives a whole record and should get the current one with just
        // its members changed.
        for (Group group : m_channelManager.groups()) {
            if (group.id == groupId) {
                group.channelIds = RouteRules::toggledMembership(group.channelIds, channelId);
                if (const auto refusal = m_channelManager.updateGroup(group))
                    emit refused(ChannelManager::refusalAlert(*refusal, isEnglish()));
                // Leaving at once matters: the loop must not go on over a list that the update may
                // have changed.
                return true;
            }
        }
        return false;
    }
    // `routed` is a record of its own, so a rebuild during updateChannel() does not affect it.
    const std::optional<Channel> routed =
        RouteRules::clicked(m_channels[index.row()], m_columns[index.column()], m_defaultDeviceUID);
    if (!routed)
        return false;
    if (const auto refusal = m_channelManager.updateChannel(*routed))
        emit refused(ChannelManager::refusalAlert(*refusal, isEnglish()));
    return true;
}

std::optional<AudioDevice> RoutingMatrixModel::listedDevice(const QString& uid) const {
    for (const AudioDevice& device : m_deviceList) {
        if (device.id == uid)
            return device;
    }
    return std::nullopt;
}

// The gate for the other header methods: a kind other than none guarantees that `section` is in
// range and says which list it indexes. They use m_groups[section] and m_columns[section] on the
// strength of that, so a new header method should ask here first.
RoutingMatrixModel::HeaderKind RoutingMatrixModel::headerKind(Qt::Orientation orientation,
                                                              int section) const {
    if (section < 0)
        return HeaderKind::none;
    if (orientation == Qt::Vertical) {
        if (section >= rowCount())
            return HeaderKind::none;
        return m_content == Content::membershipGrid ? HeaderKind::group : HeaderKind::channel;
    }
    if (section >= columnCount())
        return HeaderKind::none;
    if (m_content == Content::membershipGrid)
        return HeaderKind::channel;
    switch (m_columns[section].kind) {
        case RoutingInputMatrixColumn::Kind::deviceCollapsed:
            return HeaderKind::deviceCollapsed;
        case RoutingInputMatrixColumn::Kind::deviceSheet:
            return HeaderKind::deviceSheet;
        case RoutingInputMatrixColumn::Kind::hardware:
            return HeaderKind::input;
    }
    return HeaderKind::none;
}

std::optional<Channel> RoutingMatrixModel::headerChannel(Qt::Orientation orientation,
                                                         int section) const {
    if (headerKind(orientation, section) != HeaderKind::channel)
        return std::nullopt;
    // Channel headers are rows in the routing grid and columns in the membership grid, so the
    // orientation alone picks the list position.
    return orientation == Qt::Vertical ? rowChannel(section) : columnChannel(section);
}

std::optional<Channel> RoutingMatrixModel::rowChannel(int row) const {
    // Checked here again because a caller may come with a bare row number, without headerKind(),
    // and because the same number means a group in the membership grid.
    if (m_content != Content::routingGrid || row < 0 || row >= m_channels.size())
        return std::nullopt;
    return m_channels[row];
}

std::optional<Group> RoutingMatrixModel::rowGroup(int row) const {
    if (m_content != Content::membershipGrid || row < 0 || row >= m_groups.size())
        return std::nullopt;
    return m_groups[row];
}

std::optional<Channel> RoutingMatrixModel::columnChannel(int column) const {
    if (m_content != Content::membershipGrid || column < 0 || column >= m_channels.size())
        return std::nullopt;
    return m_channels[column];
}

bool RoutingMatrixModel::headerLocked(Qt::Orientation orientation, int section) const {
    const std::optional<Channel> channel = headerChannel(orientation, section);
    // Sections without a channel, such as groups and devices, count as not locked.
    return channel && RouteRules::isLocked(*channel);
}

std::optional<RgbaColor> RoutingMatrixModel::headerColor(Qt::Orientation orientation,
                                                         int section) const {
    const std::optional<Channel> channel = headerChannel(orientation, section);
    if (!channel)
        return std::nullopt;
    return channel->displayColor();
}

QString RoutingMatrixModel::headerLabel(Qt::Orientation orientation, int section) const {
    switch (headerKind(orientation, section)) {
        case HeaderKind::channel:
            // The dereference needs no test: the kind is channel, which is the condition under
            // which headerChannel() returns a value.
            return headerChannel(orientation, section)->displayName();
        case HeaderKind::group:
            return m_groups[section].name;
        case HeaderKind::deviceCollapsed:
        case HeaderKind::deviceSheet: {
            // The column stores only the UID, so the name is looked up in the device list; a
            // device that is not listed gets an empty label.
            const std::optional<AudioDevice> device = listedDevice(m_columns[section].deviceUID);
            return device ? device->name : QString();
        }
        case HeaderKind::input:
            return pick(QStringLiteral("Ch %1"), QStringLiteral("通道 %1"))
                .arg(m_columns[section].inputChannel);
        case HeaderKind::none:
            break;
    }
    return {};
}

QString RoutingMatrixModel::headerHelp(Qt::Orientation orientation, int section) const {
    switch (headerKind(orientation, section)) {
        case HeaderKind::channel:
        case HeaderKind::group:
            // The help of a record header equals its label on purpose of headerData(), which
            // compares the two to avoid reading the name out twice.
            return headerLabel(orientation, section);
        case HeaderKind::deviceCollapsed: {
            const std::optional<AudioDevice> device = listedDevice(m_columns[section].deviceUID);
            if (!device)
                return {};
            return isEnglish()
                       ? QStringLiteral("Tap to expand input channels for \"%1\"").arg(device->name)
                       : QStringLiteral("点击展开「%1」的输入通道").arg(device->name);
        }
        case HeaderKind::deviceSheet: {
            const std::optional<AudioDevice> device = listedDevice(m_columns[section].deviceUID);
            if (!device)
                return {};
            return isEnglish()
                       ? QStringLiteral("Tap to collapse channels for \"%1\"").arg(device->name)
                       : QStringLiteral("点击收起「%1」的通道列").arg(device->name);
        }
        case HeaderKind::input:
            // The first arg() fills the UID and the word, the second the number, giving for
            // example "usb-1 · Input 2".
            return QStringLiteral("%1 · %2 %3")
                .arg(m_columns[section].deviceUID,
                     pick(QStringLiteral("Input"), QStringLiteral("输入通道")))
                .arg(m_columns[section].inputChannel);
        case HeaderKind::none:
            break;
    }
    return {};
}

QVariant RoutingMatrixModel::headerData(int section, Qt::Orientation orientation, int role) const {
    switch (role) {
        case Qt::DisplayRole:
            return headerLabel(orientation, section);
        case Qt::ToolTipRole:
            return headerHelp(orientation, section);
        case Qt::AccessibleTextRole: {
            const QString help = headerHelp(orientation, section);
            const QString label = headerLabel(orientation, section);
            // The label stands alone when the help adds nothing. For input 2 the two differ, and
            // the text becomes "Ch 2. usb-1 · Input 2".
            return help == label || help.isEmpty() ? label : label + QStringLiteral(". ") + help;
        }
        default:
            return {};
    }
}

void RoutingMatrixModel::clickHeader(Qt::Orientation orientation, int section) {
    switch (headerKind(orientation, section)) {
        case HeaderKind::channel: {
            // A copy, because the callback runs later, when m_channels may already hold other
            // records.
            const Channel channel = *headerChannel(orientation, section);
            if (RouteRules::isLocked(channel) || !m_onEditChannel)
                return;
            // Queued, so the editor callback starts from the event loop after the click handling
            // has returned, and may itself change the lists or open a window. With `this` as the
            // context object, the call is dropped if the model is destroyed before then.
            QMetaObject::invokeMethod(
                this, [this, channel] { m_onEditChannel(channel); }, Qt::QueuedConnection);
            return;
        }
        case HeaderKind::group: {
            const Group group = m_groups[section];
            if (!m_onEditGroup)
                return;
            QMetaObject::invokeMethod(
                this, [this, group] { m_onEditGroup(group); }, Qt::QueuedConnection);
            return;
        }
        case HeaderKind::deviceCollapsed:
            expandDevice(m_columns[section].deviceUID);
            return;
        case HeaderKind::deviceSheet:
            collapseDevice(m_columns[section].deviceUID);
            return;
        case HeaderKind::input:
        case HeaderKind::none:
            return;
    }
}

bool RoutingMatrixModel::headerHasMenu(Qt::Orientation orientation, int section) const {
    const HeaderKind kind = headerKind(orientation, section);
    return kind == HeaderKind::channel || kind == HeaderKind::group;
}

void RoutingMatrixModel::duplicateHeaderRecord(Qt::Orientation orientation, int section) {
    // Can be called for a header of any kind: duplicateAction() returns a callable that does
    // nothing when the section has no record.
    duplicateAction(orientation, section)();
}

// Builds the action without running it. It keeps a copy of the record as it is now, so it still
// edits that record if rows have moved by the time the user chooses it. The QPointer turns the
// action into a no-op once the model is gone.
std::function<void()> RoutingMatrixModel::editAction(Qt::Orientation orientation, int section) {
    const HeaderKind kind = headerKind(orientation, section);
    QPointer<RoutingMatrixModel> self(this);
    if (kind == HeaderKind::channel) {
        const Channel channel = *headerChannel(orientation, section);
        return [self, channel] {
            // The callback is tested when the action runs, so one set after the action was built
            // is used too. The lock is tested on the copied channel.
            if (self && self->m_onEditChannel && !RouteRules::isLocked(channel))
                QMetaObject::invokeMethod(
                    self, [self, channel] { self->m_onEditChannel(channel); },
                    Qt::QueuedConnection);
        };
    }
    if (kind == HeaderKind::group) {
        const Group group = m_groups[section];
        return [self, group] {
            if (self && self->m_onEditGroup)
                QMetaObject::invokeMethod(
                    self, [self, group] { self->m_onEditGroup(group); }, Qt::QueuedConnection);
        };
    }
    return [] {};
}

std::function<void()> RoutingMatrixModel::duplicateAction(Qt::Orientation orientation,
                                                          int section) {
    const HeaderKind kind = headerKind(orientation, section);
    // The action uses the manager directly, so it still adds the copy when the model is gone; the
    // manager itself must outlive the action.
    ChannelManager* channels = &m_channelManager;
    QPointer<RoutingMatrixModel> self(this);
    const bool english = isEnglish();
    // A refusal needs the model to be announced, so without it the result is dropped. The alert
    // uses the language at that moment, while the copy was made in the language at the time the
    // action was built.
    const auto report = [self](std::optional<ChannelManager::Refusal> refusal) {
        if (refusal && self)
            emit self->refused(ChannelManager::refusalAlert(*refusal, self->isEnglish()));
    };
    if (kind == HeaderKind::channel) {
        const Channel copy = channelCopy(*headerChannel(orientation, section), english);
        return [channels, copy, report] { report(channels->addChannel(copy)); };
    }
    if (kind == HeaderKind::group) {
        const Group copy = groupCopy(m_groups[section], english);
        return [channels, copy, report] { report(channels->addGroup(copy)); };
    }
    return [] {};
}

// Only the question is built here; deleteAction() supplies the deletion itself. Both must be asked
// for the same section before the lists change, or the question could name another record than the
// one deleted. Sections without a record give a default Confirmation.
AlertPresenter::Confirmation RoutingMatrixModel::deleteConfirmation(Qt::Orientation orientation,
                                                                    int section) const {
    const ManagementTexts texts{isEnglish()};
    const HeaderKind kind = headerKind(orientation, section);
    if (kind == HeaderKind::channel)
        return texts.deleteChannel(headerChannel(orientation, section)->name);
    if (kind == HeaderKind::group)
        return texts.deleteGroup(m_groups[section].name);
    return {};
}

std::function<void()> RoutingMatrixModel::deleteAction(Qt::Orientation orientation, int section) {
    const HeaderKind kind = headerKind(orientation, section);
    ChannelManager* channels = &m_channelManager;
    QPointer<RoutingMatrixModel> self(this);
    const auto report = [self](std::optional<ChannelManager::Refusal> refusal) {
        if (refusal && self)
            emit self->refused(ChannelManager::refusalAlert(*refusal, self->isEnglish()));
    };
    if (kind == HeaderKind::channel) {
        // The id alone is kept, not the section or the record. If rows shift while the question is
        // open, the deletion still concerns the record that was asked about.
        const QUuid id = headerChannel(orientation, section)->id;
        return [channels, id, report] { report(channels->deleteChannel(id)); };
    }
    if (kind == HeaderKind::group) {
        const QUuid id = m_groups[section].id;
        return [channels, id, report] { report(channels->deleteGroup(id)); };
    }
    // An empty lambda instead of an empty std::function, which would throw when called.
    return [] {};
}
