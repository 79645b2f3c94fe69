#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// A number field with a stepper: a line edit and a pair of arrow buttons. The field only
// reports what the operator does (keystrokes, commits, clicks); the caller's state reads
// the text and tells the field what to show.
//
// Thread rules: main thread only.
class StepperField : public QWidget {
    Q_OBJECT

public:
    explicit StepperField(int fieldWidth, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

    // Shows `text` without reporting it; keeps the caret where it can.
    void showText(const QString& text);
    // A unit shown between the field and the stepper, in the secondary colour.
    void setUnit(const QString& unit);
    // Names the field and its buttons for assistive technology.
    void setAccessibleNames(const QString& field, const QString& increase, const QString& decrease);

signals:
    void textEdited(const QString& text);
    void committed(const QString& text);
    void stepped(int delta);

private:
    QLineEdit* m_edit;
    QLabel* m_unit;
    QToolButton* m_up;
    QToolButton* m_down;
};
