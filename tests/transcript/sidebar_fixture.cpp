/*
 * Wires a sidebar model and its actions to managers that work on one settings store, and fills
 * them with channels, groups and messages for a test. The model is built before the actions, which
 * are given a reference to it. What the actions ask for arrives through callbacks that add to the
 * fixture's lists and counter.
 */
#include "sidebar_fixture.h"

#include "platform/desktop_notifier.h"

// Members are built in the order the struct declares them: `folder` must stay ahead of `store`,
// and `store` ahead of the managers that take it.
SidebarFixture::SidebarFixture(const QString& localHostName)
    : store(folder.freshPath()),
      channels(store),
      notifications(store, std::make_shared<DesktopNotifier>()) {
    model = std::make_unique<SidebarModel>(SidebarModel::Dependencies{
        channels, messages, unread, notifications, store, clock, localHostName});
    SidebarActions::Callbacks callbacks;
    // The callbacks hold `this`, so they must not run after the fixture is gone.
    callbacks.openWindow = [this](const ChatWindowSelection& s) { openedWindows.append(s); };
    callbacks.editChannel = [this](const Channel& c) { editedChannels.append(c); };
    callbacks.editGroup = [this](const Group& g) { editedGroups.append(g); };
    callbacks.importNetworkSource = [this] { ++importRequests; };
    callbacks.alert = [this](const AlertPresenter::Alert& alert) { alerts.append(alert); };
    actions = std::make_unique<SidebarActions>(*model, channels, unread, callbacks);
}

SidebarFixture::~SidebarFixture() = default;

Channel SidebarFixture::addChannel(const QString& name, std::optional<QString> uid) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    channel.audioDeviceUID = std::move(uid);
    channels.addChannel(channel);
    // The copy carries the new id, which rowOf(), post() and addGroup() take.
    return channel;
}

Group SidebarFixture::addGroup(const QString& name, const QList<QUuid>& channelIds) {
    Group group;
    group.id = QUuid::createUuid();
    group.name = name;
    group.channelIds = channelIds;
    group.isActive = true;
    channels.addGroup(group);
    return group;
}

Message SidebarFixture::post(const QUuid& channelId, const QString& text) {
    Message message;
    message.text = text;
    message.channelId = channelId;
    messages.append(message);
    return message;
}

Message SidebarFixture::postToGroup(const QUuid& groupId, const QString& text) {
    Message message;
    message.text = text;
    message.groupId = groupId;
    message.channelDisplayNameOverride = QStringLiteral("Alice");
    messages.append(message);
    return message;
}
