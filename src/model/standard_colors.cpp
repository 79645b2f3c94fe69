#include "model/standard_colors.h"

RgbaColor standardColor(StandardColor color) {
    auto rgb = [](int r, int g, int b) { return RgbaColor{r / 255.0, g / 255.0, b / 255.0, 1}; };
    switch (color) {
        case StandardColor::blue:
            return rgb(0, 122, 255);
        case StandardColor::green:
            return rgb(52, 199, 89);
        case StandardColor::orange:
            return rgb(255, 149, 0);
        case StandardColor::purple:
            return rgb(175, 82, 222);
        case StandardColor::red:
            return rgb(255, 59, 48);
        case StandardColor::yellow:
            return rgb(255, 204, 0);
        case StandardColor::pink:
            return rgb(255, 45, 85);
        case StandardColor::teal:
            return rgb(48, 176, 199);
    }
    return rgb(0, 0, 0);
}
