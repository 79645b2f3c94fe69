#pragma once

#include <QStyledItemDelegate>

// Draws a routing matrix cell from the model's roles: the faint cell tint (fainter for a
// channel fed by a LAN source), the mark of an active cell (faded or disabled as the model
// says) and the grid stroke.
//
// Thread rules: main thread only.
class RoutingMatrixCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
