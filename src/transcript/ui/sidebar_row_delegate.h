#pragma once

#include <QCache>
#include <QFontMetricsF>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QUuid>

#include "platform/uuid_key.h"
#include "transcript/ui/symbol_source.h"

class SidebarModel;
struct SidebarRow;

// Draws the rows of a SidebarModel: the icon circle with its ring, pulse and unread dot,
// the name, the source line, the level meter, the badge and the network mark. Every size
// comes from the model's font size; names are drawn as plain text, on one line, cut at the
// tail with an ellipsis.
//
// A row's texts are laid out once per row and kept until they change: its height is that of
// the part of its texts the widest sidebar can show (a name of thousands of characters costs
// what fits on its line, not its length), and the lines drawn at the width of the last
// paint. What is kept belongs to the model's current rows only, so it never outgrows them
// and is never dropped while they stand.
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

    // Whether a change of only these model roles leaves every row's size as it was: none of
    // them is part of what a row's size is made of (its kind, texts, meter and network mark).
    // Any role (an empty list) may change it.
    static bool sizeIgnores(const QList<int>& roles);

    // What the rows of every delegate of the process have cost so far: size hints given,
    // texts laid out (measured, shaped for drawing or cut with an ellipsis) and the
    // characters they held, rows painted. Tests and benchmarks read what a change cost from
    // the difference.
    struct Counters {
        quint64 sizeHints = 0;
        quint64 textLayouts = 0;
        quint64 laidOutCharacters = 0;
        quint64 rowsPainted = 0;
    };
    static Counters counters();

    // No text of a row is laid out beyond this many characters: a line of characters that
    // take no room would otherwise be laid out whole.
    static constexpr qsizetype kMaxShownCharacters = 1024;

private:
    // The start of a one-line text that a given width can show.
    struct ShownText {
        QString text;
        bool cut = false;  // more follows that does not show
    };
    // The texts of one row as laid out: the part the widest sidebar shows with its height,
    // and the lines drawn at `lineWidth`.
    struct RowTexts {
        int kind = 0;
        QString name;
        QString source;
        int nameFont = 0;  // pixel sizes these were made for
        int sourceFont = 0;
        ShownText shownName;
        ShownText shownSource;
        double nameHeight = 0;
        double sourceHeight = 0;
        double lineWidth = -1;  // none drawn yet
        QStaticText nameLine;
        QStaticText sourceLine;
    };
    struct Geometry {
        QRectF content;
        QRectF circle;
        double textLeft = 0;
        double nameTop = 0;
        double sourceTop = 0;
        double meterTop = 0;
    };
    Geometry geometry(const QRectF& itemRect, const SidebarRow& row) const;
    // The row's texts, laid out for its heights (made when first asked for, again when the
    // row's texts or the font size changed).
    RowTexts& texts(const SidebarRow& row) const;
    double textColumnHeight(const SidebarRow& row) const;
    // The row's lines as drawn at `width`: shaping text costs more than drawing it, and rows
    // repaint often (meters, pulse).
    const RowTexts& lines(const SidebarRow& row, double width) const;
    // Forgets the texts of rows the model no longer has.
    void forgetRemovedRows();
    // The start of `text` one line of `width` shows: measured in pieces that double in
    // length until one is wider than the line, so a long text costs what shows, and never
    // beyond kMaxShownCharacters.
    static ShownText shownPart(const QString& text, const QFontMetricsF& metrics, double width);
    // One line of shown text, cut at `width` with an ellipsis, laid out for drawing.
    static QStaticText drawnLine(const ShownText& shown, const QFont& font,
                                 const QFontMetricsF& metrics, double width);
    void paintIcon(QPainter* painter, const QRectF& circle, const SidebarRow& row,
                   const QColor& colour, double glyphSize, qreal ratio) const;
    // A tinted symbol at a pixel size, kept: rows repaint often (meters, pulse) and
    // tinting an icon is far dearer than drawing a pixmap.
    QPixmap symbolPixmap(const QString& name, const QColor& colour, int size, qreal ratio) const;

    const SidebarModel& m_model;
    SymbolSource m_symbols;
    mutable QCache<QString, QPixmap> m_pixmaps;
    mutable UuidHash<RowTexts> m_texts;
};
