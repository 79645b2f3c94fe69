#pragma once

#include <QWidget>

#include "management/level_scale.h"

class QLabel;

// The channel editor's meter: the live level as a filled capsule on a dBFS scale, with the
// noise-gate threshold as a marker above it. A press or drag anywhere on the meter sets the
// threshold at that place (thresholdDragged); the arrow keys move it by one pixel's worth.
// It holds no state of its own beyond what it was last given.
//
// Thread rules: main thread only.
class ChannelLevelThresholdBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kAreaHeight = 24;
    static constexpr int kTrackHeight = 8;

    explicit ChannelLevelThresholdBar(QWidget* parent = nullptr);

    void setLevel(double level);
    void setThreshold(double threshold, const QString& text);
    void setLabel(const QString& label);
    double level() const { return m_level; }
    double threshold() const { return m_threshold; }
    // The meter area, in this widget's coordinates.
    QRect meterRect() const;

signals:
    void thresholdDragged(double threshold);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void dragTo(double x);

    LevelScale m_scale = LevelScale::editorScale();
    QLabel* m_label = nullptr;
    QLabel* m_value = nullptr;
    double m_level = 0;
    double m_threshold = 0.012;
    bool m_dragging = false;
};
