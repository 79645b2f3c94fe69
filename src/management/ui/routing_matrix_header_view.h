#pragma once

#include <QHeaderView>

class RoutingMatrixModel;

// The routing matrix's headers. Horizontal: the column headers of channels, closed and
// opened devices (with their chevron) and device inputs, their labels turned on their
// side. Vertical: the fixed header column of channel and group rows. Every section carries
// the grid stroke; help texts are the model's tooltips.
//
// Thread rules: main thread only.
class RoutingMatrixHeaderView : public QHeaderView {
    Q_OBJECT

public:
    RoutingMatrixHeaderView(Qt::Orientation orientation, RoutingMatrixModel& model,
                            QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    void paintColumn(QPainter& painter, const QRectF& rect, int section) const;
    void paintRow(QPainter& painter, const QRectF& rect, int section) const;

    RoutingMatrixModel& m_model;
};
