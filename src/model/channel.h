#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

#include "model/font_descriptor.h"
#include "model/rgba_color.h"

// The named channel colours, stored as their raw values ("blue", …, "teal").
enum class ChannelColor { blue, green, orange, purple, red, yellow, pink, teal };

QString channelColorRawValue(ChannelColor color);
std::optional<ChannelColor> channelColorFromRawValue(QStringView raw);  // exact match
QList<ChannelColor> allChannelColors();                                 // declaration order

// One logical speech source the operator defines. A plain value with identity by `id`;
// optional fields are absent until an editor or importer sets them.
struct Channel {
    QUuid id;
    QString name;
    std::optional<QString> icon;
    std::optional<QString> abbreviation;
    std::optional<int> audioInputChannel;  // 1-based
    std::optional<QString> audioDeviceUID;
    ChannelColor color = ChannelColor::blue;
    std::optional<double> customColorRed;
    std::optional<double> customColorGreen;
    std::optional<double> customColorBlue;
    std::optional<double> noiseGateThreshold;
    std::optional<bool> intercomOptimizationEnabled;
    std::optional<QString> fontName;
    std::optional<double> fontSize;
    std::optional<QString> recognitionLocale;
    std::optional<QString> translationLocale;
    std::optional<bool> wendrelEnabled;

    // "Stage Left [SL]" when the abbreviation is present and not empty, else the name.
    QString displayName() const;
    // The custom colour when all three components are present, else the named colour.
    RgbaColor displayColor() const;
    // The colour as sent to peers: the custom colour only when all three components are
    // present and finite (JSON carries no other number), else the named colour.
    RgbaColor finiteDisplayColor() const;
    // The named colour alone, whatever the custom components hold.
    RgbaColor namedColor() const;
    // The channel's font at its own size, else `defaultSize`; the system font without a name.
    FontDescriptor displayFont(double defaultSize) const;

    // Optional fields are written only when present; never fails for finite numbers
    // (a non-finite number cannot be written: nullopt).
    std::optional<QJsonObject> toJson() const;
    // Requires "id", "name" and "color"; any present key of the wrong type fails.
    static std::optional<Channel> fromJson(const QJsonValue& value);
    // What "Add Channel" starts the editor from: a new id, blue, the plug-in link off.
    static Channel blank();

    friend bool operator==(const Channel&, const Channel&) = default;
};
Q_DECLARE_METATYPE(Channel)
