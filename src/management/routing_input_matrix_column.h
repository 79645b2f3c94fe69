#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>

#include "recognition/audio_device.h"

// One column of the routing grid: a closed device, the device column of an opened device,
// or one input channel (from 1) of an opened device. Columns are told apart by id():
// "c-<UID>", "s-<UID>" and "h-<UID>-<n>".
struct RoutingInputMatrixColumn {
    enum class Kind { deviceCollapsed, deviceSheet, hardware };

    Kind kind = Kind::deviceCollapsed;
    QString deviceUID;
    int inputChannel = 0;  // hardware columns only

    static RoutingInputMatrixColumn deviceCollapsed(const QString& uid);
    static RoutingInputMatrixColumn deviceSheet(const QString& uid);
    static RoutingInputMatrixColumn hardware(const QString& uid, int inputChannel);

    QString id() const;
    // A column that stands for a whole device (closed or opened).
    bool isDeviceColumn() const { return kind != Kind::hardware; }

    friend bool operator==(const RoutingInputMatrixColumn&,
                           const RoutingInputMatrixColumn&) = default;
};

// The routing grid's columns for `devices` in their order: one column per closed device;
// for an opened one its device column and one column per input channel, at least one.
// `channelCount` is asked once per opened device.
QList<RoutingInputMatrixColumn> routingInputColumns(
    const QList<AudioDevice>& devices, const QSet<QString>& expandedDeviceUIDs,
    const std::function<int(const QString& uid)>& channelCount);
