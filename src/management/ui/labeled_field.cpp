/*
 * Stacks a label above a row that holds the field, and keeps the visible label and the name read
 * by assistive technology the same.
 */
#include "management/ui/labeled_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

LabeledField::LabeledField(QWidget* field, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(this)), m_field(field), m_fieldRow(new QHBoxLayout) {
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setBuddy(field);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_label);
    m_fieldRow->setContentsMargins(0, 0, 0, 0);
    m_fieldRow->setSpacing(8);
    // Stretch 1 goes to the field alone, so trailing widgets keep their own width and the field
    // takes the rest.
    m_fieldRow->addWidget(field, 1);
    column->addLayout(m_fieldRow);
}

void LabeledField::setText(const QString& text) {
    m_label->setText(text);
    m_field->setAccessibleName(text);
}

void LabeledField::addTrailing(QWidget* widget) {
    m_fieldRow->addWidget(widget);
}
