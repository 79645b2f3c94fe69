/*
 * Builds one clickable card from two labels, a lock and a chevron button, and turns input on it
 * into signals that carry a channel. setChannel() fills the children and keeps a copy of the
 * channel, its lock state and the language, which the click and menu handlers read later. The
 * chevron and a left click on the card both go through editIfAllowed(), while the context menu
 * emits with its own copy of the channel. The card changes no channel itself; whoever receives the
 * signals acts on them.
 */
#include "management/ui/channel_card.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "management/channel_card_text.h"
#include "management/ui/management_style.h"

ChannelCard::ChannelCard(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("channelCard"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(this);
    // QLabel would otherwise guess the format, and a name holding markup would be rendered instead
    // of shown as typed.
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    m_title->setFont(headline);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("channelCardSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_subtitle->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_subtitle->setFont(caption);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // The stretch of 1 gives the texts all spare width, which keeps the lock and the chevron at
    // the right edge.
    row->addLayout(texts, 1);
    m_lock = new QLabel(this);
    row->addWidget(m_lock);
    m_chevron = new QToolButton(this);
    m_chevron->setObjectName(QStringLiteral("channelCardEdit"));
    m_chevron->setAutoRaise(true);
    m_chevron->setIconSize(QSize(ManagementStyle::kChevronSize, ManagementStyle::kChevronSize));
    row->addWidget(m_chevron);
    connect(m_chevron, &QToolButton::clicked, this, &ChannelCard::editIfAllowed);
    updateIcons();
}

bool ChannelCard::setChannel(const Channel& channel, const QString& subtitle, bool english) {
    // m_shown makes the first call go through even when the given channel equals the
    // default-constructed m_channel; without it the labels would stay empty. Subtitle and language
    // are compared too, since either can change while the channel stays the same.
    if (m_shown && channel == m_channel && subtitle == m_subtitle->text() && english == m_english)
        return false;
    m_shown = true;
    m_channel = channel;
    m_english = english;
    m_locked = ChannelCardText::isLocked(channel);
    m_title->setText(channel.displayName());
    const RgbaColor color = channel.displayColor();
    // Starts from the label's own palette so that only the text colour is replaced.
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText,
                     QColor::fromRgbF(float(color.red), float(color.green), float(color.blue)));
    m_title->setPalette(palette);
    m_subtitle->setText(subtitle);
    m_lock->setVisible(m_locked);
    m_chevron->setEnabled(!m_locked);
    m_chevron->setAccessibleName(english ? QStringLiteral("Edit") : QStringLiteral("编辑"));
    m_lock->setAccessibleName(english ? QStringLiteral("Locked") : QStringLiteral("已锁定"));
    setAccessibleName(channel.displayName());
    setAccessibleDescription(subtitle);
    return true;
}

QString ChannelCard::subtitle() const {
    return m_subtitle->text();
}

// The lock is tested here as well, because disabling the chevron does not stop clicks on the rest
// of the card.
void ChannelCard::editIfAllowed() {
    if (!m_locked)
        emit editRequested(m_channel);
}

void ChannelCard::mouseReleaseEvent(QMouseEvent* event) {
    // A press on the card delivers its release here even when the pointer has left, so the
    // position check lets the user cancel by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        editIfAllowed();
    QFrame::mouseReleaseEvent(event);
}

void ChannelCard::contextMenuEvent(QContextMenuEvent* event) {
    // Not run in a loop of its own: the list may give the card another channel, or delete
    // it, while the menu is open. The menu acts on the channel shown when it opened.
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to free itself on closing; as a child of the card
    // it also goes when the card does.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const Channel channel = m_channel;
    QAction* edit = menu->addAction(m_english ? QStringLiteral("Edit") : QStringLiteral("编辑"),
                                    this, [this, channel] { emit editRequested(channel); });
    // Only Edit depends on the lock; Duplicate and Delete stay available for a locked channel.
    edit->setEnabled(!m_locked);
    menu->addAction(m_english ? QStringLiteral("Duplicate") : QStringLiteral("复制"), this,
                    [this, channel] { emit duplicateRequested(channel); });
    menu->addAction(m_english ? QStringLiteral("Delete") : QStringLiteral("删除"), this,
                    [this, channel] { emit deleteRequested(channel); });
    menu->popup(event->globalPos());
}

void ChannelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen one pixel wide is centred on its path, so the half pixel inset keeps the border inside
    // the card and on whole pixels: a card 100 wide gets edges at 0.5 and 99.5, covering 0 to 1
    // and 99 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, palette().color(QPalette::Base));
    QColor border = palette().color(QPalette::PlaceholderText);
    border.setAlphaF(0.35f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

void ChannelCard::changeEvent(QEvent* event) {
    // The background and border read the palette at each paint, but the chevron is a finished icon
    // and must be made again.
    if (event->type() == QEvent::PaletteChange)
        updateIcons();
    QFrame::changeEvent(event);
}

void ChannelCard::updateIcons() {
    // Tinted from the palette, so it follows light and dark mode alike.
    m_chevron->setIcon(ManagementStyle::editChevron(palette()));
    m_lock->setText(QStringLiteral("🔒"));
}
