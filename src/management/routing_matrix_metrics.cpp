/*
 * Works out mark sizes, mark opacities and label boxes from plain numbers, with lower limits that
 * keep small cells from giving zero or negative sizes.
 */
#include "management/routing_matrix_metrics.h"

#include <algorithm>

MultiplyMarkGeometry MultiplyMarkGeometry::forCell(double width, double height) {
    // A 44 by 42 cell gives min(38, 36, 30) = 30 and a radius of 6; a 16 by 16 cell gives 10 and,
    // as 0.2 × 10 is under the limit, a radius of 3.
    const double side = std::min({std::max(width - 6, 1.0), std::max(height - 6, 1.0), 30.0});
    return {side, std::max(0.2 * side, 3.0)};
}

MultiplyMarkOpacity MultiplyMarkOpacity::of(bool faded, bool disabled) {
    if (disabled)
        return {0.22, 0.05};
    if (faded)
        return {0.38, 0.07};
    return {1, 0.14};
}

MultiplyMarkOpacity MultiplyMarkOpacity::onLight(bool faded, bool disabled) {
    const MultiplyMarkOpacity border = of(faded, disabled);
    if (disabled)
        return {0.52, border.border};
    if (faded)
        return {0.62, border.border};
    return {0.8, border.border};
}

RotatedLabelBox RotatedLabelBox::forColumn(double columnWidth, double bandHeight) {
    return {std::max(0.95 * bandHeight, 92.0), std::max(0.92 * columnWidth, 26.0)};
}
