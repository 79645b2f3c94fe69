#pragma once

#include <QStyleOptionViewItem>

// The width a list row is laid out for: the viewport of the view that asks. Views pass no
// item rect when they measure rows, and every row of these lists spans the whole viewport.
int viewportWidth(const QStyleOptionViewItem& option);
