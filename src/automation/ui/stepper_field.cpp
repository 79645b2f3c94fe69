/*
 * Lays out a line edit, a unit label and two arrows, and forwards what the operator does as the
 * field's own signals. It parses and changes no number itself: the owner reacts to a signal and
 * answers with showText().
 */
#include "automation/ui/stepper_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

StepperField::StepperField(int fieldWidth, QWidget* parent)
    : QWidget(parent),
      m_edit(new QLineEdit(this)),
      m_unit(new QLabel(this)),
      m_up(new QToolButton(this)),
      m_down(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_edit->setFixedWidth(fieldWidth);
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_edit);
    m_unit->setForegroundRole(QPalette::PlaceholderText);
    m_unit->hide();
    row->addWidget(m_unit);

    auto* arrows = new QVBoxLayout;
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (QToolButton* button : {m_up, m_down}) {
        button->setArrowType(button == m_up ? Qt::UpArrow : Qt::DownArrow);
        button->setAutoRaise(true);
        button->setFixedSize(16, 11);
        // Keeps the arrows out of the tab order and leaves the focus in the line edit while they
        // are clicked.
        button->setFocusPolicy(Qt::NoFocus);
        arrows->addWidget(button);
    }
    row->addLayout(arrows);

    connect(m_edit, &QLineEdit::textEdited, this, &StepperField::textEdited);
    // Return fires editingFinished even when nothing was typed, so committed can carry an
    // unchanged text.
    connect(m_edit, &QLineEdit::editingFinished, this, [this] { emit committed(m_edit->text()); });
    connect(m_up, &QToolButton::clicked, this, [this] { emit stepped(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

void StepperField::showText(const QString& text) {
    // Setting an equal text would still drop the selection and the undo history.
    if (m_edit->text() == text)
        return;
    const int caret = m_edit->cursorPosition();
    const QSignalBlocker block(m_edit);
    m_edit->setText(text);
    // setText() moves the caret to the end; a caret at 5 goes to 3 when the new text is "120".
    m_edit->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
}

void StepperField::setUnit(const QString& unit) {
    m_unit->setText(unit);
    m_unit->setVisible(!unit.isEmpty());
}

void StepperField::setAccessibleNames(const QString& field, const QString& increase,
                                      const QString& decrease) {
    m_edit->setAccessibleName(field);
    m_up->setAccessibleName(increase);
    m_down->setAccessibleName(decrease);
}
