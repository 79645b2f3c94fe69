/*
 * Holds the whole title and the icon as members and derives from them what the two child labels
 * show. The setters, a resize and a font change lead to updateText() or updateSymbol(), so the
 * elided form is cut from the full title each time and the lost words come back when the column
 * grows.
 */
#include "widgets/settings_row_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

SettingsRowLabel::SettingsRowLabel(const QIcon& symbol, const QString& title, Lines lines,
                                   QWidget* parent)
    : QWidget(parent), m_title(title), m_symbol(symbol), m_lines(lines) {
    setObjectName(QStringLiteral("settingsRowLabel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSymbolSpacing);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("settingsRowSymbol"));
    m_icon->setFixedWidth(kSymbolWidth);
    m_icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_icon);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("settingsRowTitle"));
    // A title that contains something like "<b>" shows those characters instead of being read as
    // markup.
    m_label->setTextFormat(Qt::PlainText);
    if (m_lines == Lines::wrap) {
        m_label->setWordWrap(true);
    } else {
        // The elided text follows the width it is given; it never asks for more.
        m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_label->setMinimumWidth(0);
    }
    layout->addWidget(m_label, 1);
    updateSymbol();
    updateText();
}

void SettingsRowLabel::setTitle(const QString& title) {
    m_title = title;
    updateText();
}

void SettingsRowLabel::setSymbol(const QIcon& symbol) {
    m_symbol = symbol;
    updateSymbol();
}

QString SettingsRowLabel::shownText() const {
    return m_label->text();
}

void SettingsRowLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateText();
}

void SettingsRowLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // In another font the same width holds a different number of characters, so the text is elided
    // anew.
    if (event->type() == QEvent::FontChange)
        updateText();
}

void SettingsRowLabel::updateText() {
    // The accessible name is the full title, even while the label shows a shortened one.
    setAccessibleName(m_title);
    if (m_lines == Lines::wrap) {
        m_label->setText(m_title);
        return;
    }
    m_label->setText(m_label->fontMetrics().elidedText(m_title, Qt::ElideRight, m_label->width()));
}

void SettingsRowLabel::updateSymbol() {
    // The layout gives a hidden label neither its width nor the spacing after it, which is what
    // moves the title to the leading edge.
    m_icon->setVisible(!m_symbol.isNull());
    m_icon->setPixmap(m_symbol.isNull() ? QPixmap()
                                        : m_symbol.pixmap(QSize(kSymbolWidth, kSymbolWidth),
                                                          devicePixelRatioF()));
}
