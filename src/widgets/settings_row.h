#pragma once

#include <QWidget>

class QHBoxLayout;

// One row of a settings card: the label column of the page's fixed width on the left, the
// control at the right in a column at least kMinimumControlWidth wide, so the controls of
// all rows of a card end on one vertical line whatever their titles.
//
// Thread rules: main thread only.
class SettingsRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumControlWidth = 220;
    static constexpr int kSpacing = 12;
    static constexpr int kVerticalMargin = 2;

    // `label` is framed to exactly `labelWidth`; `control` may be null (a row of text
    // only). The row takes ownership of both.
    SettingsRow(QWidget* label, QWidget* control, int labelWidth, QWidget* parent = nullptr);

    QWidget* label() const { return m_label; }
    QWidget* control() const { return m_control; }
    // Replaces the control (the old one is deleted).
    void setControl(QWidget* control);

private:
    QWidget* m_label = nullptr;
    QWidget* m_control = nullptr;
    QWidget* m_controlColumn = nullptr;
    QHBoxLayout* m_controlLayout = nullptr;
};
