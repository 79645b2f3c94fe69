/*
 * Keeps row heights beside a tree of partial sums, so that offsets and rows can be turned into
 * each other without adding up the whole list. Changes go through m_heights, m_tree and m_total
 * together, and the queries rely on the three agreeing. Heights below zero are stored as zero,
 * which keeps the running sums from falling, as the search in rowAt() needs.
 */
#include "transcript/ui/row_height_index.h"

#include <algorithm>
#include <bit>

namespace {

size_t lowbit(size_t i) {
    // The lowest set bit of i: 6 is binary 110 and gives 2. Zero gives zero, so loops over nodes
    // must start at 1 or stop at 0.
    return i & (~i + 1);
}

}  // namespace

qint64 RowHeightIndex::prefix(size_t rows) const {
    qint64 sum = 0;
    // Each step drops the lowest bit and so jumps to the node just before the range added: for 6
    // rows, node 6 (rows 5 and 6), then node 4 (rows 1 to 4).
    for (size_t i = rows; i > 0; i -= lowbit(i))
        sum += m_tree[i];
    return sum;
}

qint64 RowHeightIndex::top(int row) const {
    return prefix(static_cast<size_t>(std::clamp(row, 0, count())));
}

int RowHeightIndex::rowAt(qint64 y) const {
    // Also catches the empty index, whose total is zero.
    if (y < 0 || y >= m_total)
        return -1;
    // The most rows whose heights together stay at or below y: the next row holds y.
    const size_t n = m_heights.size();
    size_t rows = 0;
    qint64 left = y;
    // Walks down the powers of two, taking a node when it fits in what is left. Heights 10, 20, 30
    // and y = 35: node 2 (30) fits and leaves 5, node 3 (30) does not, so the result is row 2.
    // Taking equal sums too steps over rows of height zero.
    for (size_t step = std::bit_floor(n); step > 0; step >>= 1) {
        const size_t next = rows + step;
        if (next <= n && m_tree[next] <= left) {
            rows = next;
            left -= m_tree[next];
        }
    }
    return rows < n ? static_cast<int>(rows) : -1;
}

void RowHeightIndex::assign(std::vector<int> heights) {
    m_heights = std::move(heights);
    const size_t n = m_heights.size();
    m_tree.assign(n + 1, 0);
    m_total = 0;
    for (size_t i = 1; i <= n; ++i) {
        m_heights[i - 1] = std::max(m_heights[i - 1], 0);
        m_tree[i] += m_heights[i - 1];
        m_total += m_heights[i - 1];
        // Node i is complete here, as the nodes that feed it have lower numbers; handing its sum
        // to its parent builds the tree in one pass.
        const size_t parent = i + lowbit(i);
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
}

void RowHeightIndex::clear() {
    m_heights.clear();
    m_tree.clear();
    m_total = 0;
}

void RowHeightIndex::append(int height) {
    height = std::max(height, 0);
    // Puts in the unused node 0 when the index is new or cleared, so that the next node lands at
    // its 1-based place.
    if (m_tree.empty())
        m_tree.push_back(0);
    const size_t i = m_heights.size() + 1;
    // Node i covers the rows (i - lowbit(i), i]: the new row and the ones before it.
    m_tree.push_back(height + prefix(i - 1) - prefix(i - lowbit(i)));
    m_heights.push_back(height);
    m_total += height;
}

void RowHeightIndex::truncate(int rows) {
    const size_t keep = static_cast<size_t>(std::clamp(rows, 0, count()));
    if (keep == m_heights.size())
        return;
    m_heights.resize(keep);
    m_tree.resize(keep + 1);
    m_total = prefix(keep);
}

void RowHeightIndex::setHeight(int row, int height) {
    height = std::max(height, 0);
    // The row must exist; it is not clamped here.
    const qint64 delta = height - m_heights[static_cast<size_t>(row)];
    if (delta == 0)
        return;
    m_heights[static_cast<size_t>(row)] = height;
    for (size_t i = static_cast<size_t>(row) + 1; i < m_tree.size(); i += lowbit(i))
        m_tree[i] += delta;
    m_total += delta;
}

void RowHeightIndex::replace(int first, int removed, const std::vector<int>& inserted) {
    first = std::clamp(first, 0, count());
    removed = std::clamp(removed, 0, count() - first);
    const size_t from = static_cast<size_t>(first);
    const size_t to = from + static_cast<size_t>(removed);
    constexpr size_t kAppendedAgain = 256;
    // The rows behind the change are copied before truncate() drops them, then appended behind the
    // inserted ones.
    if (m_heights.size() - to <= kAppendedAgain) {
        const std::vector<int> kept(m_heights.begin() + static_cast<std::ptrdiff_t>(to),
                                    m_heights.end());
        truncate(first);
        for (int height : inserted)
            append(height);
        for (int height : kept)
            append(height);
        return;
    }
    std::vector<int> heights;
    heights.reserve(m_heights.size() - static_cast<size_t>(removed) + inserted.size());
    heights.insert(heights.end(), m_heights.begin(),
                   m_heights.begin() + static_cast<std::ptrdiff_t>(from));
    heights.insert(heights.end(), inserted.begin(), inserted.end());
    heights.insert(heights.end(), m_heights.begin() + static_cast<std::ptrdiff_t>(to),
                   m_heights.end());
    assign(std::move(heights));
}
