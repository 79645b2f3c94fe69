/*
 * Turns the core model's colours, fonts and styled runs into the Qt types that QTextLayout draws
 * with. formatRanges() walks the runs and goes through toQFont() and toQColor() for the attributes
 * a run sets. isDarkPalette() stands apart from this path and only reads a palette.
 */
#include "transcript/ui/styled_text_layout.h"

#include <algorithm>

#include "transcript/ui/point_font.h"

QColor toQColor(const RgbaColor& color) {
    // Each component is limited to 0 to 1 before the conversion: 1.2 becomes 1.0 and -0.1 becomes
    // 0.0.
    return QColor::fromRgbF(static_cast<float>(std::clamp(color.red, 0.0, 1.0)),
                            static_cast<float>(std::clamp(color.green, 0.0, 1.0)),
                            static_cast<float>(std::clamp(color.blue, 0.0, 1.0)),
                            static_cast<float>(std::clamp(color.alpha, 0.0, 1.0)));
}

QFont toQFont(const FontDescriptor& descriptor) {
    // Any weight other than semibold and bold is drawn as normal.
    QFont::Weight weight = QFont::Normal;
    if (descriptor.weight == FontDescriptor::Weight::semibold) {
        weight = QFont::DemiBold;
    } else if (descriptor.weight == FontDescriptor::Weight::bold) {
        weight = QFont::Bold;
    }
    QFont font = pointFont(descriptor.pointSize, weight);
    if (!descriptor.isSystemFont()) {
        // An unknown family falls back to the application font through Qt's matching.
        font.setFamilies({descriptor.family, font.family()});
    }
    return font;
}

QList<QTextLayout::FormatRange> formatRanges(const StyledText& text) {
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(text.runs().size());
    for (const StyledText::Run& run : text.runs()) {
        QTextLayout::FormatRange range;
        // QTextLayout counts in UTF-16 units and the run's numbers are taken over unconverted, so
        // runs must count the same way.
        range.start = static_cast<int>(run.start);
        range.length = static_cast<int>(run.length);
        if (run.attributes.font) {
            range.format.setFont(toQFont(*run.attributes.font));
        }
        if (run.attributes.foreground) {
            range.format.setForeground(toQColor(*run.attributes.foreground));
        }
        if (run.attributes.background) {
            range.format.setBackground(toQColor(*run.attributes.background));
        }
        ranges.append(range);
    }
    return ranges;
}

bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}
