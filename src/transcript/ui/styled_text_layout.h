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
