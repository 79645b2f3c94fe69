#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "transcript/ui/symbol_source.h"

class SidebarModel;
struct SidebarRow;

// Draws the rows of a SidebarModel: the icon circle with its ring, pulse and unread dot,
// the name, the source line, the level meter, the badge and the network mark. Every size
// comes from the model's font size; names are drawn as plain text.
//
// Thread rules: main thread.
class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    SidebarRowDelegate(const SidebarModel& model, SymbolSource symbols, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    void paintIcon(QPainter* painter, const QRectF& circle, const SidebarRow& row,
                   const QColor& colour, double glyphSize, qreal ratio) const;
    // A tinted symbol at a pixel size, kept: rows repaint often (meters, pulse) and
    // tinting an icon is far dearer than drawing a pixmap.
    QPixmap symbolPixmap(const QString& name, const QColor& colour, int size, qreal ratio) const;

    const SidebarModel& m_model;
    SymbolSource m_symbols;
    mutable QHash<QString, QPixmap> m_pixmaps;
};
