#pragma once

#include <optional>

#include "model/channel.h"
#include "model/group.h"
#include "model/keyword.h"
#include "model/rgba_color.h"

// The custom colour components a record stores for a colour: each clamped to 0…1. None
// when any component is not finite; the record then shows its named colour.
struct CustomColorComponents {
    double red = 0;
    double green = 0;
    double blue = 0;

    static std::optional<CustomColorComponents> from(const RgbaColor& color);
};

// Writes `color` into the record's three custom components, or clears all three when the
// colour has no finite components.
void setCustomColor(Channel& channel, const RgbaColor& color);
void setCustomColor(Keyword& keyword, const RgbaColor& color);

// " Copy" or " 副本".
QString copySuffix(bool english);

// Copies as the cards and matrix headers append them: a fresh id, the suffix after the
// name or text, every other field kept. Channel and keyword copies carry their source's
// display colour as explicit components; a keyword copy is always marked visible when its
// source did not say.
Channel channelCopy(const Channel& source, bool english);
Group groupCopy(const Group& source, bool english);
Keyword keywordCopy(const Keyword& source, bool english);
