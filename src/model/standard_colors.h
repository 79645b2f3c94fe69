#pragma once

#include "model/rgba_color.h"

// The application's standard named colours, shared by channel and keyword colours.
enum class StandardColor { blue, green, orange, purple, red, yellow, pink, teal };

RgbaColor standardColor(StandardColor color);
