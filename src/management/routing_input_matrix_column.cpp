/*
 * Builds the ordered column list of the routing grid and gives each column a textual id.
 * routingInputColumns() walks the devices once and makes its columns with the three factories,
 * which set the input number to 0 for whole-device columns.
 */
#include "management/routing_input_matrix_column.h"

#include <algorithm>

RoutingInputMatrixColumn RoutingInputMatrixColumn::deviceCollapsed(const QString& uid) {
    return {Kind::deviceCollapsed, uid, 0};
}

RoutingInputMatrixColumn RoutingInputMatrixColumn::deviceSheet(const QString& uid) {
    return {Kind::deviceSheet, uid, 0};
}

RoutingInputMatrixColumn RoutingInputMatrixColumn::hardware(const QString& uid, int inputChannel) {
    return {Kind::hardware, uid, inputChannel};
}

QString RoutingInputMatrixColumn::id() const {
    switch (kind) {
        case Kind::deviceCollapsed:
            return QStringLiteral("c-") + deviceUID;
        case Kind::deviceSheet:
            return QStringLiteral("s-") + deviceUID;
        case Kind::hardware:
            return QStringLiteral("h-%1-%2").arg(deviceUID).arg(inputChannel);
    }
    return {};
}

QList<RoutingInputMatrixColumn> routingInputColumns(
    const QList<AudioDevice>& devices, const QSet<QString>& expandedDeviceUIDs,
    const std::function<int(const QString& uid)>& channelCount) {
    QList<RoutingInputMatrixColumn> columns;
    for (const AudioDevice& device : devices) {
        if (!expandedDeviceUIDs.contains(device.id)) {
            columns.append(RoutingInputMatrixColumn::deviceCollapsed(device.id));
            continue;
        }
        columns.append(RoutingInputMatrixColumn::deviceSheet(device.id));
        // A count of 0 or less still yields input 1, so an opened device has at least one input
        // column. With A closed and B opened with two inputs, the result is c-A, s-B, h-B-1,
        // h-B-2.
        const int inputs = std::max(channelCount(device.id), 1);
        for (int k = 1; k <= inputs; ++k)
            columns.append(RoutingInputMatrixColumn::hardware(device.id, k));
    }
    return columns;
}
