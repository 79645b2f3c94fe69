/*
 * Sets a fixed-width label and a control column apart with a stretch between them. The column
 * exists even without a control, so setControl() can fill or empty it later.
 */
#include "widgets/settings_row.h"

#include <QHBoxLayout>

SettingsRow::SettingsRow(QWidget* label, QWidget* control, int labelWidth, QWidget* parent)
    : QWidget(parent), m_label(label) {
    setObjectName(QStringLiteral("settingsRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, kVerticalMargin, 0, kVerticalMargin);
    layout->setSpacing(kSpacing);
    m_label->setParent(this);
    m_label->setFixedWidth(labelWidth);
    layout->addWidget(m_label, 0, Qt::AlignVCenter | Qt::AlignLeft);
    layout->addStretch(1);
    m_controlColumn = new QWidget(this);
    m_controlColumn->setObjectName(QStringLiteral("settingsRowControl"));
    m_controlColumn->setMinimumWidth(kMinimumControlWidth);
    m_controlLayout = new QHBoxLayout(m_controlColumn);
    m_controlLayout->setContentsMargins(0, 0, 0, 0);
    m_controlLayout->addStretch(1);
    layout->addWidget(m_controlColumn, 0, Qt::AlignVCenter);
    setControl(control);
}

void SettingsRow::setControl(QWidget* control) {
    // The old control is destroyed at once, which also takes it out of the layout; pointers to it
    // kept elsewhere dangle. Passing null leaves the column empty at its minimum width.
    if (m_control)
        delete m_control;
    m_control = control;
    if (m_control)
        m_controlLayout->addWidget(m_control, 0, Qt::AlignVCenter | Qt::AlignRight);
}
