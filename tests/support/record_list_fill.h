#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include "model/channel_manager.h"

// Replaces the lists of `manager` with `channelCount` channels and `groupCount` empty groups,
// named by their number, and saves both: where a test of the count bounds starts. Test
// thread only.
inline void fillRecordLists(ChannelManager& manager, qsizetype channelCount, qsizetype groupCount) {
    QList<Channel> channels;
    channels.reserve(channelCount);
    for (qsizetype i = 0; i < channelCount; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QString::number(i);
        channels.append(channel);
    }
    QList<Group> groups;
    groups.reserve(groupCount);
    for (qsizetype i = 0; i < groupCount; ++i) {
        Group group;
        group.id = QUuid::createUuid();
        group.name = QString::number(i);
        groups.append(group);
    }
    manager.setChannels(channels);
    manager.setGroups(groups);
    manager.saveChannels();
    manager.saveGroups();
}
