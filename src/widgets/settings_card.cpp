/*
 * Builds a framed column whose title label is created first even when the title is empty, so
 * setTitle() can show or hide it later without touching the layout. Rows follow in the order
 * addRow() receives them, and paintEvent() draws the rounded background beneath these child
 * widgets.
 */
#include "widgets/settings_card.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

SettingsCard::SettingsCard(QWidget* parent) : SettingsCard(QString(), parent) {}

SettingsCard::SettingsCard(const QString& title, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("settingsCard"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_layout->setSpacing(kSpacing);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("settingsCardTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() + 1);
    m_title->setFont(headline);
    m_layout->addWidget(m_title);
    setTitle(title);
}

void SettingsCard::setTitle(const QString& title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    setAccessibleName(title);
}

QString SettingsCard::title() const {
    return m_title->text();
}

void SettingsCard::addRow(QWidget* row) {
    m_layout->addWidget(row);
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-wide pen inside the widget: at a width of 100 the path runs
    // from 0.5 to 99.5 and its stroke covers 0 to 100.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, kCornerRadius, kCornerRadius);
    painter.fillPath(path, palette().color(QPalette::Base));
    QColor outline = palette().color(QPalette::PlaceholderText);
    outline.setAlphaF(kOutlineOpacity);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}
