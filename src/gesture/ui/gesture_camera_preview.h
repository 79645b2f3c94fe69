#pragma once

#include <QWidget>

class GestureMessageManager;

// The live picture of the gesture capture: the manager's latest frame, scaled to cover the
// whole view without distortion (the overflow cropped), in a rounded frame with a thin
// outline. Over the picture: the square the detector looked for the hand in, and a line
// saying whether it sees a hand. It only shows: capture is the manager's business, so with
// input off or stopped the view is empty.
//
// Thread rules: main thread only; the manager outlives the view.
class GestureCameraPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 180;
    static constexpr int kCornerRadius = 10;

    explicit GestureCameraPreview(GestureMessageManager& manager, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setEnglish(bool english);
    // The line over the picture; empty while no frame is shown.
    QString handLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GestureMessageManager& m_manager;
    bool m_english = false;
};
