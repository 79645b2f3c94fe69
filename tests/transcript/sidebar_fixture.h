#pragma once

#include <QList>
#include <memory>

#include "fake_clock.h"
#include "model/channel_manager.h"
#include "model/chat_window_selection.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "model/unread_message_manager.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"
#include "transcript/sidebar_actions.h"
#include "transcript/sidebar_model.h"

// One window's sidebar on its own store, message list and tracker, with the requests its
// actions make recorded instead of opening editors and windows. Test thread only.
struct SidebarFixture {
    explicit SidebarFixture(const QString& localHostName = QStringLiteral("Show Host"));
    ~SidebarFixture();

    Channel addChannel(const QString& name, std::optional<QString> uid = std::nullopt);
    Group addGroup(const QString& name, const QList<QUuid>& channelIds);
    Message post(const QUuid& channelId, const QString& text = QStringLiteral("hello"));
    // A LAN sender's text that got no channel: shown in the group under the sender's name.
    Message postToGroup(const QUuid& groupId, const QString& text = QStringLiteral("hello"));
    int rowOf(const QUuid& id) const { return model->rowOf(id).value_or(-1); }
    const SidebarRow& row(const QUuid& id) const { return model->row(rowOf(id)); }

    SettingsTestFolder folder;
    SettingsStore store;
    FakeClock clock;
    ChannelManager channels;
    MessageList messages;
    UnreadMessageManager unread;
    NotificationManager notifications;
    std::unique_ptr<SidebarModel> model;
    std::unique_ptr<SidebarActions> actions;

    QList<ChatWindowSelection> openedWindows;
    QList<Channel> editedChannels;
    QList<Group> editedGroups;
    QList<AlertPresenter::Alert> alerts;
    int importRequests = 0;
};
