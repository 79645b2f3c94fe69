#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QUuid>

#include "platform/uuid_key.h"
#include "transcript/ui/icon_glyph_painter.h"

// One row of the missed-keywords sheet: the keyword's label (key symbol and current text in
// its colour, absent once the keyword is deleted) with the detection time at the trailing
// end, and below them the message text, wrapped. Everything is drawn as plain text.
//
// Reads the roles of MissedKeywordsModel; rows span the width of the view's viewport. A row's
// height is measured once per width and kept by the detection's id, so the view laying out
// every row again after a detection measures only the new one. Thread rules: main thread
// only.
class MissedKeywordRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit MissedKeywordRowDelegate(IconGlyphPainter::SymbolSource symbols,
                                      QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Message texts measured (wrapped) since the delegate was made.
    quint64 measurements() const { return m_measurements; }

private:
    // The height of the message text of `index` wrapped to `width`, measured once.
    int messageHeight(const QModelIndex& index, int width) const;

    IconGlyphPainter::SymbolSource m_symbols;
    // The message heights by detection id, each with the width it was measured at; dropped
    // together when they would pass kMaxHeights.
    struct Measured {
        int width = 0;
        int height = 0;
    };
    static constexpr qsizetype kMaxHeights = 200000;
    mutable UuidHash<Measured> m_heights;
    mutable quint64 m_measurements = 0;
};
