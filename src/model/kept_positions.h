#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

// Calls `visit(position)` for each position in [from, size) that is not in `removed`
// (ascending), in order: the positions that stay through a removal.
template <typename Visit>
void forEachKeptPosition(const std::vector<qsizetype>& removed, qsizetype from, qsizetype size,
                         Visit visit) {
    auto next = std::lower_bound(removed.cbegin(), removed.cend(), from);
    for (qsizetype position = from; position < size; ++position) {
        if (next != removed.cend() && *next == position)
            ++next;
        else
            visit(position);
    }
}
