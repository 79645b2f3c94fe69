/*
 * Makes the copies that duplicate actions add, and converts a colour into the three optional
 * components a record stores. Both setCustomColor() overloads go through one template, so channels
 * and keywords follow the same rule. The copy functions only build a value; adding it to a store
 * is left to the caller.
 */
#include "management/duplication.h"

#include <algorithm>
#include <cmath>

std::optional<CustomColorComponents> CustomColorComponents::from(const RgbaColor& color) {
    // Tested before clamping, because std::clamp would let NaN through and turn an infinity into 0
    // or 1. Finite values are then limited: 1.2 becomes 1.0 and -0.1 becomes 0.0.
    if (!std::isfinite(color.red) || !std::isfinite(color.green) || !std::isfinite(color.blue))
        return std::nullopt;
    auto unit = [](double value) { return std::clamp(value, 0.0, 1.0); };
    return CustomColorComponents{unit(color.red), unit(color.green), unit(color.blue)};
}

namespace {
template <typename Record>
void writeComponents(Record& record, const RgbaColor& color) {
    // The three fields are set together or cleared together, so a record never keeps one component
    // of an earlier colour.
    const std::optional<CustomColorComponents> components = CustomColorComponents::from(color);
    record.customColorRed = components ? std::optional(components->red) : std::nullopt;
    record.customColorGreen = components ? std::optional(components->green) : std::nullopt;
    record.customColorBlue = components ? std::optional(components->blue) : std::nullopt;
}
}  // namespace

void setCustomColor(Channel& channel, const RgbaColor& color) {
    writeComponents(channel, color);
}

void setCustomColor(Keyword& keyword, const RgbaColor& color) {
    writeComponents(keyword, color);
}

QString copySuffix(bool english) {
    return english ? QStringLiteral(" Copy") : QStringLiteral(" 副本");
}

Channel channelCopy(const Channel& source, bool english) {
    Channel copy = source;
    copy.id = QUuid::createUuid();
    copy.name = source.name + copySuffix(english);
    // displayColor() is taken from the source and written out, replacing the components that came
    // with the plain copy.
    setCustomColor(copy, source.displayColor());
    return copy;
}

Group groupCopy(const Group& source, bool english) {
    Group copy = source;
    copy.id = QUuid::createUuid();
    copy.name = source.name + copySuffix(english);
    return copy;
}

Keyword keywordCopy(const Keyword& source, bool english) {
    Keyword copy = source;
    copy.id = QUuid::createUuid();
    copy.text = source.text + copySuffix(english);
    setCustomColor(copy, source.displayColor());
    // Only a missing value becomes true; a source marked hidden gives a hidden copy.
    copy.keywordVisible = source.keywordVisible.value_or(true);
    return copy;
}
