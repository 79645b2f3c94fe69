#pragma once

#include <QAbstractButton>

class QPainter;

// The switch of the settings pages: a checkable button drawn as a small track with a knob,
// without a text of its own (the row label names it; give it the same accessible name).
// Disabled, it keeps its state and draws dimmed.
//
// Thread rules: main thread only.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // Draws the switch centred in `area`, as the widget draws itself: for views that draw
    // switches of their own (a list of many rows).
    static void paint(QPainter& painter, const QRectF& area, const QPalette& palette, bool checked,
                      bool enabled, bool focused);

protected:
    void paintEvent(QPaintEvent* event) override;
};
