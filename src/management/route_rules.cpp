/*
 * Decides how a channel's route shows in the routing grid and what a click makes of it. cell()
 * derives one cell's state from the lock and the device match; clicked() asks cell() first, so a
 * cell that takes no clicks cannot change a route, and then builds the new record with
 * withRoute(). The functions keep no state and return copies; storing the result is left to the
 * caller.
 */
#include "management/route_rules.h"

#include "management/duplication.h"

bool RouteRules::isLocked(const Channel& channel) {
    return channel.audioDeviceUID && channel.audioDeviceUID->startsWith(kLanSourcePrefix);
}

bool RouteRules::usesDevice(const Channel& channel, const QString& uid,
                            const QString& defaultDeviceUID) {
    // A set UID settles the question here, so a channel bound to an absent device does not fall
    // back to the default one.
    if (channel.audioDeviceUID)
        return *channel.audioDeviceUID == uid;
    return !defaultDeviceUID.isEmpty() && uid == defaultDeviceUID;
}

RouteRules::CellState RouteRules::cell(const Channel& channel,
                                       const RoutingInputMatrixColumn& column,
                                       const QString& defaultDeviceUID) {
    CellState state;
    const bool locked = isLocked(channel);
    const bool onDevice = usesDevice(channel, column.deviceUID, defaultDeviceUID);
    state.disabled = locked;
    if (column.isDeviceColumn()) {
        state.active = onDevice;
        state.faded = true;
        state.takesClicks = !locked && !state.active;
        state.help = locked ? Help::locked : state.active ? Help::boundDevice : Help::assign;
    } else {
        // A channel without a stored input number counts as input 1: bound to a device alone, it
        // lights the cell of input 1 and not that of input 2.
        state.active = onDevice && channel.audioInputChannel.value_or(1) == column.inputChannel;
        state.faded = false;
        state.takesClicks = !locked;
        state.help = locked ? Help::locked : Help::assign;
    }
    return state;
}

std::optional<Channel> RouteRules::clicked(const Channel& channel,
                                           const RoutingInputMatrixColumn& column,
                                           const QString& defaultDeviceUID) {
    const CellState state = cell(channel, column, defaultDeviceUID);
    if (!state.takesClicks)
        return std::nullopt;
    const bool onDevice = usesDevice(channel, column.deviceUID, defaultDeviceUID);
    if (column.isDeviceColumn()) {
        if (onDevice)
            return withRoute(channel, std::nullopt, std::nullopt);
        return withRoute(channel, column.deviceUID, std::nullopt);
    }
    // A click on the active input clears the route; with no UID left, the channel counts as using
    // the default device.
    if (onDevice && channel.audioInputChannel.value_or(1) == column.inputChannel)
        return withRoute(channel, std::nullopt, std::nullopt);
    return withRoute(channel, column.deviceUID, column.inputChannel);
}

Channel RouteRules::withRoute(const Channel& channel, const std::optional<QString>& deviceUID,
                              std::optional<int> inputChannel) {
    Channel routed = channel;
    routed.audioDeviceUID = deviceUID;
    routed.audioInputChannel = inputChannel;
    // The colour is read from `channel`, not from `routed`, so it is the one shown before the
    // route changed.
    setCustomColor(routed, channel.displayColor());
    return routed;
}

QList<QUuid> RouteRules::toggledMembership(QList<QUuid> channelIds, const QUuid& channelId) {
    if (channelIds.contains(channelId))
        channelIds.removeAll(channelId);
    else
        channelIds.append(channelId);
    return channelIds;
}
