/*
 * Measures and paints a list row made of a first line, with the time at its right and the keyword
 * label at its left, and the wrapped message below it. sizeHint() and paint() add up the same
 * constants, firstLineHeight() and messageHeight(), so the text drawn fits the height the view was
 * given. messageHeight() is the one place where message text is wrapped for measuring, and both
 * take its result from the cache when the width matches.
 */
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
// Measuring and drawing share these flags: with other flags in one of them the text would wrap
// differently and no longer fit the measured height.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The height of the first line: the keyword's label beside the time.
double firstLineHeight() {
    // The taller of the two fonts decides, rounded up, so neither the label nor the time is cut
    // whatever their metrics are.
    return std::ceil(std::max(QFontMetricsF(pointFont(kLabelSize, QFont::DemiBold)).height(),
                              QFontMetricsF(pointFont(kCaptionSize)).height()));
}

}  // namespace

MissedKeywordRowDelegate::MissedKeywordRowDelegate(IconGlyphPainter::SymbolSource symbols,
                                                   QObject* parent)
    : QStyledItemDelegate(parent), m_symbols(std::move(symbols)) {}

int MissedKeywordRowDelegate::messageHeight(const QModelIndex& index, int width) const {
    // An id keeps one entry, and only its width is checked: a new width measures again and
    // overwrites it, while the message text of an id is taken as fixed.
    const QUuid id = index.data(MissedKeywordsModel::kRecordIdRole).toUuid();
    if (const auto found = m_heights.constFind(id);
        found != m_heights.cend() && found->width == width)
        return found->height;
    // Clearing everything bounds the memory without tracking use; rows are simply measured again
    // when next asked for.
    if (m_heights.size() >= kMaxHeights)
        m_heights.clear();
    ++m_measurements;
    const QString message = index.data(MissedKeywordsModel::kMessageTextRole).toString();
    // The height of 1e6 leaves wrapping unbounded downwards, and a width of at least 1 keeps the
    // rectangle valid when the view is narrower than its paddings.
    const QRectF bounds =
        QFontMetricsF(pointFont(kSubheadlineSize))
            .boundingRect(QRectF(0, 0, std::max(width, 1), 1e6), kTextFlags, message);
    const int height = static_cast<int>(std::ceil(bounds.height()));
    m_heights.insert(id, {width, height});
    return height;
}

QSize MissedKeywordRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const int width = viewportWidth(option);
    // Must match how paint() divides the row. With a first line of 18 and a message of 30 this
    // gives 2 * 4 + 18 + 8 + 30 = 64.
    const double height = 2 * kVerticalPadding + firstLineHeight() + kLineSpacing +
                          messageHeight(index, int(width - 2 * kSidePadding));
    return QSize(width, static_cast<int>(std::ceil(height)));
}

void MissedKeywordRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QRectF row =
        QRectF(option.rect)
            .adjusted(kSidePadding, kVerticalPadding, -kSidePadding, -kVerticalPadding);
    const double firstLineTall = firstLineHeight();
    // For a row as wide as the viewport this is the width sizeHint() measured with, 300 - 2 * 8 =
    // 284 for example, so the cached height is used.
    const double messageTall = messageHeight(index, int(row.width()));
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRectF firstLine(row.left(), row.top(), row.width(), firstLineTall);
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
        // What is left between symbol and time, at least zero in a narrow row. With the line from
        // 8 to 292 and a time width of 41, the symbol ends at 21, the text starts at 27 and has
        // 292 - 41 - 6 - 27 = 218.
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
        QRectF(row.left(), firstLine.bottom() + kLineSpacing, row.width(), messageTall), kTextFlags,
        index.data(MissedKeywordsModel::kMessageTextRole).toString());
    painter->restore();
}
