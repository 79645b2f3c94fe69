/*
 * Takes the operator's typed message and asks for it to be sent, without sending anything itself.
 * Each text change updates the Send button and the field's height. Return in the field and a click
 * or shortcut on the button end in the same sendRequested signal, after which the receiver can
 * read text() and call clear().
 */
#include "transcript/ui/typed_input_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include "widgets/appearance_palette.h"

TypedInputBar::TypedInputBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("typedInputBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(10);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("typedInputField"));
    m_field->setTabChangesFocus(true);
    m_field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->installEventFilter(this);
    layout->addWidget(m_field, 1);

    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setDefault(true);
    m_send->setEnabled(false);
    layout->addWidget(m_send, 0, Qt::AlignVCenter);

    // Blanks and line breaks alone leave the button off. clear() also comes through here, which
    // turns the button off and shrinks the field to one line.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        m_send->setEnabled(!m_field->toPlainText().trimmed().isEmpty());
        fitHeight();
    });
    connect(m_send, &QPushButton::clicked, this, &TypedInputBar::sendRequested);
    fitHeight();
}

QString TypedInputBar::text() const {
    return m_field->toPlainText();
}

void TypedInputBar::clear() {
    m_field->clear();
}

void TypedInputBar::relabel(bool english) {
    m_field->setPlaceholderText(english ? QStringLiteral("Type a message…")
                                        : QStringLiteral("输入消息…"));
    m_field->setAccessibleName(english ? QStringLiteral("Message") : QStringLiteral("消息"));
    m_send->setText(english ? QStringLiteral("Send") : QStringLiteral("发送"));
    // Sends from anywhere in the window, not only from the field; a disabled button (nothing
    // typed) takes no shortcut. Set after the text, which replaces a button's shortcut.
    m_send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    m_send->setAccessibleName(m_send->text());
}

bool TypedInputBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
            // Emitted even for an empty or blank field, since the button's state is not consulted
            // here; the receiver has to check the text.
            emit sendRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TypedInputBar::fitHeight() {
    // One to four lines of the field's font, then it scrolls.
    const QFontMetrics metrics(m_field->font());
    int lines = 0;
    // A block not laid out yet reports no lines and counts as one; a wrapped paragraph counts each
    // of its visual lines.
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // Past four lines the field scrolls; below that a scroll bar would only crowd it.
    m_field->setVerticalScrollBarPolicy(lines > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Clamped only after the policy has used the true count: six lines allow the scroll bar, then
    // size the field for four.
    lines = std::clamp(lines, 1, 4);
    // With line spacing 17, frame width 1 and document margin 4 this is 2 + 8 + 8 = 18, so two
    // lines give 34 + 18 = 52 pixels.
    const int frame =
        2 * m_field->frameWidth() + static_cast<int>(2 * m_field->document()->documentMargin()) + 8;
    m_field->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

void TypedInputBar::paintEvent(QPaintEvent*) {
    AppearancePalette::paintTranscriptBackground(this, true);
}
