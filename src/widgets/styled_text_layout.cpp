/*
 * Turns the model's fonts, colours and styled runs into Qt types for a QTextLayout and finds
 * readable colours for highlighted text. The colour half builds on itself: luminance() feeds
 * contrastRatio(), which readableOn() uses to test each lightness it tries, and
 * readableHighlightRuns() applies that to runs with both colours set. Translucent colours are
 * flattened with composedOver() before they are measured, because the ratio ignores alpha. The
 * functions keep no state.
 */
#include "widgets/styled_text_layout.h"

#include <algorithm>
#include <cmath>

#include "widgets/point_font.h"

QColor toQColor(const RgbaColor& color) {
    // A component outside 0 to 1 is brought to the nearest end, so 1.2 is drawn as 1.0.
    return QColor::fromRgbF(static_cast<float>(std::clamp(color.red, 0.0, 1.0)),
                            static_cast<float>(std::clamp(color.green, 0.0, 1.0)),
                            static_cast<float>(std::clamp(color.blue, 0.0, 1.0)),
                            static_cast<float>(std::clamp(color.alpha, 0.0, 1.0)));
}

QFont toQFont(const FontDescriptor& descriptor) {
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
        range.start = static_cast<int>(run.start);
        range.length = static_cast<int>(run.length);
        // An attribute the run does not have is left unset in the format, so the layout's own font
        // or pen stays in force there.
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

namespace {

double linear(float channel) {
    const double c = channel;
    // Undoes the sRGB transfer curve: a straight line near black, a power curve above it. A
    // channel of 0.5 becomes about 0.214.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

constexpr double kHighlightRatio = 4.5;

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05
    // keeps the divisor above zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composedOver(const QColor& colour, const QColor& below) {
    const QColor top = colour.toRgb();
    const QColor bottom = below.toRgb();
    const float a = top.alphaF();
    // The result is opaque, and the alpha of the lower colour is not looked at. Black at alpha 0.5
    // over white gives a grey of 0.5.
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

QColor readableOn(const QColor& foreground, const QColor& background, double minimumRatio) {
    const QColor opaque = composedOver(foreground, background);
    if (contrastRatio(opaque, background) >= minimumRatio)
        return opaque;
    // Away from the background: towards black on a light one, towards white on a dark one
    // (a luminance of 0.18 has equal contrast with both).
    const bool darken = luminance(background) > 0.18;
    const QColor hsl = opaque.toHsl();
    // A grey has no hue and reports -1, which fromHslF() accepts, so greys go through the same
    // loop.
    const float hue = hsl.hslHueF();
    const float saturation = hsl.hslSaturationF();
    float lightness = hsl.lightnessF();
    QColor candidate = opaque;
    // A hundred steps of 0.01 span the whole lightness range. Grey 0.5 on white has about 3.98:1;
    // for a minimum of 4.5 the loop goes down four steps to 0.46, which gives about 4.59:1.
    for (int step = 0; step < 100; ++step) {
        lightness = std::clamp(lightness + (darken ? -0.01f : 0.01f), 0.0f, 1.0f);
        candidate = QColor::fromHslF(hue, saturation, lightness).toRgb();
        if (contrastRatio(candidate, background) >= minimumRatio || lightness <= 0.0f ||
            lightness >= 1.0f)
            break;
    }
    return candidate;
}

QList<QTextLayout::FormatRange> readableHighlightRuns(
    const QList<QTextLayout::FormatRange>& formats, const QColor& surface) {
    QList<QTextLayout::FormatRange> redraws;
    for (const QTextLayout::FormatRange& range : formats) {
        const QTextCharFormat& format = range.format;
        // An unset brush has the style NoBrush, so this also skips runs that lack one of the two
        // colours.
        if (format.foreground().style() != Qt::SolidPattern ||
            format.background().style() != Qt::SolidPattern)
            continue;
        // The order matters: the highlight is flattened onto the surface first, then the text onto
        // that result, as they lie on screen.
        const QColor behind = composedOver(format.background().color(), surface);
        const QColor text = composedOver(format.foreground().color(), behind);
        if (contrastRatio(text, behind) >= kHighlightRatio)
            continue;
        QTextLayout::FormatRange redraw;
        redraw.start = range.start;
        redraw.length = range.length;
        redraw.format.setBackground(behind);
        redraw.format.setForeground(readableOn(text, behind, kHighlightRatio));
        redraws.append(redraw);
    }
    return redraws;
}
