/*
 * Lays out a scrolled column that starts as a hidden title and a closing stretch, with addCard()
 * slipping each card in between. The placement chosen at construction decides the alignment of the
 * title and of every card added. The scroll bar's style sheet is derived from the palette, so it
 * is built once at the end of construction and again on each palette change.
 */
#include "widgets/settings_page.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

SettingsPage::SettingsPage(Placement placement, QWidget* parent)
    : QScrollArea(parent), m_placement(placement) {
    setObjectName(QStringLiteral("settingsPage"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("settingsPageColumn"));
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_layout->setSpacing(kSpacing);
    m_title = new QLabel(m_column);
    m_title->setObjectName(QStringLiteral("settingsPageTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    m_title->setFont(font);
    m_title->hide();
    m_layout->addWidget(m_title, 0,
                        m_placement == Placement::centered ? Qt::AlignHCenter : Qt::Alignment());
    // addCard() counts on this stretch staying the last item of the layout.
    m_layout->addStretch(1);
    setWidget(m_column);
    // The page draws on the window's background, like the list beside it.
    viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the column's background filling on.
    m_column->setAutoFillBackground(false);
    styleScrollBar();
}

void SettingsPage::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        styleScrollBar();
}

// The style's own thumb takes the page's colour in both themes and only its groove stands
// out, so the bar read as pointing the other way.
void SettingsPage::styleScrollBar() {
    const QColor text = palette().color(QPalette::WindowText);
    const QString thumb =
        QStringLiteral("rgba(%1, %2, %3, 0.55)").arg(text.red()).arg(text.green()).arg(text.blue());
    // Of the 12px bar, the 2px margins leave a thumb 8px wide, so the 4px radius rounds its ends
    // fully.
    const QString sheet =
        QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 12px; margin: 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
            "min-height: 32px; margin: 2px 2px 2px 2px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
            "{ background: transparent; }")
            .arg(thumb);
    // Setting a style sheet makes Qt style the bar anew, so a palette change that leaves the text
    // colour alone skips it.
    if (verticalScrollBar()->styleSheet() != sheet)
        verticalScrollBar()->setStyleSheet(sheet);
}

// With only the title and the stretch the count is 2, so the first card goes in at index 1 and the
// second at 2.
void SettingsPage::addCard(QWidget* card) {
    // Before the closing stretch, so the cards stay at the top.
    m_layout->insertWidget(m_layout->count() - 1, card, 0,
                           m_placement == Placement::centered ? Qt::AlignHCenter : Qt::Alignment());
}

void SettingsPage::setTitle(const QString& title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    setAccessibleName(title);
}
