/*
 * Draws the section headers of both matrix axes. The orientation given at construction picks the
 * fixed sizes and, in paintSection, whether a section is drawn as a column or as a row. Kind,
 * label, colour and lock state are read from the model during each paint and not cached, so a
 * repaint is enough to show a change. The grid stroke goes on last, over tint and label. Clicks
 * and context-menu requests are not handled here but leave as signals.
 */
#include "management/ui/routing_matrix_header_view.h"

#include <QPainter>

#include "management/routing_matrix_metrics.h"
#include "management/routing_matrix_model.h"
#include "management/ui/management_style.h"
#include "management/ui/routing_matrix_painting.h"

namespace {
// Replaces the alpha, from 0 to 1, instead of multiplying it, so a colour that was already
// translucent does not come out fainter.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Scales the size in points, so `base` must have one: Qt reports a point size of -1 for a font set
// in pixels.
QFont scaledFont(const QFont& base, double scale, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * scale);
    font.setWeight(weight);
    return font;
}
}  // namespace

RoutingMatrixHeaderView::RoutingMatrixHeaderView(Qt::Orientation orientation,
                                                 RoutingMatrixModel& model, QWidget* parent)
    : QHeaderView(orientation, parent), m_model(model) {
    setSectionsClickable(true);
    setHighlightSections(false);
    // Sections must keep their default size: RoutingMatrixView works out the table's size as
    // section count times defaultSectionSize().
    setSectionResizeMode(QHeaderView::Fixed);
    // With this policy a right click emits customContextMenuRequested, which RoutingMatrixView
    // answers with the section's menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    if (orientation == Qt::Horizontal) {
        setDefaultSectionSize(int(RoutingMatrixSizes::kColumnWidth));
        setMinimumSectionSize(int(RoutingMatrixSizes::kColumnWidth));
        setFixedHeight(int(RoutingMatrixSizes::kColumnHeaderHeight));
    } else {
        setDefaultSectionSize(int(RoutingMatrixSizes::kCellHeight));
        setMinimumSectionSize(int(RoutingMatrixSizes::kCellHeight));
        setFixedWidth(int(RoutingMatrixSizes::kRowHeaderWidth));
    }
    setObjectName(orientation == Qt::Horizontal ? QStringLiteral("matrixColumnHeaders")
                                                : QStringLiteral("matrixRowHeaders"));
}

void RoutingMatrixHeaderView::paintSection(QPainter* painter, const QRect& rect,
                                           int logicalIndex) const {
    if (!rect.isValid())
        return;
    painter->save();
    // The rotated labels do not clip themselves; without this a long one could run into the
    // neighbouring sections.
    painter->setClipRect(rect);
    painter->fillRect(rect, palette().color(QPalette::Base));
    if (orientation() == Qt::Horizontal)
        paintColumn(*painter, rect, logicalIndex);
    else
        paintRow(*painter, rect, logicalIndex);
    RoutingMatrixPainting::innerGridStroke(*painter, rect, palette());
    painter->restore();
}

void RoutingMatrixHeaderView::paintColumn(QPainter& painter, const QRectF& rect,
                                          int section) const {
    using Kind = RoutingMatrixModel::HeaderKind;
    const Kind kind = m_model.headerKind(Qt::Horizontal, section);
    const QString label = m_model.headerData(section, Qt::Horizontal).toString();
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = ManagementStyle::secondary(palette());
    const QFont headline = scaledFont(font(), 1.1, QFont::DemiBold);
    switch (kind) {
        case Kind::channel: {
            const bool locked = m_model.headerLocked(Qt::Horizontal, section);
            // A channel without a colour falls back to a default RgbaColor. Whatever alpha the
            // colour has is replaced below, by 0.1 for a locked channel and 0.16 for others.
            const QColor color = ManagementStyle::toColor(
                m_model.headerColor(Qt::Horizontal, section).value_or(RgbaColor{}));
            painter.fillRect(rect, withAlpha(color, locked ? 0.1 : 0.16));
            RoutingMatrixPainting::rotatedColumnLabel(painter, rect, label, headline, 270, 0.38,
                                                      false, text);
            break;
        }
        case Kind::deviceCollapsed:
        case Kind::deviceSheet: {
            const bool collapsed = kind == Kind::deviceCollapsed;
            painter.fillRect(rect, withAlpha(secondary, collapsed ? 0.06 : 0.1));
            const QIcon chevron = ManagementStyle::symbol(
                collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.left"),
                secondary);
            // A 12-px square, centred sideways and 4 px below the top edge.
            const QRectF chevronRect(rect.center().x() - 6, rect.top() + 4, 12, 12);
            chevron.paint(&painter, chevronRect.toRect());
            // The label's band starts 16 px down, under the chevron. In a 150-px header it is 130
            // px high and so ends 4 px above the bottom edge. The minimum takes over when the
            // header is lower than 76 px (collapsed) or 74 px (opened).
            const double band = std::max(rect.height() - 20, collapsed ? 56.0 : 54.0);
            const QRectF bandRect(rect.left(), chevronRect.bottom(), rect.width(), band);
            // Device names are cut at full size, while channel and input labels first shrink to as
            // little as 38 %.
            RoutingMatrixPainting::rotatedColumnLabel(painter, bandRect, label, headline, 270, 0.38,
                                                      true, text);
            break;
        }
        case Kind::input: {
            painter.fillRect(rect, withAlpha(secondary, 0.04));
            RoutingMatrixPainting::rotatedColumnLabel(painter, rect, label,
                                                      scaledFont(font(), 0.95, QFont::Bold), 270,
                                                      0.38, false, text);
            break;
        }
        case Kind::group:
        // These kinds show just the base fill and grid stroke that paintSection draws.
        case Kind::none:
            break;
    }
}

void RoutingMatrixHeaderView::paintRow(QPainter& painter, const QRectF& rect, int section) const {
    using Kind = RoutingMatrixModel::HeaderKind;
    const Kind kind = m_model.headerKind(Qt::Vertical, section);
    const QString label = m_model.headerData(section, Qt::Vertical).toString();
    const QColor secondary = ManagementStyle::secondary(palette());
    // Tints fill the whole of `rect`; icons and text stay within `content`, which the branches
    // below narrow further to make room for their symbol.
    QRectF content = rect.adjusted(6, 0, -6, 0);
    if (kind == Kind::channel) {
        const bool locked = m_model.headerLocked(Qt::Vertical, section);
        const QColor color = ManagementStyle::toColor(
            m_model.headerColor(Qt::Vertical, section).value_or(RgbaColor{}));
        painter.fillRect(rect, withAlpha(color, locked ? 0.1 : 0.16));
        if (locked) {
            // The lock follows the name; the name gives way to it.
            const QRectF lock(content.right() - 12, content.center().y() - 6, 12, 12);
            ManagementStyle::symbol(QStringLiteral("lock.fill"), secondary)
                .paint(&painter, lock.toRect());
            // The name loses 18 px on the right: 12 for the lock and 6 for the gap.
            content.setRight(lock.left() - 6);
        }
    } else if (kind == Kind::group) {
        painter.fillRect(rect, withAlpha(secondary, 0.06));
        const QRectF icon(content.left(), content.center().y() - 7, 14, 14);
        ManagementStyle::symbol(QStringLiteral("person.2.fill"),
                                palette().color(QPalette::Highlight))
            .paint(&painter, icon.toRect());
        // The name starts 20 px further right, after the 14-px icon and a 6-px gap.
        content.setLeft(icon.right() + 6);
    } else {
        // Other kinds have no row label and keep the plain base under the grid stroke.
        return;
    }
    // At most two lines; a name that does not fit shrinks to 72 % before it is cut.
    QFont name = scaledFont(font(), 0.95, QFont::DemiBold);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
    const double twoLines = QFontMetricsF(name).lineSpacing() * 2;
    // The wrapped text is measured at the width left over beside the symbol, and its height can
    // exceed `content`; that excess is what shows that a third line would be needed.
    if (QFontMetricsF(name).boundingRect(content, flags, label).height() > twoLines)
        name.setPointSizeF(name.pointSizeF() * 0.72);
    painter.setFont(name);
    painter.setPen(palette().color(QPalette::WindowText));
    QString shown = label;
    const QFontMetricsF metrics(name);
    // Measured again, since the font may have shrunk. elidedText works on a single line, so the
    // two lines are treated as one of double width, less two average characters for the space word
    // wrapping leaves unused: with 100 px of width and 7-px characters the text is cut at 186 px.
    if (metrics.boundingRect(content, flags, shown).height() > metrics.lineSpacing() * 2)
        shown = metrics.elidedText(label, Qt::ElideRight,
                                   content.width() * 2 - metrics.averageCharWidth() * 2);
    painter.drawText(content, flags, shown);
}
