#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QTextLayout>

#include "model/font_descriptor.h"
#include "model/rgba_color.h"
#include "model/styled_text.h"

// Drawing helpers for core text and colours. The text is always laid out as plain text:
// nothing in it is read as markup, whoever wrote it.
QColor toQColor(const RgbaColor& color);
QFont toQFont(const FontDescriptor& font);
// The character formats of `text`, one range per run, for QTextLayout::setFormats. A run
// without a foreground colour keeps the layout's pen.
QList<QTextLayout::FormatRange> formatRanges(const StyledText& text);
// Whether `palette` is a dark one (its window colour is dark).
bool isDarkPalette(const QPalette& palette);

// The WCAG contrast ratio of two colours, from their relative luminances (1 to 21); alpha
// is ignored.
double contrastRatio(const QColor& a, const QColor& b);
// `colour` composited over the opaque `below`.
QColor composedOver(const QColor& colour, const QColor& below);
// `foreground` with its hue and saturation kept and its lightness moved away from
// `background` (darker on a light background, lighter on a dark one) just far enough for
// `minimumRatio`, or to black or white when that is not enough.
QColor readableOn(const QColor& foreground, const QColor& background, double minimumRatio);
// Redraws for QTextLayout::draw's selections: every run of `formats` with both a foreground
// and a background whose foreground falls short of 4.5:1 against its background composed
// over `surface` (the opaque colour behind the text) is drawn again in the readable colour,
// over its background made opaque, so the first drawing does not show through.
QList<QTextLayout::FormatRange> readableHighlightRuns(
    const QList<QTextLayout::FormatRange>& formats, const QColor& surface);
