#pragma once

#include <QHash>
#include <QPixmap>
#include <QStaticText>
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

    // Where a row's meter and its icon (with the grown ring and the dot) lie in its item
    // rectangle: the view repaints just these when only the levels or the pulse change.
    QRect meterRect(const QRect& itemRect, int row) const;
    QRect iconRect(const QRect& itemRect, int row) const;

private:
    struct Geometry {
        QRectF content;
        QRectF circle;
        double textLeft = 0;
        double nameTop = 0;
        double sourceTop = 0;
        double meterTop = 0;
    };
    Geometry geometry(const QRectF& itemRect, const SidebarRow& row) const;
    // A line of text laid out once for its font and width: shaping text costs more than
    // drawing it, and rows repaint often.
    const QStaticText& line(const QString& text, const QFont& font, double width) const;
    void paintIcon(QPainter* painter, const QRectF& circle, const SidebarRow& row,
                   const QColor& colour, double glyphSize, qreal ratio) const;
    // A tinted symbol at a pixel size, kept: rows repaint often (meters, pulse) and
    // tinting an icon is far dearer than drawing a pixmap.
    QPixmap symbolPixmap(const QString& name, const QColor& colour, int size, qreal ratio) const;

    const SidebarModel& m_model;
    SymbolSource m_symbols;
    mutable QHash<QString, QPixmap> m_pixmaps;
    mutable QHash<QString, QStaticText> m_lines;
};
