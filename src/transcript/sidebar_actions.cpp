/*
 * Turns what the user does in the sidebar (clicks, double clicks, menu picks) into selection
 * changes, read marks, edits of the channel store and calls to the owner's callbacks. Row numbers
 * are resolved through the sidebar model to a group or channel record first, and the methods that
 * take a record do the work. The selection itself is kept in the model, so nothing here caches it
 * beyond one call. Each callback is optional and tested before use. A change the store refuses
 * ends in alert().
 */
#include "transcript/sidebar_actions.h"

#include "model/channel_manager.h"
#include "model/unread_message_manager.h"
#include "transcript/sidebar_model.h"
#include "transcript/source_label.h"

SidebarActions::SidebarActions(SidebarModel& model, ChannelManager& channels,
                               UnreadMessageManager& unread, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_channels(channels),
      m_unread(unread),
      m_callbacks(std::move(callbacks)) {}

// A row outside the list, such as -1 or 5 in a list of 5, clears the selection. A row whose record
// the model can't find changes nothing.
void SidebarActions::activateRow(int row) {
    if (row < 0 || row >= m_model.rowCount()) {
        clearSelection();
        return;
    }
    const SidebarRow& entry = m_model.row(row);
    if (entry.kind == SidebarRow::Kind::group) {
        if (const auto group = m_model.group(entry.id))
            selectGroup(*group);
    } else if (const auto channel = m_model.channel(entry.id)) {
        selectChannel(*channel);
    }
}

// Unlike a single click, a double click outside the rows leaves the selection alone.
void SidebarActions::doubleClickRow(int row) {
    if (row < 0 || row >= m_model.rowCount())
        return;
    const SidebarRow entry = m_model.row(row);
    if (entry.kind == SidebarRow::Kind::group) {
        if (const auto group = m_model.group(entry.id))
            editGroup(*group);
        return;
    }
    const auto channel = m_model.channel(entry.id);
    if (!channel)
        return;
    // A LAN-source channel is kept by its host, not edited: the double click stays a click.
    if (SourceLabel::isLANSourceChannel(*channel))
        selectChannel(*channel);
    else
        editChannel(*channel);
}

void SidebarActions::selectGroup(const Group& group) {
    m_model.setSelection(group.id, std::nullopt);
    // Every listed channel, also one the store no longer has: its messages stay in the list;
    // and the group's posts without a channel.
    m_unread.markChannelsRead(group.channelIds, {group.id});
}

// Marking goes by channel id alone, so no group's posts without a channel are named here, as they
// are in selectGroup().
void SidebarActions::selectChannel(const Channel& channel) {
    m_model.setSelection(std::nullopt, channel.id);
    markChannelMessagesRead(channel.id);
}

void SidebarActions::markChannelMessagesRead(const QUuid& channelId) {
    m_unread.markChannelsRead({channelId});
}

void SidebarActions::clearSelection() {
    m_model.setSelection(std::nullopt, std::nullopt);
}

// Selects the group even when there is no editor callback, but unlike selectGroup() marks nothing
// as read.
void SidebarActions::editGroup(const Group& group) {
    m_model.setSelection(group.id, std::nullopt);
    if (m_callbacks.editGroup)
        m_callbacks.editGroup(group);
}

// Does not look at whether the channel comes from a LAN source: doubleClickRow() and trigger()
// test that before calling, and a new caller has to do the same.
void SidebarActions::editChannel(const Channel& channel) {
    m_model.setSelection(std::nullopt, channel.id);
    if (m_callbacks.editChannel)
        m_callbacks.editChannel(channel);
}

void SidebarActions::openGroupInNewWindow(const Group& group) {
    if (m_callbacks.openWindow)
        m_callbacks.openWindow(ChatWindowSelection{group.id, std::nullopt});
}

void SidebarActions::openChannelInNewWindow(const Channel& channel) {
    if (m_callbacks.openWindow)
        m_callbacks.openWindow(ChatWindowSelection{std::nullopt, channel.id});
}

// A selected group is tested first, so it wins if the model ever holds both ids.
void SidebarActions::openSelectionInNewWindow() {
    if (!m_callbacks.openWindow)
        return;
    if (m_model.selectedGroupId())
        m_callbacks.openWindow(ChatWindowSelection{m_model.selectedGroupId(), std::nullopt});
    else if (m_model.selectedChannelId())
        m_callbacks.openWindow(ChatWindowSelection{std::nullopt, m_model.selectedChannelId()});
}

// Only the id and the name differ: the copy lists the same channel ids as the original, so the
// channels are shared, not duplicated. The selection stays where it was.
void SidebarActions::duplicateGroup(const Group& group) {
    Group copy = group;
    copy.id = QUuid::createUuid();
    copy.name = group.name + kCopySuffix;
    if (const auto refusal = m_channels.addGroup(copy))
        alert(*refusal);
}

void SidebarActions::duplicateChannel(const Channel& channel) {
    Channel copy = channel;
    copy.id = QUuid::createUuid();
    copy.name = channel.name + kCopySuffix;
    // The copy keeps the colour it shows even if the named colours are redrawn later.
    const RgbaColor color = channel.displayColor();
    copy.customColorRed = color.red;
    copy.customColorGreen = color.green;
    copy.customColorBlue = color.blue;
    if (const auto refusal = m_channels.addChannel(copy))
        alert(*refusal);
}

void SidebarActions::alert(ChannelManager::Refusal refusal) {
    if (m_callbacks.alert)
        m_callbacks.alert(ChannelManager::refusalAlert(refusal, m_model.isEnglish()));
}

// `group` is read again after the store has deleted its record, so it must not refer into the
// store; trigger() passes its own copy.
void SidebarActions::deleteGroup(const Group& group) {
    // Read before the deletion, so the test below compares with the selection as it stood,
    // whatever the model does in response to the change.
    const std::optional<QUuid> selectedGroup = m_model.selectedGroupId();
    const std::optional<QUuid> selectedChannel = m_model.selectedChannelId();
    if (const auto refusal = m_channels.deleteGroup(group.id)) {
        alert(*refusal);
        return;
    }
    // An empty selection never equals an id, so this runs only if the deleted group was the
    // selected one. The channel half is handed back as it was.
    if (selectedGroup == group.id)
        m_model.setSelection(std::nullopt, selectedChannel);
}

// Mirrors deleteGroup(), with the same need for a record that outlives the deletion; a refusal
// returns early and leaves the selection untouched.
void SidebarActions::deleteChannel(const Channel& channel) {
    const std::optional<QUuid> selectedGroup = m_model.selectedGroupId();
    const std::optional<QUuid> selectedChannel = m_model.selectedChannelId();
    if (const auto refusal = m_channels.deleteChannel(channel.id)) {
        alert(*refusal);
        return;
    }
    if (selectedChannel == channel.id)
        m_model.setSelection(selectedGroup, std::nullopt);
}

// Stores nothing itself: a blank record goes to the same callback that edits existing channels.
void SidebarActions::addChannel() {
    if (m_callbacks.editChannel)
        m_callbacks.editChannel(Channel::blank());
}

void SidebarActions::addGroup() {
    if (m_callbacks.editGroup)
        m_callbacks.editGroup(Group::blank());
}

void SidebarActions::addNetworkSource() {
    if (m_callbacks.importNetworkSource)
        m_callbacks.importNetworkSource();
}

// `row` matters only for the channel menu, where it decides whether Edit is enabled.
QList<SidebarActions::MenuItem> SidebarActions::menuItems(Menu menu, bool english,
                                                          std::optional<int> row) const {
    auto pick = [english](const char* en, const char* zh) {
        return QString::fromUtf8(english ? en : zh);
    };
    const MenuItem separator;
    QList<MenuItem> items;
    if (menu == Menu::group || menu == Menu::channel) {
        // Edit stays enabled when the row is missing or out of range; trigger() looks the row up
        // again and then does nothing.
        bool editable = true;
        if (menu == Menu::channel && row && *row >= 0 && *row < m_model.rowCount())
            editable = !m_model.row(*row).isLANSource;
        items = {
            {Action::openInNewWindow, pick("Open New Window", "在新窗口打开"),
             QStringLiteral("macwindow.badge.plus"), true, false},
            separator,
            {Action::edit, pick("Edit", "编辑"), QStringLiteral("square.and.pencil"), editable,
             false},
            {Action::duplicate, pick("Duplicate", "复制"), QStringLiteral("doc.on.doc"), true,
             false},
            separator,
            {Action::remove, pick("Delete", "删除"), QStringLiteral("trash"), true, true},
        };
        return items;
    }
    // With a selection the sidebar menu has 7 entries, separators included; without one it has the
    // 5 below.
    if (menu == Menu::sidebar && (m_model.selectedGroupId() || m_model.selectedChannelId())) {
        items.append({Action::openSelectionInNewWindow, pick("Open in new window", "在新窗口打开"),
                      QStringLiteral("macwindow.badge.plus"), true, false});
        items.append(separator);
    }
    items.append({Action::addChannel, pick("Add Channel", "添加频道"),
                  QStringLiteral("person.crop.circle.badge.plus"), true, false});
    items.append(separator);
    items.append({Action::addGroup, pick("Add Group", "添加组"), QStringLiteral("person.3.fill"),
                  true, false});
    items.append(separator);
    items.append({Action::addNetworkSource, pick("Add Network Source", "添加网络源"),
                  QStringLiteral("antenna.radiowaves.left.and.right"), true, false});
    return items;
}

// At most one of `group` and `channel` gets filled. If the row is missing, out of range or without
// a record, both stay empty and the actions on a row do nothing; the add actions and
// openSelectionInNewWindow never look at them.
void SidebarActions::trigger(Action action, std::optional<int> row) {
    std::optional<Group> group;
    std::optional<Channel> channel;
    if (row && *row >= 0 && *row < m_model.rowCount()) {
        const SidebarRow entry = m_model.row(*row);
        if (entry.kind == SidebarRow::Kind::group)
            group = m_model.group(entry.id);
        else
            channel = m_model.channel(entry.id);
    }
    // There is no default case, so a compiler that checks enum switches can point out an action
    // added without handling.
    switch (action) {
        case Action::separator:
            return;
        case Action::openInNewWindow:
            if (group)
                openGroupInNewWindow(*group);
            else if (channel)
                openChannelInNewWindow(*channel);
            return;
        // The LAN test is repeated here, so the outcome does not depend on the menu having
        // disabled the item.
        case Action::edit:
            if (group)
                editGroup(*group);
            else if (channel && !SourceLabel::isLANSourceChannel(*channel))
                editChannel(*channel);
            return;
        case Action::duplicate:
            if (group)
                duplicateGroup(*group);
            else if (channel)
                duplicateChannel(*channel);
            return;
        case Action::remove:
            if (group)
                deleteGroup(*group);
            else if (channel)
                deleteChannel(*channel);
            return;
        case Action::openSelectionInNewWindow:
            openSelectionInNewWindow();
            return;
        case Action::addChannel:
            addChannel();
            return;
        case Action::addGroup:
            addGroup();
            return;
        case Action::addNetworkSource:
            addNetworkSource();
            return;
    }
}
