#pragma once

#include <QStyledItemDelegate>

#include "transcript/ui/icon_glyph_painter.h"

// One row of the missed-keywords sheet: the keyword's label (key symbol and current text in
// its colour, absent once the keyword is deleted) with the detection time at the trailing
// end, and below them the message text, wrapped. Everything is drawn as plain text.
//
// Reads the roles of MissedKeywordsModel; rows span the width of the view's viewport. Thread rules:
// main thread only.
class MissedKeywordRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit MissedKeywordRowDelegate(IconGlyphPainter::SymbolSource symbols,
                                      QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    IconGlyphPainter::SymbolSource m_symbols;
};
