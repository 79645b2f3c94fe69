#include "transcript/ui/missed_keyword_row_delegate.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "transcript/icon_glyph.h"
#include "transcript/missed_keywords_model.h"
#include "transcript/ui/icon_glyph_painter.h"
#include "transcript/ui/row_width.h"
#include "widgets/point_font.h"
#include "widgets/styled_text_layout.h"

namespace {

constexpr double kSidePadding = 8;
constexpr double kVerticalPadding = 4;
constexpr double kLineSpacing = 8;
constexpr double kLabelSize = 13;
constexpr double kCaptionSize = 10;
constexpr double kSubheadlineSize = 11;
constexpr double kLabelSpacing = 6;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

struct RowLines {
    double firstLine = 0;
    double message = 0;
};

RowLines measure(const QModelIndex& index, double width) {
    RowLines lines;
    lines.firstLine =
        std::ceil(std::max(QFontMetricsF(pointFont(kLabelSize, QFont::DemiBold)).height(),
                           QFontMetricsF(pointFont(kCaptionSize)).height()));
    const QString message = index.data(MissedKeywordsModel::kMessageTextRole).toString();
    const QRectF bounds =
        QFontMetricsF(pointFont(kSubheadlineSize))
            .boundingRect(QRectF(0, 0, std::max(width, 1.0), 1e6), kTextFlags, message);
    lines.message = std::ceil(bounds.height());
    return lines;
}

}  // namespace

MissedKeywordRowDelegate::MissedKeywordRowDelegate(IconGlyphPainter::SymbolSource symbols,
                                                   QObject* parent)
    : QStyledItemDelegate(parent), m_symbols(std::move(symbols)) {}

QSize MissedKeywordRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const int width = viewportWidth(option);
    const RowLines lines = measure(index, width - 2 * kSidePadding);
    const double height = 2 * kVerticalPadding + lines.firstLine + kLineSpacing + lines.message;
    return QSize(width, static_cast<int>(std::ceil(height)));
}

void MissedKeywordRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QRectF row =
        QRectF(option.rect)
            .adjusted(kSidePadding, kVerticalPadding, -kSidePadding, -kVerticalPadding);
    const RowLines lines = measure(index, row.width());
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRectF firstLine(row.left(), row.top(), row.width(), lines.firstLine);
    const QFont caption = pointFont(kCaptionSize);
    const QString time = index.data(MissedKeywordsModel::kTimeTextRole).toString();
    const double timeWidth = QFontMetricsF(caption).horizontalAdvance(time) + 1;
    painter->setFont(caption);
    painter->setPen(secondary);
    painter->drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, time);

    if (index.data(MissedKeywordsModel::kHasKeywordRole).toBool()) {
        // The keyword's own colour, darkened or lightened where it would not read on the
        // list (yellow on white); 5:1 leaves 4.5:1 for the anti-aliased strokes of small text.
        const QColor colour = readableOn(
            toQColor(index.data(MissedKeywordsModel::kKeywordColorRole).value<RgbaColor>()),
            option.palette.color(QPalette::Base), 5.0);
        const QRectF symbol(firstLine.left(), firstLine.center().y() - kLabelSize / 2, kLabelSize,
                            kLabelSize);
        IconGlyphPainter::paint(*painter, symbol,
                                IconGlyph::resolve(QStringLiteral("sf:key.fill"), {}, kLabelSize),
                                colour, m_symbols);
        const QFont label = pointFont(kLabelSize, QFont::DemiBold);
        const double textLeft = symbol.right() + kLabelSpacing;
        const double room = std::max(firstLine.right() - timeWidth - kLabelSpacing - textLeft, 0.0);
        const QString text = QFontMetricsF(label).elidedText(
            index.data(MissedKeywordsModel::kKeywordTextRole).toString(), Qt::ElideRight, room);
        painter->setFont(label);
        painter->setPen(colour);
        painter->drawText(QRectF(textLeft, firstLine.top(), room, firstLine.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }

    painter->setFont(pointFont(kSubheadlineSize));
    painter->setPen(secondary);
    painter->drawText(
        QRectF(row.left(), firstLine.bottom() + kLineSpacing, row.width(), lines.message),
        kTextFlags, index.data(MissedKeywordsModel::kMessageTextRole).toString());
    painter->restore();
}
