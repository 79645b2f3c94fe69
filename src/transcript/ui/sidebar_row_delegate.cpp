/*
 * Measures and paints the sidebar's group and channel rows straight from SidebarModel. texts()
 * keeps, by row id, the part of each text that can show and its height; textColumnHeight() adds
 * these up for sizeHint() and geometry(), and paint(), meterRect() and iconRect() take their
 * positions from geometry(). While painting, lines() turns the kept parts into elided lines for
 * the actual width. Fonts and counters are shared by all delegates, while texts and pixmaps are
 * cached per delegate.
 */
#include "transcript/ui/sidebar_row_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/symbol_catalog.h"
#include "transcript/icon_catalog.h"
#include "transcript/level_meter.h"
#include "transcript/ring_pulse.h"
#include "transcript/sidebar_model.h"
#include "transcript/sidebar_row_metrics.h"
#include "transcript/transcript_scope.h"

namespace {

constexpr int kMaxCachedPixmaps = 512;
// The widest a row's text column can be: the sidebar at its widest. A row's height is that of
// what shows at this width.
constexpr double kWidestText = TranscriptScope::kSidebarMaximumWidth;
// A text is measured in pieces that double from this many characters until one is wider than
// its line: the work follows what shows.
constexpr qsizetype kFirstPiece = 64;
// The ring is drawn in two states only (no tween): grown and half faded while the phase is
// on, so the pulse shows without repainting at the frame rate.
constexpr double kGrownRingOpacity = 0.45;

// The alpha given scales the colour's own: 0.5 on a colour of alpha 0.8 gives 0.4.
QColor toColour(const RgbaColor& c, double alpha = 1.0) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha * alpha));
}

struct SizedFont {
    QFont font;
    QFontMetricsF metrics;
};

// The fonts of the rows, made once per size and weight: rows repaint for every meter turn
// and pulse, and building a font and its metrics costs more than drawing the row.
const SizedFont& sizedFont(double pixels, QFont::Weight weight) {
    // References handed out stay valid as fonts are added, because a std::map does not move its
    // entries.
    static std::map<std::pair<int, int>, SizedFont> fonts;
    // Sizes are rounded before they become the key, so 12.6 and 13.2 share one font of 13 pixels.
    // At least 1, since a pixel size must be positive.
    const int size = std::max(1, int(std::lround(pixels)));
    const auto key = std::make_pair(size, int(weight));
    auto it = fonts.find(key);
    if (it == fonts.end()) {
        QFont font = QApplication::font();
        font.setPixelSize(size);
        font.setWeight(weight);
        it = fonts.emplace(key, SizedFont{font, QFontMetricsF(font)}).first;
    }
    return it->second;
}

QColor secondary(const QPalette& palette, double alpha = 0.6) {
    QColor colour = palette.color(QPalette::Text);
    colour.setAlphaF(float(alpha));
    return colour;
}

// A channel's measures also depend on whether it has a network state at all, not on whether it is
// connected.
const SidebarRowMetrics metricsFor(const SidebarRow& row, double fontSize) {
    return row.kind == SidebarRow::Kind::group
               ? SidebarRowMetrics::groupRow(fontSize)
               : SidebarRowMetrics::channelRow(fontSize, row.networkConnected.has_value());
}

// One set of counts for the whole process; counters() hands out a copy of it.
SidebarRowDelegate::Counters& counterState() {
    static SidebarRowDelegate::Counters counters;
    return counters;
}

void countLayout(const QString& text) {
    SidebarRowDelegate::Counters& counters = counterState();
    ++counters.textLayouts;
    counters.laidOutCharacters += quint64(text.size());
}

// The first `count` characters of `text`, never half a surrogate pair.
QString leading(const QString& text, qsizetype count) {
    if (count >= text.size())
        return text;
    // With a count of 64 and the first half of a pair at index 63, 65 characters are taken. There
    // is always a next character, as the text is longer than count here.
    if (count > 0 && text.at(count - 1).isHighSurrogate())
        ++count;
    return text.left(count);
}

// The height of one line of `shown`: a glyph from a fallback font (Chinese in a Latin
// font, say) can make the line taller than the font's own metrics say.
double lineHeight(const QString& shown, const SizedFont& sized) {
    if (shown.isEmpty())
        return sized.metrics.height();
    countLayout(shown);
    // Laying the text out for real brings in the fallback fonts. Plain text is set first, so that
    // markup in a name is not interpreted, and prepare() ties the size to this font.
    QStaticText laidOut(shown);
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.prepare(QTransform(), sized.font);
    return std::max(sized.metrics.height(), laidOut.size().height());
}

void paintBadge(QPainter* painter, const QString& text, const SidebarRowMetrics& m, double right,
                double centreY) {
    const QFont& font = sizedFont(m.badgeFont, QFont::DemiBold).font;
    const QFontMetricsF& metrics = sizedFont(m.badgeFont, QFont::DemiBold).metrics;
    // The width is never less than the height, so a short count sits in a circle. For example,
    // text 5 wide and a font 12 high with paddings of 4 and 2 give max(13, 16) = 16, equal to the
    // height.
    const double width = std::max(metrics.horizontalAdvance(text) + 2 * m.badgePaddingHorizontal,
                                  metrics.height() + 2 * m.badgePaddingVertical);
    const double height = metrics.height() + 2 * m.badgePaddingVertical;
    const QRectF rect(right - width, centreY - height / 2, width, height);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0xff, 0x3b, 0x30));
    painter->drawRoundedRect(rect, height / 2, height / 2);
    painter->setPen(Qt::white);
    painter->setFont(font);
    painter->drawText(rect, Qt::AlignCenter, text);
}

}  // namespace

SidebarRowDelegate::SidebarRowDelegate(const SidebarModel& model, SymbolSource symbols,
                                       QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_symbols(std::move(symbols)) {
    // Each pixmap is inserted at the default cost of 1, so the limit counts pixmaps, not bytes.
    m_pixmaps.setMaxCost(kMaxCachedPixmaps);
    // The model only ever resets when rows come or go.
    connect(&m_model, &QAbstractItemModel::modelReset, this,
            &SidebarRowDelegate::forgetRemovedRows);
}

SidebarRowDelegate::Counters SidebarRowDelegate::counters() {
    return counterState();
}

// True only when every changed role is one that leaves the height alone, so one other role is
// enough to need a new size. An empty list means, as in dataChanged(), that anything may have
// changed, and gives false.
bool SidebarRowDelegate::sizeIgnores(const QList<int>& roles) {
    return !roles.isEmpty() && std::all_of(roles.cbegin(), roles.cend(), [](int role) {
        switch (role) {
            case SidebarModel::UnreadCountRole:
            case SidebarModel::BadgeTextRole:
            case SidebarModel::RingActiveRole:
            case SidebarModel::RingPhaseRole:
            case SidebarModel::SelectedRole:
            case SidebarModel::MeterLevelRole:
            case SidebarModel::LitSegmentsRole:
            case Qt::AccessibleTextRole:
                return true;
            default:
                return false;
        }
    });
}

SidebarRowDelegate::ShownText SidebarRowDelegate::shownPart(const QString& text,
                                                            const QFontMetricsF& metrics,
                                                            double width) {
    // A text within the limit is returned whole without being measured. With a width of 400, 300
    // characters of 8 pixels stop at the first piece, 64 * 8 = 512, and are cut; 100 characters of
    // 3 pixels pass it with 192 and then fit the limit of 128 whole. The cap at
    // kMaxShownCharacters ends the loop even for characters without width.
    for (qsizetype count = kFirstPiece;; count *= 2) {
        const qsizetype limit = std::min(count, kMaxShownCharacters);
        if (text.size() <= limit)
            return {text, false};
        QString piece = leading(text, limit);
        countLayout(piece);
        if (limit == kMaxShownCharacters || metrics.horizontalAdvance(piece) > width)
            return {std::move(piece), true};
    }
}

void SidebarRowDelegate::forgetRemovedRows() {
    // erase() gives the next entry, so the iterator moves on by itself only where an entry stays.
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        if (m_model.rowOf(it.key()))
            ++it;
        else
            it = m_texts.erase(it);
    }
}

// Returns the row's entry in m_texts, made anew when its kind, fonts or texts differ from those it
// was made from. The reference points into the cache, so finish with it before asking for another
// row. Asking again for the same unchanged row inserts nothing, which lets geometry() hold its
// reference across textColumnHeight().
SidebarRowDelegate::RowTexts& SidebarRowDelegate::texts(const SidebarRow& row) const {
    const SidebarRowMetrics m = metricsFor(row, m_model.fontSize());
    const SizedFont& nameFont = sizedFont(m.nameFont, QFont::Medium);
    const SizedFont& sourceFont = sizedFont(m.sourceFont, QFont::Normal);
    const int kind = int(row.kind);
    const auto found = m_texts.find(row.id);
    // Names are shared with the model's rows, so comparing them costs nothing until a row
    // is made anew.
    if (found != m_texts.end() && found->kind == kind &&
        found->nameFont == nameFont.font.pixelSize() &&
        found->sourceFont == sourceFont.font.pixelSize() && found->name == row.name &&
        found->source == row.sourceLine)
        return *found;
    // Starting from an empty entry also drops the lines laid out for the old text or font.
    RowTexts texts;
    texts.kind = kind;
    texts.name = row.name;
    texts.source = row.sourceLine;
    texts.nameFont = nameFont.font.pixelSize();
    texts.sourceFont = sourceFont.font.pixelSize();
    // Measured at the widest column, not the current one, so dragging the sidebar narrower or
    // wider leaves the entry and the row's height as they are.
    texts.shownName = shownPart(row.name, nameFont.metrics, kWidestText);
    texts.nameHeight = lineHeight(texts.shownName.text, nameFont);
    if (row.kind == SidebarRow::Kind::channel && !row.sourceLine.isEmpty()) {
        texts.shownSource = shownPart(row.sourceLine, sourceFont.metrics, kWidestText);
        texts.sourceHeight = lineHeight(texts.shownSource.text, sourceFont);
    }
    return *m_texts.insert(row.id, std::move(texts));
}

// The stacked height of name, source line and meter; a group has its name only. The gaps must
// match those geometry() uses, including the extra 1 above a meter without a source line and 2
// with one, or the column would be off centre.
double SidebarRowDelegate::textColumnHeight(const SidebarRow& row) const {
    const RowTexts& t = texts(row);
    double height = t.nameHeight;
    if (row.kind == SidebarRow::Kind::group)
        return height;
    if (!row.sourceLine.isEmpty())
        height += SidebarRowMetrics::kTextSpacing + t.sourceHeight;
    if (row.showMeter)
        height += SidebarRowMetrics::kTextSpacing + (row.sourceLine.isEmpty() ? 1 : 2) +
                  LevelMeter::segmentHeight(m_model.fontSize());
    return height;
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // A row the model does not have gets the base class's size, so m_model.row() is not called out
    // of range.
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return QStyledItemDelegate::sizeHint(option, index);
    ++counterState().sizeHints;
    const SidebarRow& row = m_model.row(index.row());
    const double fs = m_model.fontSize();
    const SidebarRowMetrics m = metricsFor(row, fs);
    // The circle sets the height until the text column grows taller than it. The paddings added
    // next are the ones geometry() takes off again.
    const double content = std::max(m.circleDiameter, textColumnHeight(row));
    const double height = content + 2 * m.rowPaddingVertical + 2 * m.outerPaddingVertical;
    // Names add nothing to the width, as they are elided to whatever room the sidebar gives; a
    // meter does, since it has a fixed width.
    double width = m.rowPaddingLeading + m.circleDiameter + m.spacing + m.rowPaddingTrailing;
    if (row.showMeter)
        width += LevelMeter::width(fs);
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// Places a row's parts within its item rect, for painting and for the rects of meterRect() and
// iconRect(). Circle and text column are each centred vertically on the content: around a centre
// of 50, a lone name 16 high starts at 42. sourceTop and meterTop are filled in even for rows
// without those parts, so check the row before using them.
SidebarRowDelegate::Geometry SidebarRowDelegate::geometry(const QRectF& itemRect,
                                                          const SidebarRow& row) const {
    const double fs = m_model.fontSize();
    const SidebarRowMetrics m = metricsFor(row, fs);
    Geometry g;
    const QRectF outer = itemRect.adjusted(0, m.outerPaddingVertical, 0, -m.outerPaddingVertical);
    g.content = outer.adjusted(m.rowPaddingLeading, m.rowPaddingVertical, -m.rowPaddingTrailing,
                               -m.rowPaddingVertical);
    g.circle = QRectF(g.content.left(), g.content.center().y() - m.circleDiameter / 2,
                      m.circleDiameter, m.circleDiameter);
    g.textLeft = g.circle.right() + m.spacing;
    const RowTexts& t = texts(row);
    g.nameTop = g.content.center().y() - textColumnHeight(row) / 2;
    double y = g.nameTop + t.nameHeight;
    g.sourceTop = y + SidebarRowMetrics::kTextSpacing;
    if (!row.sourceLine.isEmpty())
        y = g.sourceTop + t.sourceHeight;
    g.meterTop = y + SidebarRowMetrics::kTextSpacing + (row.sourceLine.isEmpty() ? 1 : 2);
    return g;
}

// The area of the meter's segments, empty for a row the model does not have. It is rounded
// outwards to whole pixels with one more on each side, for edges that fall between pixels. Whether
// the row shows a meter is left to the caller.
QRect SidebarRowDelegate::meterRect(const QRect& itemRect, int row) const {
    if (row < 0 || row >= m_model.rowCount())
        return {};
    const Geometry g = geometry(itemRect, m_model.row(row));
    const double fs = m_model.fontSize();
    return QRectF(g.textLeft, g.meterTop, LevelMeter::width(fs), LevelMeter::segmentHeight(fs))
        .toAlignedRect()
        .adjusted(-1, -1, 1, 1);
}

QRect SidebarRowDelegate::iconRect(const QRect& itemRect, int row) const {
    if (row < 0 || row >= m_model.rowCount())
        return {};
    const Geometry g = geometry(itemRect, m_model.row(row));
    // The grown ring reaches beyond the circle by half of what it gains in width, and 2 more
    // pixels are added. A circle of 40 at a scale of 1.2 would give 40 * 0.2 / 2 + 2 = 6 on each
    // side.
    const double grow = g.circle.width() * (RingPulse::kGrownScale - 1) / 2 + 2;
    return g.circle.adjusted(-grow, -grow, grow, grow).toAlignedRect();
}

// Makes the final line: elided to the width, then laid out once so that later paints can reuse it.
// Eliding and laying out both go through the text, so both are counted.
QStaticText SidebarRowDelegate::drawnLine(const ShownText& shown, const QFont& font,
                                          const QFontMetricsF& metrics, double width) {
    // A text cut short ends in an ellipsis even where what is kept fits the line.
    const QString text = shown.cut ? shown.text + QChar(0x2026) : shown.text;
    countLayout(text);
    const QString elided = metrics.elidedText(text, Qt::ElideRight, width);
    countLayout(elided);
    QStaticText laidOut(elided);
    laidOut.setTextFormat(Qt::PlainText);  // names come from peers and operators
    laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
    // Done now for the font it will be drawn with, as the layout would otherwise wait for the
    // first draw.
    laidOut.prepare(QTransform(), font);
    return laidOut;
}

// Adds the lines for the given width to the row's entry. One width is kept per row, so a badge
// that appears or changes its width causes one new layout, and paints at the same width after that
// cause none.
const SidebarRowDelegate::RowTexts& SidebarRowDelegate::lines(const SidebarRow& row,
                                                              double width) const {
    RowTexts& t = texts(row);
    if (t.lineWidth == width)
        return t;
    const SidebarRowMetrics m = metricsFor(row, m_model.fontSize());
    const SizedFont& nameFont = sizedFont(m.nameFont, QFont::Medium);
    // What shows at the widest line holds what shows at any narrower one.
    t.nameLine =
        drawnLine(width <= kWidestText ? t.shownName : shownPart(row.name, nameFont.metrics, width),
                  nameFont.font, nameFont.metrics, width);
    if (row.kind == SidebarRow::Kind::channel && !row.sourceLine.isEmpty()) {
        const SizedFont& sourceFont = sizedFont(m.sourceFont, QFont::Normal);
        t.sourceLine =
            drawnLine(width <= kWidestText ? t.shownSource
                                           : shownPart(row.sourceLine, sourceFont.metrics, width),
                      sourceFont.font, sourceFont.metrics, width);
    }
    // Set once both lines are made, as this width is what marks them as current.
    t.lineWidth = width;
    return t;
}

// Paints from back to front: highlight, circle and rings, icon, unread dot, then the marks at the
// trailing end and the text. The trailing marks come before the text because they decide how much
// room it has.
void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return;
    ++counterState().rowsPainted;
    const SidebarRow& row = m_model.row(index.row());
    const double fs = m_model.fontSize();
    const SidebarRowMetrics m = metricsFor(row, fs);
    const QPalette& palette = option.palette;
    const bool channel = row.kind == SidebarRow::Kind::channel;
    // Symbols are rendered at the device's pixel ratio so that they stay sharp on scaled screens.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF outer =
        QRectF(option.rect).adjusted(0, m.outerPaddingVertical, 0, -m.outerPaddingVertical);
    if (row.isSelected) {
        QColor highlight = palette.color(QPalette::Highlight);
        highlight.setAlphaF(0.32f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(highlight);
        painter->drawRoundedRect(outer.adjusted(SidebarRowMetrics::kHighlightInset, 0,
                                                -SidebarRowMetrics::kHighlightInset, 0),
                                 SidebarRowMetrics::kHighlightRadius,
                                 SidebarRowMetrics::kHighlightRadius);
    }
    const Geometry g = geometry(QRectF(option.rect), row);
    const QRectF& content = g.content;

    // The icon circle with its fixed ring, the pulsing ring, the glyph and the unread dot.
    const QRectF& circle = g.circle;
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    // A group's icon is white; on the light circle white would vanish, so there it takes
    // the neutral secondary grey, which keeps it colourless and visible.
    const QColor accent = channel ? toColour(row.color)
                          : dark  ? QColor(Qt::white)
                                  : palette.color(QPalette::PlaceholderText);
    painter->setBrush(palette.color(dark ? QPalette::Base : QPalette::Window));
    QColor ring = accent;
    ring.setAlphaF(0.95f);
    painter->setPen(QPen(ring, 2));
    // The 2 pixel pen is centred on its path, so an inset of 1 keeps the stroke within the circle.
    painter->drawEllipse(circle.adjusted(1, 1, -1, -1));
    // The pulsing ring needs both: the row's ring being active and the model's phase being on at
    // this moment.
    if (row.ringActive && m_model.data(index, SidebarModel::RingPhaseRole).toBool()) {
        const double grown = m.circleDiameter * RingPulse::kGrownScale;
        QColor pulse = accent;
        pulse.setAlphaF(float(0.9 * kGrownRingOpacity));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(pulse, 2));
        painter->drawEllipse(
            QRectF(circle.center().x() - grown / 2, circle.center().y() - grown / 2, grown, grown)
                .adjusted(1, 1, -1, -1));
    }
    QColor glyph = accent;
    if (!channel)
        glyph.setAlphaF(0.95f);
    paintIcon(painter, circle, row, glyph, m.glyphSize, ratio);
    if (row.unreadCount > 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xff, 0x3b, 0x30));
        painter->drawEllipse(QRectF(circle.right() + m.dotShiftTrailing - m.dotDiameter,
                                    circle.top() - m.dotShiftUp, m.dotDiameter, m.dotDiameter));
    }

    // The network mark and the badge, from the trailing end.
    double trailing = option.rect.right();
    if (row.networkConnected) {
        const double frame = m.networkMarkFrame;
        const QRectF mark(trailing - 2 - frame - 8, content.center().y() - frame / 2, frame, frame);
        const QColor colour =
            *row.networkConnected ? QColor(0x34, 0xc7, 0x59) : QColor(0xff, 0x3b, 0x30);
        const int size = int(std::lround(m.networkMarkFont));
        // The empty source rect means the whole pixmap, drawn into a square around the mark's
        // centre.
        painter->drawPixmap(
            QRectF(mark.center().x() - size / 2.0, mark.center().y() - size / 2.0, size, size),
            symbolPixmap(QStringLiteral("globe"), colour, size, ratio), QRectF());
        trailing = mark.left() - 2;
    } else {
        trailing -= m.badgeTrailingPadding;
    }
    const QString badge = SidebarRowMetrics::badgeText(row.unreadCount);
    double textRight = content.right();
    if (!badge.isEmpty()) {
        paintBadge(painter, badge, m, trailing, content.center().y());
        // A badge can only take room from the text; where it sits further out, the content's own
        // right edge still holds.
        textRight = std::min(
            textRight,
            trailing - sizedFont(m.badgeFont, QFont::DemiBold).metrics.horizontalAdvance(badge) -
                2 * m.badgePaddingHorizontal - 4);
    }

    // The text column.
    const double textLeft = g.textLeft;
    // A static text is laid out again when the painter's font is not the one it was prepared with,
    // so this must be the font lines() uses for the name. The same goes for the source line below.
    const QFont& nameFont = sizedFont(m.nameFont, QFont::Medium).font;
    painter->setFont(nameFont);
    painter->setPen(channel ? accent : palette.color(QPalette::Text));
    // Zero rather than negative when marks and paddings use up a narrow row.
    const double textWidth = std::max(0.0, textRight - textLeft);
    const RowTexts& drawn = lines(row, textWidth);
    painter->drawStaticText(QPointF(textLeft, g.nameTop), drawn.nameLine);
    if (channel && !row.sourceLine.isEmpty()) {
        const QFont& sourceFont = sizedFont(m.sourceFont, QFont::Normal).font;
        painter->setFont(sourceFont);
        // Green only for a connected network; a lost connection and a channel without a network
        // state both get the secondary colour.
        painter->setPen(row.networkConnected.value_or(false) ? QColor(0x34, 0xc7, 0x59)
                                                             : secondary(palette));
        painter->drawStaticText(QPointF(textLeft, g.sourceTop), drawn.sourceLine);
    }
    if (channel && row.showMeter) {
        const double y = g.meterTop;
        const double segment = LevelMeter::segmentWidth(fs);
        const double height = LevelMeter::segmentHeight(fs);
        painter->setPen(Qt::NoPen);
        // The segments on take the channel's own colour, the others a faint text colour, so the
        // full length of the meter stays visible at silence.
        const QColor lit = toColour(row.color, 0.92);
        const QColor unlit = secondary(palette, 0.22);
        // A corner radius of half a point does not show at these sizes: plain rectangles
        // draw several times faster, and the meters repaint up to 30 times a second.
        for (int i = 0; i < LevelMeter::kSegmentCount; ++i)
            painter->fillRect(
                QRectF(textLeft + i * (segment + LevelMeter::kSegmentGap), y, segment, height),
                i < row.litSegments ? lit : unlit);
    }
    painter->restore();
}

// Draws the row's icon as a symbol or as text. No icon gives the row's fallback symbol, a prefixed
// name the catalog's symbol, and anything else, such as an emoji, is drawn as characters.
void SidebarRowDelegate::paintIcon(QPainter* painter, const QRectF& circle, const SidebarRow& row,
                                   const QColor& colour, double glyphSize, qreal ratio) const {
    // Trimmed first, so an icon of spaces alone counts as none.
    const QString icon = row.icon.value_or(QString()).trimmed();
    QString symbol;
    if (icon.isEmpty()) {
        symbol = row.fallbackSymbol;
    } else if (icon.startsWith(SymbolCatalog::kIconPrefix) &&
               icon.size() > SymbolCatalog::kIconPrefix.size()) {
        symbol = icon.mid(SymbolCatalog::kIconPrefix.size());
        // A name this desktop cannot draw shows the row's own symbol rather than nothing.
        if (!SymbolCatalog::shared().entry(symbol))
            symbol = row.fallbackSymbol;
    }
    if (!symbol.isEmpty()) {
        const int size = std::max(1, int(std::lround(glyphSize)));
        QPixmap pixmap = symbolPixmap(symbol, colour, size, ratio);
        // A symbol that is known but yields no picture also ends at the row's fallback.
        if (pixmap.isNull())
            pixmap = symbolPixmap(row.fallbackSymbol, colour, size, ratio);
        painter->drawPixmap(
            QRectF(circle.center().x() - size / 2.0, circle.center().y() - size / 2.0, size, size),
            pixmap, QRectF());
        return;
    }
    QFont font = QApplication::font();
    // An emoji is drawn in its colour form even where a text font also has the code point.
    if (!IconCatalog::containsNonEmojiScalar(icon))
        font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
    // Text is set larger than a symbol would be: by 30 percent, or by 2 pixels where that is more.
    // A glyph size of 20 gives 26, a size of 5 gives 7.
    font.setPixelSize(int(std::lround(std::max(glyphSize * 1.3, glyphSize + 2))));
    painter->setFont(font);
    painter->setPen(colour);
    // The rect reaches 4 pixels beyond the circle on each side, which gives wide characters more
    // room while they stay centred.
    painter->drawText(circle.adjusted(-4, -4, 4, 4), Qt::AlignCenter | Qt::TextSingleLine, icon);
}

// Renders a symbol once for each look and then serves it from the cache. The result is null when
// there is no symbol source or it gives no picture; that is cached too, so a failing name is not
// asked for at every paint.
QPixmap SidebarRowDelegate::symbolPixmap(const QString& name, const QColor& colour, int size,
                                         qreal ratio) const {
    // The key holds all that changes the picture, including the colour's alpha and the pixel
    // ratio, so a window moved to another screen does not get pixmaps of the wrong sharpness.
    const QString key = name + QLatin1Char('|') + colour.name(QColor::HexArgb) + QLatin1Char('|') +
                        QString::number(size) + QLatin1Char('|') + QString::number(ratio);
    // The lookup also marks the entry as recently used. It is returned by value because the cache
    // owns its pixmaps and may delete them at a later insert; the copy shares the pixel data.
    if (const QPixmap* kept = m_pixmaps.object(key))
        return *kept;
    const QPixmap pixmap =
        m_symbols ? m_symbols(name, colour).pixmap(QSize(size, size), ratio) : QPixmap();
    // The least recently drawn goes when the cache is full.
    m_pixmaps.insert(key, new QPixmap(pixmap));
    return pixmap;
}
