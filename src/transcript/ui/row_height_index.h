#pragma once

#include <QtGlobal>
#include <vector>

// The heights of a list's rows, top to bottom, with the sums that place them: where a row
// starts, which row holds a given offset and how tall all of them are. Appending a row,
// dropping rows from the end and changing one row's height cost O(log n); only assign()
// (a new set of rows) walks them all. Offsets are 64-bit: a hostile transcript of long rows
// can be taller than an int.
//
// A Fenwick tree over the heights: node i (1-based) holds the sum of the rows
// (i - lowbit(i), i], so the nodes of rows before the last one stay valid when rows are
// appended or dropped at the end.
//
// Thread rules: none of its own (a value type).
class RowHeightIndex {
public:
    int count() const { return static_cast<int>(m_heights.size()); }
    qint64 total() const { return m_total; }
    int height(int row) const { return m_heights[static_cast<size_t>(row)]; }

    // The offset of the top of `row` (0 ≤ row ≤ count(); count() gives total()).
    qint64 top(int row) const;
    // The row that holds offset `y`; -1 when y is above the first row or below the last.
    // Rows of height zero hold no offset.
    int rowAt(qint64 y) const;

    // Replaces every row (O(n)).
    void assign(std::vector<int> heights);
    void clear();
    void append(int height);
    // Keeps the first `rows` rows.
    void truncate(int rows);
    void setHeight(int row, int height);
    // Replaces the `removed` rows from `first` on by rows of the `inserted` heights. Cheap
    // near the end (the rows after them are appended again); elsewhere every sum is made
    // anew from the kept heights, which still asks nothing of the rows themselves.
    void replace(int first, int removed, const std::vector<int>& inserted);

private:
    qint64 prefix(size_t rows) const;

    std::vector<int> m_heights;
    std::vector<qint64> m_tree;  // 1-based; m_tree[0] unused
    qint64 m_total = 0;
};
