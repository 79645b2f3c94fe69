#pragma once

#include <QPointF>
#include <optional>
#include <vector>

// Reads the palm detector's raw outputs: one row per anchor, laid out on square grids of
// the input (each grid's cells carry a number of anchors, the grids follow one another in
// the rows). A row holds the box's centre offset from its anchor, its width and height,
// then key points as offsets from the anchor, all in input pixels; its score is a logit.
//
// Pure after construction: any thread.
class PalmDecoder {
public:
    struct Grid {
        int rows = 0;
        int columns = 0;
        int anchorsPerCell = 0;
    };

    // A palm, in input pixels.
    struct Palm {
        float score = 0;  // 0…1
        QPointF center;
        double width = 0;
        double height = 0;
        QPointF wrist;
        QPointF middleBase;
    };

    // `valuesPerRow`: 4 box values and two per key point; at least three key points (the
    // wrist first, the base of the middle finger third).
    PalmDecoder(int inputSize, std::vector<Grid> grids, int valuesPerRow);

    int rowCount() const { return int(m_anchors.size()); }
    int valuesPerRow() const { return m_valuesPerRow; }
    bool isValid() const;

    // The most confident palm above `threshold` (0…1), its box and key points averaged with
    // the boxes that overlap it much, each weighted by its score; none without one.
    // `boxes` holds rowCount() × valuesPerRow() values, `scores` rowCount().
    std::optional<Palm> strongest(const float* boxes, const float* scores, float threshold) const;

    static constexpr double kOverlap = 0.3;

private:
    Palm palmAt(const float* boxes, const float* scores, int row) const;

    int m_inputSize;
    int m_valuesPerRow;
    std::vector<QPointF> m_anchors;  // anchor centres, input pixels
};
