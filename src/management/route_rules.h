#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

#include "management/routing_input_matrix_column.h"
#include "model/channel.h"

// What the routing grid's cells decide about one channel: which cell shows its route,
// which cells take clicks, and the route a click stores.
//
// An unrouted channel (no device UID) counts as routed to the default input device, named
// by the caller (`defaultDeviceUID`, empty when no device is listed). A UID that is set,
// even an empty one, is compared exactly.
class RouteRules {
public:
    // Channels fed by a LAN source: their route cannot be changed in the grid.
    static inline const QString kLanSourcePrefix = QStringLiteral("lan-source:");

    enum class Help { locked, boundDevice, assign };

    struct CellState {
        bool active = false;
        bool faded = false;
        bool disabled = false;
        bool takesClicks = false;
        Help help = Help::assign;
        friend bool operator==(const CellState&, const CellState&) = default;
    };

    static bool isLocked(const Channel& channel);
    static bool usesDevice(const Channel& channel, const QString& uid,
                           const QString& defaultDeviceUID);
    static CellState cell(const Channel& channel, const RoutingInputMatrixColumn& column,
                          const QString& defaultDeviceUID);
    // The channel as a click on the cell stores it; none when the cell ignores clicks.
    static std::optional<Channel> clicked(const Channel& channel,
                                          const RoutingInputMatrixColumn& column,
                                          const QString& defaultDeviceUID);
    // `channel` with the new route and its display colour kept as explicit components.
    static Channel withRoute(const Channel& channel, const std::optional<QString>& deviceUID,
                             std::optional<int> inputChannel);

    // A membership click: removes every occurrence of `channelId`, or appends it.
    static QList<QUuid> toggledMembership(QList<QUuid> channelIds, const QUuid& channelId);
};
