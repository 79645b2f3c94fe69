#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QPalette;

// The routing matrix's building blocks: the thin inner grid stroke every cell and header
// carries, the mark of an active cell and the rotated column label.
//
// Thread rules: main thread (Qt Gui).
namespace RoutingMatrixPainting {

// A 0.5-px antialiased outline just inside `rect`, in the secondary colour at 0.32; two
// neighbouring cells together show a 1-px line.
void innerGridStroke(QPainter& painter, const QRectF& rect, const QPalette& palette);

// The rounded square of an active cell, centred in `cell`.
void multiplyMark(QPainter& painter, const QRectF& cell, bool faded, bool disabled,
                  const QPalette& palette);

// How a label fits its box: the font after shrinking and the text after cutting.
struct FittedLabel {
    QFont font;
    QString text;
};
// One line in `boxLength`: a label that is too long first shrinks down to `minimumScale`
// of its size (never when `preferTailTruncation`), then is cut at the end with an ellipsis.
FittedLabel fitLabel(const QString& text, const QFont& font, double boxLength, double minimumScale,
                     bool preferTailTruncation);

// The label turned by `rotationDegrees` (clockwise) about the centre of `outer` (the
// column width by the band height). The label does not clip itself.
void rotatedColumnLabel(QPainter& painter, const QRectF& outer, const QString& text,
                        const QFont& font, double rotationDegrees, double minimumScale,
                        bool preferTailTruncation, const QColor& color);

}  // namespace RoutingMatrixPainting
