/*
 * Converts keywords to and from JSON and works out the colour each is shown in. A colour is stored
 * by name, and the same name table serves writing and reading, so the two cannot drift apart. Both
 * directions are all or nothing: a number that JSON cannot hold stops the writing, and one wrong
 * field stops the reading, with no partial result in either case.
 */
#include "model/keyword.h"

#include <cmath>

#include "model/json_fields.h"
#include "model/standard_colors.h"
#include "platform/uuid_text.h"

namespace {
// keywordColorFromRawValue() searches this list, so a colour left out of it could be written but
// not read back, and its keyword would fail to load.
const QList<KeywordColor> kAllColors{
    KeywordColor::yellow, KeywordColor::orange, KeywordColor::red, KeywordColor::green,
    KeywordColor::blue,   KeywordColor::purple, KeywordColor::pink};

// The switch has no default label, which lets a compiler warn when a new colour lacks a case. The
// return after it is reached only by a value outside the enumerators.
StandardColor toStandard(KeywordColor color) {
    switch (color) {
        case KeywordColor::yellow:
            return StandardColor::yellow;
        case KeywordColor::orange:
            return StandardColor::orange;
        case KeywordColor::red:
            return StandardColor::red;
        case KeywordColor::green:
            return StandardColor::green;
        case KeywordColor::blue:
            return StandardColor::blue;
        case KeywordColor::purple:
            return StandardColor::purple;
        case KeywordColor::pink:
            return StandardColor::pink;
    }
    return StandardColor::yellow;
}
}  // namespace

// These names are the stored form: changing one makes records already saved with it unreadable. A
// value outside the enumerators gives a null string.
QString keywordColorRawValue(KeywordColor color) {
    switch (color) {
        case KeywordColor::yellow:
            return QStringLiteral("yellow");
        case KeywordColor::orange:
            return QStringLiteral("orange");
        case KeywordColor::red:
            return QStringLiteral("red");
        case KeywordColor::green:
            return QStringLiteral("green");
        case KeywordColor::blue:
            return QStringLiteral("blue");
        case KeywordColor::purple:
            return QStringLiteral("purple");
        case KeywordColor::pink:
            return QStringLiteral("pink");
    }
    return {};
}

// Compares with each colour's stored name, case included: "red" is found, "Red" gives nullopt.
std::optional<KeywordColor> keywordColorFromRawValue(QStringView raw) {
    for (KeywordColor color : kAllColors)
        if (raw == keywordColorRawValue(color))
            return color;
    return std::nullopt;
}

QList<KeywordColor> allKeywordColors() {
    return kAllColors;
}

RgbaColor Keyword::displayColor() const {
    // The custom colour counts only when all three components are set; with red and green but no
    // blue, the named colour is used. Alpha is fixed at 1, fully opaque.
    if (customColorRed && customColorGreen && customColorBlue)
        return RgbaColor{*customColorRed, *customColorGreen, *customColorBlue, 1};
    return standardColor(toStandard(color));
}

std::optional<QJsonObject> Keyword::toJson() const {
    QJsonObject o;
    // Cleared by the first NaN or infinity, which JSON has no way to write. It is tested once at
    // the end, where the half-built object is dropped.
    bool finite = true;
    // An unset component leaves its key out, and fromJson() reads that back as unset.
    auto putNumber = [&](const char* key, const std::optional<double>& v) {
        if (!v)
            return;
        finite = finite && std::isfinite(*v);
        o.insert(QLatin1String(key), *v);
    };
    o.insert(QStringLiteral("id"), uuidString(id));
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("color"), keywordColorRawValue(color));
    putNumber("customColorRed", customColorRed);
    putNumber("customColorGreen", customColorGreen);
    putNumber("customColorBlue", customColorBlue);
    o.insert(QStringLiteral("colorHighlightEnabled"), colorHighlightEnabled);
    // Tests whether a value is present, not whether it is true: an explicit false is written, and
    // so stays distinct from unset.
    if (keywordVisible)
        o.insert(QStringLiteral("keywordVisible"), *keywordVisible);
    if (replacement)
        o.insert(QStringLiteral("replacement"), *replacement);
    o.insert(QStringLiteral("triggerAlert"), triggerAlert);
    o.insert(QStringLiteral("triggerMIDI"), triggerMIDI);
    if (midiChannel)
        o.insert(QStringLiteral("midiChannel"), *midiChannel);
    if (midiNote)
        o.insert(QStringLiteral("midiNote"), *midiNote);
    if (!finite)
        return std::nullopt;
    return o;
}

std::optional<Keyword> Keyword::fromJson(const QJsonValue& value) {
    using namespace JSONFields;
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = uuid(o, QStringLiteral("id"));
    const auto text = string(o, QStringLiteral("text"));
    const auto colorText = string(o, QStringLiteral("color"));
    const auto highlight = boolean(o, QStringLiteral("colorHighlightEnabled"));
    const auto alert = boolean(o, QStringLiteral("triggerAlert"));
    const auto midi = boolean(o, QStringLiteral("triggerMIDI"));
    // These six are required, so missing and wrong are treated alike. The optional fields below
    // tell the two apart.
    if (!id.ok() || !text.ok() || !colorText.ok() || !highlight.ok() || !alert.ok() || !midi.ok())
        return std::nullopt;
    // An unknown colour name rejects the keyword; no default colour is put in its place.
    const std::optional<KeywordColor> color = keywordColorFromRawValue(colorText.value);
    if (!color)
        return std::nullopt;
    Keyword k;
    k.id = id.value;
    k.text = text.value;
    k.color = *color;
    k.colorHighlightEnabled = highlight.value;
    k.triggerAlert = alert.value;
    k.triggerMIDI = midi.value;
    // optionalInto() accepts a missing field and leaves it unset, but fails on a wrong one, and
    // the chain stops there. Without "midiNote" the keyword loads with no note; with 60.5 it is
    // rejected. This is stricter than Group::fromJson(), which reads a malformed optional field as
    // absent.
    const bool fine =
        optionalInto(number(o, QStringLiteral("customColorRed")), k.customColorRed) &&
        optionalInto(number(o, QStringLiteral("customColorGreen")), k.customColorGreen) &&
        optionalInto(number(o, QStringLiteral("customColorBlue")), k.customColorBlue) &&
        optionalInto(boolean(o, QStringLiteral("keywordVisible")), k.keywordVisible) &&
        optionalInto(string(o, QStringLiteral("replacement")), k.replacement) &&
        optionalInto(integer(o, QStringLiteral("midiChannel")), k.midiChannel) &&
        optionalInto(integer(o, QStringLiteral("midiNote")), k.midiNote);
    if (!fine)
        return std::nullopt;
    return k;
}
