/*
 * Sizes and paints the rows of a message list as bubbles: chrome, avatar, header and wrapped text.
 * The view's size requests are answered cheaply with an estimate from the character count, and the
 * exact height replaces it when a row is measured, at the latest when it is painted. Measuring and
 * painting share one cache of text layouts, so the text is not laid out twice for the same row and
 * width. The live row has no id; it skips the height cache and keeps a single layout of its own.
 * Heights and layouts stay until they are invalidated, so changes to keywords or settings must
 * reach the invalidate methods.
 */
#include "transcript/ui/message_bubble_delegate.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTextLayout>
#include <QWidget>
#include <cmath>

#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/clock.h"
#include "transcript/icon_glyph.h"
#include "transcript/live_row_state.h"
#include "transcript/ui/icon_glyph_painter.h"
#include "transcript/ui/row_width.h"
#include "widgets/point_font.h"
#include "widgets/styled_text_layout.h"

namespace {

constexpr double kChromeHorizontal = 10;
constexpr double kChromeVertical = 7;
constexpr double kChromeRadius = 11;
constexpr double kFocusMarkWidth = 2;
constexpr double kFocusMarkContrast = 3;
constexpr double kRowGap = 4;         // between rows of the list
constexpr double kLineSpacing = 4;    // between the header and the text
constexpr double kHeaderSpacing = 8;  // between the parts of the header
constexpr double kAvatarStroke = 2;
// A point at (x, y) moves to x - 0.16 * y. Since y grows downwards, a point 10 above the baseline
// has y = -10 and moves 1.6 to the right, which gives a forward slant.
constexpr double kFauxItalicShear = -0.16;

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor secondaryColour(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

// The message text laid out as plain text for one width.
struct TextBlock {
    // A QTextLayout can't be copied, so the block owns it until laidOutText() moves it into the
    // shared cache entry.
    std::unique_ptr<QTextLayout> layout;
    double height = 0;
};

// Lines are stacked from y = 0, each placed at the summed height of those before it, so the layout
// is relative to its own top-left corner and can be drawn at whatever offset the row needs. The
// height is rounded up: lines adding up to 47.2 give 48.
TextBlock layOutText(const StyledText& text, const FontDescriptor& baseFont, double width,
                     bool italic) {
    TextBlock block;
    QFont font = toQFont(baseFont);
    font.setItalic(italic);
    block.layout = std::make_unique<QTextLayout>(text.text(), font);
    QList<QTextLayout::FormatRange> ranges = formatRanges(text);
    // The ranges are marked italic as well as the font, so the slant doesn't depend on how a
    // range's own format combines with the base font.
    if (italic) {
        for (QTextLayout::FormatRange& range : ranges) {
            range.format.setFontItalic(true);
        }
    }
    block.layout->setFormats(ranges);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    block.layout->setTextOption(option);
    // Keeps the shaped glyphs after endLayout(), since a cached layout is drawn many times.
    block.layout->setCacheEnabled(true);
    block.layout->beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = block.layout->createLine();
        if (!line.isValid()) {
            break;
        }
        // A very narrow row could leave no room at all; at least 1 keeps the wrapping working with
        // a positive width.
        line.setLineWidth(std::max(width, 1.0));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    block.layout->endLayout();
    block.height = std::ceil(y);
    return block;
}

// Without a font from the content, only the point size is set and the rest of the descriptor keeps
// its defaults.
FontDescriptor baseFontOf(const BubbleContent& content) {
    if (const std::optional<FontDescriptor> font = content.textFont()) {
        return *font;
    }
    FontDescriptor system;
    system.pointSize = content.metrics.baseSize;
    return system;
}

// Where the parts of one row go, relative to the row's top-left corner.
struct RowGeometry {
    double width = 0;
    double avatar = 0;
    double headerHeight = 0;
    double textLeft = 0;
    double textTop = 0;
    double textWidth = 0;
    double chromeHeight = 0;
};

// Used for estimating, measuring and painting alike, so the text wraps at the same width in all
// three. Only the metrics of the content are read. For a row 400 wide with an avatar of 28 and a
// row spacing of 8, the text starts at 10 + 28 + 8 = 46 and is 400 - 46 - 10 = 344 wide. The
// chromeHeight field is not filled in here.
RowGeometry geometryFor(const BubbleContent& content, double rowWidth) {
    RowGeometry g;
    const BubbleMetrics& m = content.metrics;
    g.width = rowWidth;
    g.avatar = m.avatarDiameter;
    const QFontMetricsF sender(pointFont(m.senderSize, QFont::Medium));
    const QFontMetricsF meta(pointFont(m.metaSize));
    // The tallest of the three decides, so a badge symbol larger than the fonts still fits the
    // header.
    g.headerHeight = std::ceil(std::max({sender.height(), meta.height(), m.badgeSymbolSize}));
    g.textLeft = kChromeHorizontal + g.avatar + m.rowSpacing;
    g.textTop = kChromeVertical + g.headerHeight + kLineSpacing;
    g.textWidth = std::max(rowWidth - g.textLeft - kChromeHorizontal, 1.0);
    return g;
}

StyledText rowText(const BubbleContent& content, const KeywordManager& keywords, bool mask) {
    return content.styledText(keywords, mask);
}

// The mark of the row the list's keys are at: a ring along the chrome's edge in the
// highlight colour, shaded so that it stands out (3:1) from the background and from the
// chrome's fill, in the light scheme as in the dark one.
void paintFocusMark(QPainter& painter, const QRectF& rect, const QPalette& palette, bool dark) {
    const QColor background = palette.color(dark ? QPalette::Window : QPalette::Base);
    // Rebuilds the opaque colour that paintChrome() produces by laying its translucent fill over
    // the list's background. The alphas here must stay equal to the ones used there, or the
    // contrast is checked against the wrong colour.
    const QColor fill =
        composedOver(withAlpha(palette.color(QPalette::Text), dark ? 0.06 : 0.03), background);
    const QColor mark =
        readableOn(readableOn(palette.color(QPalette::Highlight), background, kFocusMarkContrast),
                   fill, kFocusMarkContrast);
    // A pen is centred on its path, so insetting by half its width keeps the ring inside the row.
    // With a width of 2 the path lies 1 inside with radius 10, and the ring's outer edge follows
    // the chrome's radius of 11.
    const double half = kFocusMarkWidth / 2;
    QPainterPath shape;
    shape.addRoundedRect(rect.adjusted(half, half, -half, -half), kChromeRadius - half,
                         kChromeRadius - half);
    painter.setPen(QPen(mark, kFocusMarkWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

void paintChrome(QPainter& painter, const QRectF& rect, const QPalette& palette, bool dark) {
    const QColor primary = palette.color(QPalette::Text);
    // A quarter of a unit is half the 0.5 wide outline, so the stroke doesn't reach past the row.
    const QRectF inside = rect.adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(inside, kChromeRadius, kChromeRadius);
    painter.fillPath(shape, withAlpha(primary, dark ? 0.06 : 0.03));
    painter.setPen(QPen(withAlpha(primary, dark ? 0.11 : 0.075), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

// Fills the disc first, then strokes the ring inside its edge, then draws the icon on top in the
// sender's colour. The painter is left with Qt::NoBrush, which later outlines rely on.
void paintAvatar(QPainter& painter, const QRectF& circle, const BubbleContent& content,
                 const QPalette& palette, bool dark,
                 const IconGlyphPainter::SymbolSource& symbols) {
    const QColor tint = toQColor(content.senderColor);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? palette.color(QPalette::Window) : QColor(Qt::black));
    painter.drawEllipse(circle);
    const double half = kAvatarStroke / 2;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(content.isLiveRow ? withAlpha(tint, 0.95) : tint, kAvatarStroke));
    painter.drawEllipse(circle.adjusted(half, half, -half, -half));
    const IconGlyph glyph = IconGlyph::resolve(content.avatarIcon, BubbleContent::kFallbackSymbol,
                                               content.metrics.glyphSize);
    IconGlyphPainter::paint(painter, circle, glyph, tint, symbols);
}

// The "AUTO" badge at the row's top-trailing corner.
void paintAutomationBadge(QPainter& painter, const QRectF& row, const QPalette& palette,
                          bool dark) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointFont(8).pointSizeF());
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QString text = BubbleContent::kAutomationBadge;
    const QSizeF size(metrics.horizontalAdvance(text) + 8, metrics.height() + 4);
    // Measured back from the right edge: in a row 400 wide, a badge of 32 starts at 400 - 5 - 32 =
    // 363.
    const QRectF badge(row.right() - 5 - size.width(), row.top() + 3, size.width(), size.height());
    QPainterPath shape;
    shape.addRoundedRect(badge.adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
    painter.fillPath(shape, withAlpha(palette.color(QPalette::Base), dark ? 0.5 : 0.72));
    painter.setPen(QPen(withAlpha(palette.color(QPalette::Text), 0.11), 0.5));
    // No brush is set here. The painter must arrive without one, as paintAvatar() leaves it, or
    // drawPath() would also fill the shape over its background.
    painter.drawPath(shape);
    painter.setFont(font);
    painter.setPen(secondaryColour(palette));
    painter.drawText(badge, Qt::AlignCenter, text);
}

}  // namespace

// The model is read only through these roles, LiveRowState::kLiveRowRole and Qt::DisplayRole, so a
// model that numbers its roles differently can be used by passing other values.
MessageBubbleDelegate::MessageBubbleDelegate(Roles roles, const ChannelManager& channels,
                                             const KeywordManager& keywords, const Clock& clock,
                                             IconGlyphPainter::SymbolSource symbols,
                                             QObject* parent)
    : QStyledItemDelegate(parent),
      m_messageRole(roles.message),
      m_idRole(roles.id),
      m_channelIdRole(roles.channelId),
      m_translatedTextRole(roles.translatedText),
      m_channels(channels),
      m_keywords(keywords),
      m_clock(clock),
      m_symbols(std::move(symbols)) {}

// A real change drops all heights and layouts, because font size alters both and the profanity
// mask is not among the values a cached layout is compared with. No signal is sent, so the view
// sees the new heights only when it asks again.
void MessageBubbleDelegate::setSettings(const Settings& settings) {
    if (settings == m_settings) {
        return;
    }
    m_settings = settings;
    invalidateSizes();
}

// Needed whenever something outside the row's own text changes how it is styled or sized, such as
// the keywords, which the cached layouts are not compared with.
void MessageBubbleDelegate::invalidateSizes() {
    m_heights.clear();
    m_estimates.clear();
    forgetLayouts();
}

void MessageBubbleDelegate::invalidateSize(const QUuid& messageId) {
    m_heights.remove(messageId);
    if (const auto found = m_layouts.constFind(messageId); found != m_layouts.cend()) {
        // m_cachedCharacters must equal the sum of the source sizes in m_layouts, so the size is
        // subtracted while the entry still exists.
        m_cachedCharacters -= (*found)->source.size();
        m_layouts.erase(found);
    }
}

// Entries are shared pointers, so a caller still holding a layout keeps it alive after this.
void MessageBubbleDelegate::forgetLayouts() const {
    m_layouts.clear();
    m_cachedCharacters = 0;
    m_liveLayout.reset();
}

// Returns the cached layout if it was made from the same text, font, width and slant, and
// otherwise makes a new one and stores it. Rows with an id go into m_layouts, which is bounded by
// entry count and by total characters. The live row has one slot, replaced whenever its text
// changes, and takes no part in those limits.
MessageBubbleDelegate::LaidOutTextPtr MessageBubbleDelegate::laidOutText(
    const std::optional<QUuid>& id, const BubbleContent& content, double textWidth) const {
    const FontDescriptor font = baseFontOf(content);
    const bool italic = content.isLiveRow;
    std::shared_ptr<LaidOutText>* slot = nullptr;
    if (id) {
        const auto found = m_layouts.find(*id);
        if (found != m_layouts.end()) {
            if ((*found)->fits(content.shownText, font, textWidth, italic)) {
                (*found)->lastUse = ++m_layoutUse;
                return *found;
            }
            // The entry is outdated, for example after a resize. Its characters are taken off the
            // total before it goes, and the replacement is counted when it is inserted below.
            m_cachedCharacters -= (*found)->source.size();
            m_layouts.erase(found);
        }
    } else {
        if (m_liveLayout && m_liveLayout->fits(content.shownText, font, textWidth, italic))
            return m_liveLayout;
        slot = &m_liveLayout;
    }

    auto made = std::make_shared<LaidOutText>();
    TextBlock block =
        layOutText(rowText(content, m_keywords, m_settings.maskProfanity), font, textWidth, italic);
    ++m_textLayoutsMade;
    made->layout = std::move(block.layout);
    made->height = block.height;
    made->textWidth = textWidth;
    made->source = content.shownText;
    made->font = font;
    made->italic = italic;
    made->lastUse = ++m_layoutUse;
    if (slot) {
        *slot = made;
        return made;
    }

    // Room for the new entry: the least recently used go first.
    const qsizetype characters = made->source.size();
    // Each round removes the entry with the smallest lastUse. The loop also ends when the cache is
    // empty, so a text longer than the whole character limit is still stored, as the only entry.
    while (!m_layouts.isEmpty() && (m_layouts.size() >= kMaxCachedLayouts ||
                                    m_cachedCharacters + characters > kMaxCachedCharacters)) {
        auto oldest = m_layouts.begin();
        for (auto it = m_layouts.begin(); it != m_layouts.end(); ++it) {
            if ((*it)->lastUse < (*oldest)->lastUse)
                oldest = it;
        }
        m_cachedCharacters -= (*oldest)->source.size();
        m_layouts.erase(oldest);
    }
    m_layouts.insert(*id, made);
    m_cachedCharacters += characters;
    return made;
}

// The live role is asked first, so a row that carries it is never read as a message. A row with
// neither gives no content: paint() then draws nothing and measure() reports no change.
std::optional<BubbleContent> MessageBubbleDelegate::contentAt(const QModelIndex& index) const {
    const QVariant live = index.data(LiveRowState::kLiveRowRole);
    if (live.isValid()) {
        const LiveRow row = live.value<LiveRow>();
        return BubbleContent::forLiveText(row.channel, row.text, m_settings.fontSize);
    }
    const QVariant message = index.data(m_messageRole);
    if (!message.isValid()) {
        return std::nullopt;
    }
    return BubbleContent::forMessage(message.value<Message>(), m_channels,
                                     m_settings.selectedGroupId, m_settings.fontSize);
}

QString MessageBubbleDelegate::metaText(const BubbleContent& content) const {
    return content.isLiveRow
               ? BubbleContent::kTypingLabel
               : content.timeText(m_clock.now(), m_settings.relativeTimestamps, m_settings.english);
}

// Goes through the same rowText() call as the layout, so masked words come out here as they are
// painted.
QString MessageBubbleDelegate::drawnText(const BubbleContent& content) const {
    return rowText(content, m_keywords, m_settings.maskProfanity).text();
}

// The avatar and the text column stand side by side, so the taller one counts. With an avatar of
// 28, a header of 14 and one text line of 16, the column is 14 + 4 + 16 = 34, and the row is 34 +
// 14 + 4 = 52.
int MessageBubbleDelegate::exactHeight(const std::optional<QUuid>& id, const BubbleContent& content,
                                       int width) const {
    const RowGeometry g = geometryFor(content, width);
    const LaidOutTextPtr text = laidOutText(id, content, g.textWidth);
    const double inner = std::max(g.avatar, g.headerHeight + kLineSpacing + text->height);
    return static_cast<int>(std::ceil(inner + 2 * kChromeVertical + kRowGap));
}

// Lines of about the average character width: close enough to place rows far from the
// viewport, without styling or laying out their text.
int MessageBubbleDelegate::estimatedHeight(const QModelIndex& index, int width) const {
    std::optional<Channel> channel;
    const QVariant channelId = index.data(m_channelIdRole);
    if (channelId.isValid()) {
        channel = m_channels.channel(channelId.toUuid());
    }
    const double base = BubbleMetrics::baseSizeFor(channel, m_settings.fontSize);
    // Fonts are measured once per base size and the result reused for the other rows of that size.
    // The entry also holds the text width, so sizeHint() clears the table when the viewport width
    // changes.
    auto found = m_estimates.constFind(base);
    if (found == m_estimates.cend()) {
        // An empty content is enough, since geometryFor() reads nothing but the metrics.
        BubbleContent probe;
        probe.metrics = BubbleMetrics::forBaseSize(base);
        const RowGeometry g = geometryFor(probe, width);
        const QFontMetricsF text(pointFont(base));
        found = m_estimates.insert(base, Estimate{width, g.avatar, g.headerHeight, g.textWidth,
                                                  text.lineSpacing(), text.averageCharWidth()});
    }
    const QVariant translated = index.data(m_translatedTextRole);
    // A translation that isn't empty is what gets counted; otherwise the display text is.
    const qsizetype characters = translated.isValid() && !translated.toString().isEmpty()
                                     ? translated.toString().size()
                                     : index.data(Qt::DisplayRole).toString().size();
    // 200 characters of average width 7 in a column of 344 give 1400 / 344 = 4.07, rounded up to 5
    // lines. Line breaks in the text are not counted, so the true height can differ either way. An
    // empty text counts as one line.
    const double lines =
        std::max(1.0, std::ceil(static_cast<double>(characters) * found->charWidth /
                                std::max(found->textWidth, 1.0)));
    const double inner =
        std::max(found->avatar, found->headerHeight + kLineSpacing + lines * found->lineHeight);
    return static_cast<int>(std::ceil(inner + 2 * kChromeVertical + kRowGap));
}

// Called for very many rows, so it does no text layout for messages: a height cached for this
// width is returned, exact or not, and otherwise an estimate is stored and returned. Entries for
// another width are overwritten as their rows are asked for.
QSize MessageBubbleDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    ++m_sizeHintsGiven;
    const int width = viewportWidth(option);
    if (m_estimateWidth != width) {
        m_estimates.clear();
        m_estimateWidth = width;
    }
    const QVariant idValue = index.data(m_idRole);
    if (!idValue.isValid()) {
        // The live row: always measured, it is one row.
        const std::optional<BubbleContent> content = contentAt(index);
        return QSize(width, content ? exactHeight(std::nullopt, *content, width) : 0);
    }
    const QUuid id = idValue.toUuid();
    const auto cached = m_heights.constFind(id);
    if (cached != m_heights.cend() && cached->width == width) {
        return QSize(width, cached->height);
    }
    const int height = estimatedHeight(index, width);
    m_heights.insert(id, CachedHeight{width, height, false});
    return QSize(width, height);
}

// Replaces an estimate with the exact height, and returns true only if the view has to place rows
// again. An estimate of 116 that measures 100 returns true; one that measures 116 returns false
// but is still marked exact, so the next call stops early. The live row has no id and returns
// false.
bool MessageBubbleDelegate::measure(const QModelIndex& index, int width) const {
    const QVariant idValue = index.data(m_idRole);
    if (!idValue.isValid()) {
        return false;
    }
    const QUuid id = idValue.toUuid();
    const auto cached = m_heights.constFind(id);
    if (cached != m_heights.cend() && cached->width == width && cached->exact) {
        return false;
    }
    const std::optional<BubbleContent> content = contentAt(index);
    if (!content) {
        return false;
    }
    const int height = exactHeight(id, *content, width);
    // Worked out before the insert, which overwrites the entry that `cached` points to.
    const bool changed =
        cached == m_heights.cend() || cached->width != width || cached->height != height;
    m_heights.insert(id, CachedHeight{width, height, true});
    return changed;
}

// Gives the cached height, estimated or exact, without computing anything; -1 means there is none
// for this width, as for the live row.
int MessageBubbleDelegate::knownHeight(const QModelIndex& index, int width) const {
    const QVariant idValue = index.data(m_idRole);
    if (!idValue.isValid()) {
        return -1;
    }
    const auto cached = m_heights.constFind(idValue.toUuid());
    return cached != m_heights.cend() && cached->width == width ? cached->height : -1;
}

// Draws from back to front: chrome, focus ring, avatar, header, text, then the automation badge
// over them all.
void MessageBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const std::optional<BubbleContent> content = contentAt(index);
    if (!content) {
        return;
    }
    const QPalette& palette = option.palette;
    const bool dark = isDarkPalette(palette);
    const QColor primary = palette.color(QPalette::Text);
    const QColor secondary = secondaryColour(palette);
    const BubbleMetrics& m = content->metrics;
    const RowGeometry g = geometryFor(*content, option.rect.width());
    const QVariant idValue = index.data(m_idRole);
    const std::optional<QUuid> id =
        idValue.isValid() ? std::optional<QUuid>(idValue.toUuid()) : std::nullopt;
    // The shared pointer is held until the end of the paint, so `layout` stays valid even if the
    // cache drops the entry meanwhile.
    const LaidOutTextPtr laidOut = laidOutText(id, *content, g.textWidth);
    const QTextLayout& layout = *laidOut->layout;
    // The same sum as in exactHeight() without kRowGap, which leaves the gap between rows
    // unpainted below the chrome.
    const double chromeHeight =
        std::max(g.avatar, g.headerHeight + kLineSpacing + laidOut->height) + 2 * kChromeVertical;

    // A row placed by its estimate gets its true height once it is drawn; the view then
    // places the rows again (on the next turn, not inside this paint).
    if (measure(index, option.rect.width())) {
        QMetaObject::invokeMethod(
            const_cast<MessageBubbleDelegate*>(this),
            [self = QPointer<MessageBubbleDelegate>(const_cast<MessageBubbleDelegate*>(this)),
             index = QPersistentModelIndex(index)] {
                if (self && index.isValid()) {
                    emit self->sizeHintChanged(index);
                }
            },
            Qt::QueuedConnection);
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    // From here on, coordinates are relative to the row's top-left corner, as in RowGeometry.
    painter->translate(option.rect.topLeft());
    const QRectF row(0, 0, g.width, chromeHeight);
    paintChrome(*painter, row, palette, dark);
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        paintFocusMark(*painter, row, palette, dark);
    }
    paintAvatar(*painter, QRectF(kChromeHorizontal, kChromeVertical, g.avatar, g.avatar), *content,
                palette, dark, m_symbols);

    // Header: sender, then the time or the typing label, then the badge symbols.
    const QFont senderFont = pointFont(m.senderSize, QFont::Medium);
    const QFont metaFont = pointFont(m.metaSize);
    const QString meta = metaText(*content);
    const double metaWidth = QFontMetricsF(metaFont).horizontalAdvance(meta);
    const double badgesWidth = content->badgeSymbols.size() * (m.badgeSymbolSize + kHeaderSpacing);
    // The time and the badges keep their full width and the sender's name gets the rest. With a
    // text width of 344, a time of 50 and two badges of 10, that is 344 - 50 - 2 * 18 - 8 = 250; a
    // longer name is elided.
    const double senderRoom = std::max(g.textWidth - metaWidth - badgesWidth - kHeaderSpacing, 0.0);
    const QString sender =
        QFontMetricsF(senderFont).elidedText(content->senderName, Qt::ElideRight, senderRoom);
    double x = g.textLeft;
    const QRectF headerLine(x, kChromeVertical, g.textWidth, g.headerHeight);
    painter->setFont(senderFont);
    painter->setPen(toQColor(content->senderColor));
    const double senderWidth = QFontMetricsF(senderFont).horizontalAdvance(sender);
    // One unit of slack keeps rounding from clipping the last letter.
    painter->drawText(QRectF(x, headerLine.top(), senderWidth + 1, g.headerHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, sender);
    x += senderWidth + kHeaderSpacing;
    painter->setFont(metaFont);
    painter->setPen(secondary);
    painter->drawText(QRectF(x, headerLine.top(), metaWidth + 1, g.headerHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, meta);
    x += metaWidth + kHeaderSpacing;
    for (const QString& symbol : content->badgeSymbols) {
        const QRectF square(x, headerLine.center().y() - m.badgeSymbolSize / 2, m.badgeSymbolSize,
                            m.badgeSymbolSize);
        IconGlyphPainter::paint(
            *painter, square,
            IconGlyph::resolve(QStringLiteral("sf:") + symbol, {}, m.badgeSymbolSize), secondary,
            m_symbols);
        x += m.badgeSymbolSize + kHeaderSpacing;
    }

    // The text: primary colour (keyword colours inside it win); the live text slanted in
    // the secondary colour, whether or not the font has an italic face.
    painter->setPen(content->isLiveRow ? secondary : primary);
    // A keyword's colour on its own pale tint can be unreadable; such runs are drawn again
    // in a readable shade of the same colour.
    const QColor surface = composedOver(withAlpha(primary, dark ? 0.06 : 0.03),
                                        palette.color(dark ? QPalette::Window : QPalette::Base));
    // Worked out at each paint and passed as selections on top of the layout, so the cached
    // layouts don't depend on the palette and survive a change of colour scheme.
    const QList<QTextLayout::FormatRange> redraws =
        readableHighlightRuns(layout.formats(), surface);
    if (content->isLiveRow) {
        // Slanted about the first baseline, so the text stays in its column.
        const double baseline = layout.lineCount() > 0 ? layout.lineAt(0).ascent() : 0.0;
        painter->save();
        painter->translate(g.textLeft, g.textTop + baseline);
        // Passing true combines the shear with the translation already set, so it acts around the
        // baseline origin. The text is then drawn one ascent higher to put its first baseline
        // there.
        painter->setTransform(QTransform(1, 0, kFauxItalicShear, 1, 0, 0), true);
        layout.draw(painter, QPointF(0, -baseline), redraws);
        painter->restore();
    } else {
        // Only the lines that can be on screen: a long row may reach far past the viewport.
        QRectF clip;
        if (option.widget) {
            // Moves the widget's rectangle into row coordinates. If the row starts at y = -500 in
            // a widget 600 high, the clip covers 500 to 1100 of the row. Without a widget the clip
            // stays empty and every line is drawn.
            clip = QRectF(option.widget->rect()).translated(-QPointF(option.rect.topLeft()));
        }
        layout.draw(painter, QPointF(g.textLeft, g.textTop), redraws, clip);
    }

    if (content->showsAutomationBadge) {
        paintAutomationBadge(*painter, row, palette, dark);
    }
    painter->restore();
}
