#pragma once

#include <QIcon>
#include <QWidget>

class QLabel;
class ToggleSwitch;

// A labelled switch of the management editors: an optional icon and the label on the
// left, the switch on the right. The switch carries the label as its accessible name.
//
// Thread rules: main thread only.
class SwitchRow : public QWidget {
    Q_OBJECT

public:
    explicit SwitchRow(QWidget* parent = nullptr);

    ToggleSwitch* toggle() const { return m_switch; }
    void setText(const QString& text);
    void setIcon(const QIcon& icon, int side);

private:
    QLabel* m_icon;
    QLabel* m_label;
    ToggleSwitch* m_switch;
};
