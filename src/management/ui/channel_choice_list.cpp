/*
 * Shows a checkable model as rows with a dot, a name and a switch, at a height that fits all rows,
 * so that scrolling is left to a surrounding scroll area. The delegate paints the rows and turns
 * clicks on the switch and key presses into check state changes written to the model, keeping no
 * state of its own. The view recomputes its fixed height when a model is set, gains or loses rows,
 * or is reset. Wheel events and moves of the current row are passed on to the nearest enclosing
 * QScrollArea.
 */
#include "management/ui/channel_choice_list.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include "management/group_channel_choice_model.h"
#include "management/ui/management_style.h"
#include "model/rgba_color.h"
#include "widgets/toggle_switch.h"

namespace {

constexpr int kSwitchWidth = 38;
constexpr int kGap = 8;

// QRect::right() is the last pixel inside the rectangle, hence the 1 added. A row at 0 that is 300
// wide has right() 299, so the switch starts at 262 and covers 262 to 299. Painting, hit testing
// and switchRect() share this function and so agree.
QRect switchArea(const QRect& row) {
    return QRect(row.right() + 1 - kSwitchWidth, row.top(), kSwitchWidth, row.height());
}

// A partially checked row, or one without a check state, counts as off, so toggling it asks for
// Checked.
bool isChecked(const QModelIndex& index) {
    return index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
}

void toggle(QAbstractItemModel* model, const QModelIndex& index) {
    model->setData(index, isChecked(index) ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// One row: the dot, the name (plain text, cut to fit) and the switch, as a switch row lays
// them out.
class ChannelChoiceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height must stay the constant contentHeight() multiplies by, or the fixed height of the
    // list would no longer match its rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), ChannelChoiceList::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect row = option.rect;
        const bool focused = option.state.testFlag(QStyle::State_HasFocus);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const int side = ChannelChoiceList::kDotSide;
        // center() is a whole pixel coordinate; the added half aims at the middle of that pixel.
        const QRectF dot(row.left(), row.center().y() - side / 2.0 + 0.5, side, side);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ManagementStyle::toColor(
            index.data(GroupChannelChoiceModel::ColorRole).value<RgbaColor>()));
        painter->drawEllipse(dot);
        // Two gaps are taken off, one after the dot and one before the switch. In a row 300 wide
        // the text ends at 254, 8 short of the switch at 262.
        const QRect text(row.left() + side + kGap, row.top(),
                         row.width() - side - 2 * kGap - kSwitchWidth, row.height());
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->setFont(option.font);
        painter->drawText(
            text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        // Restored first, so the switch is painted without the pen, brush and font set for the
        // row.
        painter->restore();
        ToggleSwitch::paint(*painter, switchArea(row), option.palette, isChecked(index),
                            option.state.testFlag(QStyle::State_Enabled), focused);
    }

    // Returning true tells the view that the event is used up; false leaves it to the view's own
    // handling.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        switch (event->type()) {
            case QEvent::MouseButtonRelease: {
                // Only the switch reacts, over the full row height; a click on the dot or the name
                // toggles nothing.
                const auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton ||
                    !switchArea(option.rect).contains(mouse->position().toPoint()))
                    return false;
                toggle(model, index);
                return true;
            }
            // Claimed without toggling, because the release that follows does it. Toggling here
            // too would make three changes out of one double click.
            case QEvent::MouseButtonDblClick:
                // The second click of a double click toggles again, as on a switch.
                return switchArea(option.rect)
                    .contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key != Qt::Key_Space && key != Qt::Key_Select)
                    return false;
                toggle(model, index);
                return true;
            }
            default:
                return false;
        }
    }
};

}  // namespace

ChannelChoiceList::ChannelChoiceList(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("groupChannelList"));
    setItemDelegate(new ChannelChoiceDelegate(this));
    // Lets the view measure one row for all, which holds because sizeHint() ignores the index.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // No editor ever opens, yet the view still offers events to the delegate's editorEvent(),
    // which is where the toggling happens.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The card shows through, as it does behind a column of switch rows.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setMouseTracking(false);
    // There is no model yet, so the list starts with no rows' height.
    fitHeight();
}

void ChannelChoiceList::setModel(QAbstractItemModel* model) {
    // Must come before fitHeight(), which counts the rows of the model the view holds.
    QListView::setModel(model);
    if (model) {
        // These two signals share one signature and fit in a loop; modelReset takes other
        // arguments and is connected separately.
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(model, signal, this, &ChannelChoiceList::fitHeight);
        connect(model, &QAbstractItemModel::modelReset, this, &ChannelChoiceList::fitHeight);
    }
    fitHeight();
}

// The result is in viewport coordinates, like the rectangles the delegate receives.
QRect ChannelChoiceList::switchRect(const QModelIndex& index) const {
    return switchArea(visualRect(index));
}

// An area without a content widget is passed over, because currentChanged() maps coordinates into
// that widget.
QScrollArea* ChannelChoiceList::enclosingScrollArea() const {
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(ancestor); scroll && scroll->widget())
            return scroll;
    }
    return nullptr;
}

void ChannelChoiceList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    QScrollArea* scroll = enclosingScrollArea();
    if (!current.isValid() || !scroll)
        return;
    // The list does not scroll itself: the form around it brings the row into view.
    const QRect row = visualRect(current);
    const QPoint centre = viewport()->mapTo(scroll->widget(), row.center());
    // The margin is a full row height on either side of the centre, so the whole row shows plus
    // about half a row beyond it.
    scroll->ensureVisible(centre.x(), centre.y(), 0, row.height());
}

// The event goes straight to the area's vertical scroll bar. With no such area it is ignored,
// which lets Qt offer it to the parent widget.
void ChannelChoiceList::wheelEvent(QWheelEvent* event) {
    // The form scrolls, not the list.
    if (QScrollArea* scroll = enclosingScrollArea())
        QCoreApplication::sendEvent(scroll->verticalScrollBar(), event);
    else
        event->ignore();
}

QSize ChannelChoiceList::sizeHint() const {
    return {QListView::sizeHint().width(), contentHeight()};
}

QSize ChannelChoiceList::minimumSizeHint() const {
    return {QListView::minimumSizeHint().width(), contentHeight()};
}

// Without a model the rows count as zero, leaving just the frame's top and bottom edges.
int ChannelChoiceList::contentHeight() const {
    const int rows = model() ? model()->rowCount() : 0;
    return rows * kRowHeight + 2 * frameWidth();
}

// setFixedHeight() pins both minimum and maximum, and updateGeometry() makes the surrounding
// layout ask for the size hints again.
void ChannelChoiceList::fitHeight() {
    setFixedHeight(contentHeight());
    updateGeometry();
}
