/*
 * Paints a matrix cell from back to front, as opaque base, translucent tint, active mark, grid
 * stroke and focus frame, taking its input from the style option and the model's roles and keeping
 * no state of its own.
 */
#include "management/ui/routing_matrix_cell_delegate.h"

#include <QPainter>

#include "management/routing_matrix_metrics.h"
#include "management/routing_matrix_model.h"
#include "management/ui/routing_matrix_painting.h"

void RoutingMatrixCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const QRectF cell = option.rect;
    const QPalette& palette = option.palette;
    painter->save();
    QColor tint = palette.color(QPalette::WindowText);
    tint.setAlphaF(index.data(RoutingMatrixModel::LockedRole).toBool() ? 0.02f : 0.035f);
    painter->fillRect(cell, palette.color(QPalette::Base));
    painter->fillRect(cell, tint);
    if (index.data(RoutingMatrixModel::ActiveRole).toBool()) {
        RoutingMatrixPainting::multiplyMark(
            *painter, cell, index.data(RoutingMatrixModel::FadedRole).toBool(),
            index.data(RoutingMatrixModel::DisabledRole).toBool(), palette);
    }
    RoutingMatrixPainting::innerGridStroke(*painter, cell, palette);
    if (option.state & QStyle::State_HasFocus) {
        QColor focus = palette.color(QPalette::Highlight);
        painter->setPen(QPen(focus, 1.5));
        // The 1.5-px pen reaches 0.75 px to either side of its path, so the 1-px inset keeps the
        // frame inside the cell.
        painter->drawRect(cell.adjusted(1, 1, -1, -1));
    }
    painter->restore();
}

QSize RoutingMatrixCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The header views use the same two constants for their sections, which keeps cells and
    // headers aligned.
    return QSize(int(RoutingMatrixSizes::kColumnWidth), int(RoutingMatrixSizes::kCellHeight));
}
