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

void GroupMemberChip::setMember(const QString& name, const QColor& color) {
    if (name == m_name && color == m_color)
        return;
    m_name = name;
    m_color = color;
    setAccessibleName(name);
    updateGeometry();
    update();
}

QFont GroupMemberChip::chipFont(const QFont& font) {
    QFont f = font;
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

int GroupMemberChip::heightFor(const QFont& font) {
    return kPadY + std::max(QFontMetrics(chipFont(font)).height(), kDot) + kPadY;
}

QSize GroupMemberChip::sizeHint() const {
    const QFontMetrics metrics(chipFont(font()));
    return {kPadX + kDot + kSpacing + metrics.horizontalAdvance(m_name) + kPadX, heightFor(font())};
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
    painter.drawEllipse(QRectF(kPadX, (height() - kDot) / 2.0, kDot, kDot));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(chipFont(font()));
    painter.drawText(QRect(kPadX + kDot + kSpacing, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_name);
}
