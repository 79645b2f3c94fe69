#pragma once

#include <QWidget>

class GestureMessageManager;

// The live picture of the gesture capture: the manager's latest frame, scaled to cover the
// whole view without distortion (the overflow cropped), in a rounded frame with a thin
// outline. It only shows: capture is the manager's business, so with input off or stopped
// the view is empty.
//
// Thread rules: main thread only; the manager outlives the view.
class GestureCameraPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 180;
    static constexpr int kCornerRadius = 10;

    explicit GestureCameraPreview(GestureMessageManager& manager, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GestureMessageManager& m_manager;
};
