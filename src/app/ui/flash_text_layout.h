#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The lines of a flash's large text as its layer draws them: wrapped at word boundaries
// (anywhere inside a word too long for a line) to `width` pixels, line breaks in the text
// kept, and at most kMaxLines of them. When more text follows the last line, that line is
// cut at its tail and ends in an ellipsis, so a long text never simply disappears below
// the third line.
//
// Thread rules: any thread (Qt Gui text layout only).
namespace FlashTextLayout {

constexpr int kMaxLines = 3;
inline const QString kEllipsis = QStringLiteral("…");

QStringList lines(const QString& text, const QFont& font, int width);

}  // namespace FlashTextLayout
