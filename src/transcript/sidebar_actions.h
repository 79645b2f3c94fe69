#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "model/channel.h"
#include "model/channel_manager.h"
#include "model/chat_window_selection.h"
#include "model/group.h"
#include "platform/alert_presenter.h"

class SidebarModel;
class UnreadMessageManager;

// What the operator does in a sidebar: select a row (marking its messages read in the
// window's tracker), clear the selection, open editors, open chat windows, duplicate,
// delete and add. The menus are described here as items so that their texts, symbols and
// enabled states hold without a window; the view only shows them.
//
// The editors, the import sheet and the chat windows belong to other parts of the program:
// they are reached through the callbacks. A blank record handed to an editor enters the
// store only when the editor saves it. Deleting acts at once, without asking. A duplicate
// the store refuses (its list is full) is reported through the alert callback, in the
// model's interface language.
//
// Thread rules: main thread.
class SidebarActions : public QObject {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const ChatWindowSelection&)> openWindow;
        std::function<void(const Channel&)> editChannel;
        std::function<void(const Group&)> editGroup;
        std::function<void()> importNetworkSource;
        // Shows an alert over the window: why a duplicate was refused.
        std::function<void(const AlertPresenter::Alert&)> alert;
    };

    enum class Menu { group, channel, sidebar, addButton };
    enum class Action {
        separator,
        openInNewWindow,
        edit,
        duplicate,
        remove,
        openSelectionInNewWindow,
        addChannel,
        addGroup,
        addNetworkSource,
    };
    struct MenuItem {
        Action action = Action::separator;
        QString title;
        QString symbol;
        bool enabled = true;
        bool destructive = false;
        friend bool operator==(const MenuItem&, const MenuItem&) = default;
    };

    // Appended to a duplicate's name under both interface languages.
    static inline const QString kCopySuffix = QStringLiteral(" 副本");

    // `unread` is the window's tracker of the shared list: a selection marks read what it
    // tracks.
    SidebarActions(SidebarModel& model, ChannelManager& channels, UnreadMessageManager& unread,
                   Callbacks callbacks, QObject* parent = nullptr);

    // A single click on a row; a click on the empty space clears the selection.
    void activateRow(int row);
    // A double click: the row's click, then its editor (a LAN-source channel has none).
    void doubleClickRow(int row);

    void selectGroup(const Group& group);
    void selectChannel(const Channel& channel);
    void clearSelection();
    void editGroup(const Group& group);
    void editChannel(const Channel& channel);

    void openGroupInNewWindow(const Group& group);
    void openChannelInNewWindow(const Channel& channel);
    void openSelectionInNewWindow();
    void duplicateGroup(const Group& group);
    void duplicateChannel(const Channel& channel);
    void deleteGroup(const Group& group);
    void deleteChannel(const Channel& channel);
    void addChannel();
    void addGroup();
    void addNetworkSource();

    // The items of a menu in order, separators included. `row` names the group or channel
    // row a row menu is for.
    QList<MenuItem> menuItems(Menu menu, bool english, std::optional<int> row = {}) const;
    // Runs a menu item for `row` (row menus) or for the sidebar (the other two).
    void trigger(Action action, std::optional<int> row = {});

private:
    void markChannelMessagesRead(const QUuid& channelId);
    void alert(ChannelManager::Refusal refusal);

    SidebarModel& m_model;
    ChannelManager& m_channels;
    UnreadMessageManager& m_unread;
    Callbacks m_callbacks;
};
