/*
 * Provides the Cancel and Save bar for management editors and the function that builds such an
 * editor around it. The bar only shows buttons, texts and a message; layOutEditorDialog connects
 * the clicks to the dialog and to the caller's canSave and save callbacks. The keyboard shortcuts
 * click the Save button, so mouse and keyboard take the same path through those callbacks.
 */
#include "management/ui/editor_button_bar.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "management/ui/management_style.h"

EditorButtonBar::EditorButtonBar(QWidget* parent)
    : QWidget(parent),
      m_message(new QLabel(this)),
      m_cancel(new QPushButton(this)),
      m_save(new QPushButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    m_message->setObjectName(QStringLiteral("editorMessage"));
    // Keeps a message that contains markup characters from being read as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->hide();
    // The message, when shown, takes the free space; else the stretch pushes the buttons to
    // the trailing edge.
    row->addWidget(m_message, 1);
    row->addStretch();
    row->addWidget(m_cancel);
    row->addWidget(m_save);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    // The dialog's own Enter handling must not save: only Ctrl+Return does.
    m_cancel->setAutoDefault(false);
    // Qt turns auto-default on for push buttons inside a dialog, so it has to be switched off for
    // each one.
    m_save->setAutoDefault(false);
    // Return is the main key and Enter the one on the keypad; Qt treats them as different keys, so
    // each needs a shortcut.
    for (QKeySequence keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, parent ? parent : this);
        connect(shortcut, &QShortcut::activated, m_save, [this] {
            if (m_save->isEnabled())
                m_save->click();
        });
    }
}

void EditorButtonBar::setTexts(const QString& cancel, const QString& save) {
    m_cancel->setText(cancel);
    m_cancel->setAccessibleName(cancel);
    m_save->setText(save);
    m_save->setAccessibleName(save);
}

void EditorButtonBar::setMessage(const QString& message) {
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

void EditorButtonBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ManagementStyle::controlBackground(palette()));
}

void layOutEditorDialog(QDialog* dialog, const QList<QWidget*>& sections, EditorButtonBar* buttons,
                        std::function<bool()> canSave, std::function<bool()> save) {
    // Made without parents: adding the widgets to the scroll area and layouts below gives them
    // their owners.
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    for (QWidget* section : sections)
        formLayout->addWidget(section);
    // Takes up the spare height so that short forms keep their sections at the top.
    formLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the scroll area stretches, so the divider and buttons stay in view at the bottom
    // however long the form is.
    layout->addWidget(scroll, 1);
    layout->addWidget(divider);
    layout->addWidget(buttons);

    QObject::connect(buttons->cancelButton(), &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(buttons->saveButton(), &QPushButton::clicked, dialog,
                     [dialog, canSave = std::move(canSave), save = std::move(save)] {
                         // save runs only if canSave agrees, and a false result from either leaves
                         // the dialog open with its input.
                         if (canSave() && save())
                             dialog->accept();
                     });
}
