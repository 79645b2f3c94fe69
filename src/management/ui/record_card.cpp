/*
 * Routes left clicks, chevron clicks and context-menu choices to the callbacks in m_actions,
 * leaving out those that are empty. A click looks up m_actions at the moment it happens, while the
 * menu works on a copy taken when it opens. The card's background and the chevron's icon both come
 * from the palette.
 */
#include "management/ui/record_card.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "management/ui/management_style.h"

RecordCard::RecordCard(QWidget* parent) : QFrame(parent), m_chevron(new QToolButton(this)) {
    setContentsMargins(16, 16, 16, 16);
    setCursor(Qt::PointingHandCursor);
    m_chevron->setAutoRaise(true);
    m_chevron->setIconSize(QSize(ManagementStyle::kChevronSize, ManagementStyle::kChevronSize));
    m_chevron->setObjectName(QStringLiteral("editChevron"));
    // The button consumes its own left clicks, so they do not arrive in mouseReleaseEvent and need
    // this separate route to the same callback.
    connect(m_chevron, &QToolButton::clicked, this, [this] {
        if (m_actions.edit)
            m_actions.edit();
    });
    updateChevron();
}

void RecordCard::setMenuTexts(const QString& edit, const QString& duplicate,
                              const QString& remove) {
    m_editText = edit;
    m_duplicateText = duplicate;
    m_removeText = remove;
    m_chevron->setAccessibleName(edit);
    m_chevron->setToolTip(edit);
}

void RecordCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ManagementStyle::paintCard(painter, rect(), palette());
}

void RecordCard::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the card before letting go cancels the click, because the release then lies
    // outside rect().
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_actions.edit) {
        m_actions.edit();
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void RecordCard::contextMenuEvent(QContextMenuEvent* event) {
    // The actions as they are when the menu opens: the record the card showed then, even
    // when the card shows another one by the time an item is chosen.
    const Actions actions = m_actions;
    // popup() returns at once, so the menu has to outlive this function; it deletes itself on
    // closing.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(m_editText, this, [edit = actions.edit] {
        if (edit)
            edit();
    });
    menu->addAction(m_duplicateText, this, [duplicate = actions.duplicate] {
        if (duplicate)
            duplicate();
    });
    QAction* remove = menu->addAction(m_removeText, this, [remove = actions.remove] {
        if (remove)
            remove();
    });
    remove->setObjectName(QStringLiteral("destructive"));
    menu->popup(event->globalPos());
}

void RecordCard::changeEvent(QEvent* event) {
    // The icon was made from the old palette's colours; unlike the painted background, it has to
    // be rebuilt.
    if (event->type() == QEvent::PaletteChange)
        updateChevron();
    QFrame::changeEvent(event);
}

void RecordCard::updateChevron() {
    m_chevron->setIcon(ManagementStyle::editChevron(palette()));
}
