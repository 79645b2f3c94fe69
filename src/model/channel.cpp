/*
 * Converts a channel to and from JSON and works out how it is shown: its name, colour and font.
 * Colours travel as text, and reading goes through the same function that writes them. The two
 * JSON methods must agree on each key and type, since a record is accepted or rejected as a whole.
 * Display methods fall back step by step, from custom components to the named colour and from the
 * channel's own font to the defaults.
 */
#include "model/channel.h"

#include <cmath>

#include "model/json_fields.h"
#include "model/standard_colors.h"
#include "platform/uuid_text.h"

namespace {
// Lists the colours in the order of the enum. channelColorFromRawValue() searches only this list,
// so a new colour left out here could be written but not read back.
const QList<ChannelColor> kAllColors{
    ChannelColor::blue, ChannelColor::green,  ChannelColor::orange, ChannelColor::purple,
    ChannelColor::red,  ChannelColor::yellow, ChannelColor::pink,   ChannelColor::teal};
}  // namespace

QString channelColorRawValue(ChannelColor color) {
    switch (color) {
        case ChannelColor::blue:
            return QStringLiteral("blue");
        case ChannelColor::green:
            return QStringLiteral("green");
        case ChannelColor::orange:
            return QStringLiteral("orange");
        case ChannelColor::purple:
            return QStringLiteral("purple");
        case ChannelColor::red:
            return QStringLiteral("red");
        case ChannelColor::yellow:
            return QStringLiteral("yellow");
        case ChannelColor::pink:
            return QStringLiteral("pink");
        case ChannelColor::teal:
            return QStringLiteral("teal");
    }
    // Reached only for a value outside the enum; the empty text matches no colour when read back.
    return {};
}

// Case matters: "teal" is found, "Teal" is not, and fromJson() then rejects the whole channel.
std::optional<ChannelColor> channelColorFromRawValue(QStringView raw) {
    for (ChannelColor color : kAllColors)
        if (raw == channelColorRawValue(color))
            return color;
    return std::nullopt;
}

QList<ChannelColor> allChannelColors() {
    return kAllColors;
}

QString Channel::displayName() const {
    // An abbreviation can be present but empty; without the second test the name would end in "
    // []".
    if (abbreviation && !abbreviation->isEmpty())
        return name + QStringLiteral(" [") + *abbreviation + QLatin1Char(']');
    return name;
}

RgbaColor Channel::displayColor() const {
    // All three components must be present: red and green without blue give the named colour, not
    // a mix. The values are passed on as they are, so a NaN gets through here, unlike in
    // finiteDisplayColor().
    if (customColorRed && customColorGreen && customColorBlue)
        return RgbaColor{*customColorRed, *customColorGreen, *customColorBlue, 1};
    return namedColor();
}

RgbaColor Channel::finiteDisplayColor() const {
    // True only for a component that is present and neither NaN nor infinite. One bad component is
    // enough to drop the custom colour as a whole.
    const auto finite = [](const std::optional<double>& c) { return c && std::isfinite(*c); };
    if (finite(customColorRed) && finite(customColorGreen) && finite(customColorBlue))
        return RgbaColor{*customColorRed, *customColorGreen, *customColorBlue, 1};
    return namedColor();
}

RgbaColor Channel::namedColor() const {
    switch (color) {
        case ChannelColor::blue:
            return standardColor(StandardColor::blue);
        case ChannelColor::green:
            return standardColor(StandardColor::green);
        case ChannelColor::orange:
            return standardColor(StandardColor::orange);
        case ChannelColor::purple:
            return standardColor(StandardColor::purple);
        case ChannelColor::red:
            return standardColor(StandardColor::red);
        case ChannelColor::yellow:
            return standardColor(StandardColor::yellow);
        case ChannelColor::pink:
            return standardColor(StandardColor::pink);
        case ChannelColor::teal:
            return standardColor(StandardColor::teal);
    }
    // For a value outside the enum; blue is also the default of the color field.
    return standardColor(StandardColor::blue);
}

FontDescriptor Channel::displayFont(double defaultSize) const {
    FontDescriptor font;
    font.pointSize = fontSize.value_or(defaultSize);
    // An empty font name counts as none and leaves the descriptor's default family in place.
    if (fontName && !fontName->isEmpty())
        font.family = *fontName;
    return font;
}

std::optional<QJsonObject> Channel::toJson() const {
    QJsonObject o;
    // One flag for all the numbers: a single NaN or infinity in any of them makes the whole call
    // return nullopt at the end, even though the object has been filled by then.
    bool finite = true;
    auto putString = [&](const char* key, const std::optional<QString>& v) {
        if (v)
            o.insert(QLatin1String(key), *v);
    };
    // An absent number leaves the flag alone and writes no key, so it reads back as absent rather
    // than as 0.
    auto putNumber = [&](const char* key, const std::optional<double>& v) {
        if (!v)
            return;
        finite = finite && std::isfinite(*v);
        o.insert(QLatin1String(key), *v);
    };
    auto putBool = [&](const char* key, const std::optional<bool>& v) {
        if (v)
            o.insert(QLatin1String(key), *v);
    };
    o.insert(QStringLiteral("id"), uuidString(id));
    o.insert(QStringLiteral("name"), name);
    putString("icon", icon);
    putString("abbreviation", abbreviation);
    if (audioInputChannel)
        o.insert(QStringLiteral("audioInputChannel"), *audioInputChannel);
    putString("audioDeviceUID", audioDeviceUID);
    o.insert(QStringLiteral("color"), channelColorRawValue(color));
    putNumber("customColorRed", customColorRed);
    putNumber("customColorGreen", customColorGreen);
    putNumber("customColorBlue", customColorBlue);
    putNumber("noiseGateThreshold", noiseGateThreshold);
    putBool("intercomOptimizationEnabled", intercomOptimizationEnabled);
    putString("fontName", fontName);
    putNumber("fontSize", fontSize);
    putString("recognitionLocale", recognitionLocale);
    putString("translationLocale", translationLocale);
    putBool("wendrelEnabled", wendrelEnabled);
    // Checked once after the last putNumber(); a number added below this test would escape it.
    if (!finite)
        return std::nullopt;
    return o;
}

Channel Channel::blank() {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.color = ChannelColor::blue;
    // Set to false rather than left absent, so toJson() writes the key for a new channel.
    channel.wendrelEnabled = false;
    return channel;
}

// Returns a complete channel or nothing, never a partly filled one. Keys not named here are
// ignored and are not kept in the result.
std::optional<Channel> Channel::fromJson(const QJsonValue& value) {
    using namespace JSONFields;
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Channel c;
    const auto id = uuid(o, QStringLiteral("id"));
    const auto name = string(o, QStringLiteral("name"));
    const auto colorText = string(o, QStringLiteral("color"));
    // The three required fields are tested before their values are used; a missing one fails just
    // like one of the wrong type.
    if (!id.ok() || !name.ok() || !colorText.ok())
        return std::nullopt;
    // An unknown colour name fails the record instead of falling back to blue.
    const std::optional<ChannelColor> color = channelColorFromRawValue(colorText.value);
    if (!color)
        return std::nullopt;
    c.id = id.value;
    c.name = name.value;
    c.color = *color;
    // The chain stops at the first field that fails. The fields filled by then do no harm, because
    // c is dropped when fine is false.
    const bool fine =
        optionalInto(string(o, QStringLiteral("icon")), c.icon) &&
        optionalInto(string(o, QStringLiteral("abbreviation")), c.abbreviation) &&
        optionalInto(integer(o, QStringLiteral("audioInputChannel")), c.audioInputChannel) &&
        optionalInto(string(o, QStringLiteral("audioDeviceUID")), c.audioDeviceUID) &&
        optionalInto(number(o, QStringLiteral("customColorRed")), c.customColorRed) &&
        optionalInto(number(o, QStringLiteral("customColorGreen")), c.customColorGreen) &&
        optionalInto(number(o, QStringLiteral("customColorBlue")), c.customColorBlue) &&
        optionalInto(number(o, QStringLiteral("noiseGateThreshold")), c.noiseGateThreshold) &&
        optionalInto(boolean(o, QStringLiteral("intercomOptimizationEnabled")),
                     c.intercomOptimizationEnabled) &&
        optionalInto(string(o, QStringLiteral("fontName")), c.fontName) &&
        optionalInto(number(o, QStringLiteral("fontSize")), c.fontSize) &&
        optionalInto(string(o, QStringLiteral("recognitionLocale")), c.recognitionLocale) &&
        optionalInto(string(o, QStringLiteral("translationLocale")), c.translationLocale) &&
        optionalInto(boolean(o, QStringLiteral("wendrelEnabled")), c.wendrelEnabled);
    if (!fine)
        return std::nullopt;
    return c;
}
