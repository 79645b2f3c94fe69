#pragma once

// Sizes and opacities of the routing matrix's drawing, worked out from each cell's own
// size so cells of any frame get a fitting mark.
struct MultiplyMarkGeometry {
    double side = 0;
    double cornerRadius = 0;

    // side = min(max(w − 6, 1), max(h − 6, 1), 30); radius = max(0.2 × side, 3).
    static MultiplyMarkGeometry forCell(double width, double height);
};

struct MultiplyMarkOpacity {
    double fill = 1;    // white
    double border = 0;  // the primary colour

    static MultiplyMarkOpacity of(bool faded, bool disabled);
    // On a light palette a white square vanishes on the near-white cell, so the fill is the
    // primary colour instead, at opacities that keep every state at least 3:1 against the
    // cell and the three states apart; the border is as of().
    static MultiplyMarkOpacity onLight(bool faded, bool disabled);
};

// The box a rotated column label is laid out and cut in, before it is turned: 95 % of
// the band height but at least 92, and 92 % of the column width but at least 26.
struct RotatedLabelBox {
    double length = 0;
    double thickness = 0;

    static RotatedLabelBox forColumn(double columnWidth, double bandHeight);
};

struct RoutingMatrixSizes {
    static constexpr double kRowHeaderWidth = 220;
    static constexpr double kColumnWidth = 44;
    static constexpr double kColumnHeaderHeight = 200;
    static constexpr double kCellHeight = 42;
};
