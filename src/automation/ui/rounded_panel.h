#pragma once

#include <QFrame>

// A rounded rectangle in the palette's base colour, outlined in the secondary text colour
// at a given opacity: the background of rule cards, step cards and the delay box. Drawn by
// hand rather than by a style sheet, which would restyle every child on each change.
//
// Thread rules: main thread only.
class RoundedPanel : public QFrame {
    Q_OBJECT

public:
    explicit RoundedPanel(qreal radius, QWidget* parent = nullptr);

    qreal outlineOpacity() const { return m_outlineOpacity; }
    void setOutlineOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    qreal m_outlineOpacity = 0.35;
};
