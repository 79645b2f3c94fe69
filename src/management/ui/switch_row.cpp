/*
 * Lays out an icon, a label and a switch in one row, which the two setters then fill.
 */
#include "management/ui/switch_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "widgets/toggle_switch.h"

SwitchRow::SwitchRow(QWidget* parent)
    : QWidget(parent),
      m_icon(new QLabel(this)),
      m_label(new QLabel(this)),
      m_switch(new ToggleSwitch(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    m_icon->hide();
    // Otherwise QLabel detects the format itself and would render text that looks like HTML.
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_icon);
    row->addWidget(m_label, 1);
    row->addWidget(m_switch);
}

void SwitchRow::setText(const QString& text) {
    m_label->setText(text);
    m_switch->setAccessibleName(text);
}

void SwitchRow::setIcon(const QIcon& icon, int side) {
    m_icon->setPixmap(icon.pixmap(QSize(side, side)));
    // The icon takes up no room in the row until one that is not null is set.
    m_icon->setVisible(!icon.isNull());
}
