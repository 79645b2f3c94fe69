/*
 * Draws one group member as a fixed-size capsule with a dot and a name, with the size hint and the
 * painting built from the same constants and font.
 */
#include "management/ui/group_member_chip.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int kDot = 8;
constexpr int kSpacing = 4;
constexpr int kPadX = 8;
constexpr int kPadY = 4;
}  // namespace

GroupMemberChip::GroupMemberChip(const QString& name, const QColor& color, QWidget* parent)
    : QWidget(parent), m_name(name), m_color(color) {
    setObjectName(QStringLiteral("groupMemberChip"));
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont GroupMemberChip::chipFont() const {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

// Across, the parts add 28 to the name's width: 8 + 8 + 4 before it and 8 after, so a name 40 wide
// asks for 68.
QSize GroupMemberChip::sizeHint() const {
    const QFontMetrics metrics(chipFont());
    return {kPadX + kDot + kSpacing + metrics.horizontalAdvance(m_name) + kPadX,
            kPadY + std::max(metrics.height(), kDot) + kPadY};
}

void GroupMemberChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor capsule = m_color;
    capsule.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(capsule);
    const QRectF shape = rect();
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.setBrush(m_color);
    // Halving by 2.0 keeps the fraction: at height 23 the dot starts at 7.5.
    painter.drawEllipse(QRectF(kPadX, (height() - kDot) / 2.0, kDot, kDot));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(chipFont());
    // Starts at 20, where sizeHint() reserved the room for the text.
    painter.drawText(QRect(kPadX + kDot + kSpacing, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_name);
}
