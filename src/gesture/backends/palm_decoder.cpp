/*
 * Turns a detector's raw box rows and logits into one averaged palm. The constructor lays out one
 * anchor per row, then strongest() goes over the scores twice: the first pass picks the best row,
 * the second blends in the rows whose boxes overlap it. The nesting of the constructor's loops is
 * what ties a row number to its anchor, so it has to match the order in which the rows arrive.
 */
#include "gesture/backends/palm_decoder.h"

#include <algorithm>
#include <cmath>

namespace {

// A logit of 0 gives 0.5. Far below zero the float exponential overflows to infinity, and the
// quotient is then simply 0.
float sigmoid(float logit) {
    return 1.0f / (1.0f + std::exp(-std::clamp(logit, -100.0f, 100.0f)));
}

// Intersection over union, 0 for boxes that are apart or only touch. Two 10 × 10 boxes whose
// centres lie 5 apart horizontally share 50 of 150, giving 0.33, just above kOverlap.
double overlap(const PalmDecoder::Palm& a, const PalmDecoder::Palm& b) {
    const double left = std::max(a.center.x() - a.width / 2, b.center.x() - b.width / 2);
    const double right = std::min(a.center.x() + a.width / 2, b.center.x() + b.width / 2);
    const double top = std::max(a.center.y() - a.height / 2, b.center.y() - b.height / 2);
    const double bottom = std::min(a.center.y() + a.height / 2, b.center.y() + b.height / 2);
    if (right <= left || bottom <= top)
        return 0;
    const double common = (right - left) * (bottom - top);
    return common / (a.width * a.height + b.width * b.height - common);
}

}  // namespace

PalmDecoder::PalmDecoder(int inputSize, std::vector<Grid> grids, int valuesPerRow)
    : m_inputSize(inputSize), m_valuesPerRow(valuesPerRow) {
    for (const Grid& grid : grids) {
        // One bad grid drops the anchors of all of them, so isValid() turns false. As rows must be
        // positive yet at most inputSize, this also refuses an input size of 0 or less.
        if (grid.rows <= 0 || grid.columns <= 0 || grid.anchorsPerCell <= 0 ||
            grid.rows > inputSize || grid.columns > inputSize || grid.anchorsPerCell > 64) {
            m_anchors.clear();
            return;
        }
        // Row by row, then column, then the anchors of one cell, which share its centre. With
        // inputSize 192 and 24 columns the first centre is at 0.5 * 192 / 24 = 4.
        for (int y = 0; y < grid.rows; ++y)
            for (int x = 0; x < grid.columns; ++x)
                for (int a = 0; a < grid.anchorsPerCell; ++a)
                    m_anchors.emplace_back((x + 0.5) * inputSize / grid.columns,
                                           (y + 0.5) * inputSize / grid.rows);
    }
}

// palmAt() reads up to values[9], so a row of fewer than 10 values would run into the next one.
bool PalmDecoder::isValid() const {
    return m_inputSize > 0 && !m_anchors.empty() && m_valuesPerRow >= 4 + 2 * 3 &&
           m_valuesPerRow % 2 == 0;
}

PalmDecoder::Palm PalmDecoder::palmAt(const float* boxes, const float* scores, int row) const {
    const float* values = boxes + size_t(row) * size_t(m_valuesPerRow);
    const QPointF anchor = m_anchors[size_t(row)];
    Palm palm;
    palm.score = sigmoid(scores[row]);
    palm.center = anchor + QPointF(values[0], values[1]);
    palm.width = values[2];
    palm.height = values[3];
    palm.wrist = anchor + QPointF(values[4], values[5]);
    // Values 6 and 7, the second key point, are skipped.
    palm.middleBase = anchor + QPointF(values[8], values[9]);
    return palm;
}

std::optional<PalmDecoder::Palm> PalmDecoder::strongest(const float* boxes, const float* scores,
                                                        float threshold) const {
    if (!isValid())
        return std::nullopt;
    int best = -1;
    // A NaN score taken as the best would never be beaten, since comparisons with it are false.
    // Equal scores keep the lower row.
    for (int row = 0; row < rowCount(); ++row)
        if (std::isfinite(scores[row]) && (best < 0 || scores[row] > scores[best]))
            best = row;
    if (best < 0)
        return std::nullopt;
    const Palm top = palmAt(boxes, scores, best);
    // Written as negated comparisons so that a NaN width or height is refused too.
    if (!(top.score > threshold) || !(top.width > 0) || !(top.height > 0))
        return std::nullopt;

    // The neighbours that see the same palm steady its box from frame to frame.
    Palm sum;
    double weights = 0;
    for (int row = 0; row < rowCount(); ++row) {
        if (!std::isfinite(scores[row]))
            continue;
        const Palm palm = palmAt(boxes, scores, row);
        if (!(palm.score > threshold) || overlap(palm, top) < kOverlap)
            continue;
        // Scores of 0.9 and 0.6 with widths of 100 and 70 average to (90 + 42) / 1.5 = 88.
        const double w = palm.score;
        sum.center += palm.center * w;
        sum.width += palm.width * w;
        sum.height += palm.height * w;
        sum.wrist += palm.wrist * w;
        sum.middleBase += palm.middleBase * w;
        weights += w;
    }
    // Starting from the best row keeps its score: only the geometry is averaged.
    Palm palm = top;
    if (weights > 0) {
        palm.center = sum.center / weights;
        palm.width = sum.width / weights;
        palm.height = sum.height / weights;
        palm.wrist = sum.wrist / weights;
        palm.middleBase = sum.middleBase / weights;
    }
    // Only scores were tested for being finite so far; one infinite offset in a blended row would
    // spoil the whole average.
    const bool finite = std::isfinite(palm.center.x()) && std::isfinite(palm.center.y()) &&
                        std::isfinite(palm.width) && std::isfinite(palm.height) &&
                        std::isfinite(palm.wrist.x()) && std::isfinite(palm.wrist.y()) &&
                        std::isfinite(palm.middleBase.x()) && std::isfinite(palm.middleBase.y());
    if (!finite)
        return std::nullopt;
    return palm;
}
