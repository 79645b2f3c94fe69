#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// A text field of the management editors with its label above it, so a filled field still
// says what it holds. The label is the field's buddy and its text is the field's accessible
// name. Widgets added with addTrailing() sit beside the field (a visibility button).
//
// Thread rules: main thread only.
class LabeledField : public QWidget {
    Q_OBJECT

public:
    explicit LabeledField(QWidget* field, QWidget* parent = nullptr);

    void setText(const QString& text);
    QLabel* label() const { return m_label; }
    QWidget* field() const { return m_field; }
    void addTrailing(QWidget* widget);

private:
    QLabel* m_label;
    QWidget* m_field;
    QHBoxLayout* m_fieldRow;
};
