/*
 * Takes the width from the asking view, or from the option's rect without one.
 */
#include "transcript/ui/row_width.h"

#include <QAbstractItemView>

int viewportWidth(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        return view->viewport()->width();
    }
    return option.rect.width();
}
