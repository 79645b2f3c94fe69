/*
 * Shows a long list of rows while keeping widgets only for those in or near the view, plus the one
 * with the keyboard focus. setRows() carries the built cards and the reader's place over to new
 * rows. Then arrange() builds, binds, measures and places, and scrolling, resizing, showing and
 * font changes lead back to it. Heights are estimates until a card is measured, and m_tops holds
 * their running sum. Whatever changes heights, spacing or margins must set m_topsDirty, and
 * updateTops() must run before tops are read. m_arranging keeps the scroll bar changes made here
 * from starting another arrangement.
 */
#include "widgets/card_list_view.h"

#include <QAccessible>
#include <QEvent>
#include <QFocusEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "widgets/card_list_accessible.h"

namespace {

constexpr int kUnmeasuredHeight = 80;  // a kind no card of which was measured yet
constexpr int kMaxRounds = 4;          // of building and measuring in one arrangement
constexpr int kSingleStep = 20;

}  // namespace

// The kind is mixed in because a key is the pair: the same id under two kinds names two rows.
size_t qHash(const CardListView::Key& key, size_t seed) noexcept {
    return qHashBits(&key.id, sizeof(QUuid), seed) ^ static_cast<size_t>(key.kind);
}

CardListView::CardListView(Source& source, QWidget* parent)
    : QAbstractScrollArea(parent), m_source(source) {
    CardListAccessible::install();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's own background shows between the cards, as in a scroll area.
    viewport()->setBackgroundRole(QPalette::NoRole);
    verticalScrollBar()->setSingleStep(kSingleStep);
}

// Spacing lies between rows, so heights stay valid and only the tops are summed again. On a hidden
// list arrange() returns at once, and the dirty flag carries the change to the next updateTops().
void CardListView::setSpacing(int spacing) {
    m_spacing = spacing;
    m_topsDirty = true;
    arrange(false, false, false);
}

void CardListView::setColumnMargins(const QMargins& margins) {
    m_margins = margins;
    m_topsDirty = true;
    // New left or right margins change columnWidth(); arrange() notices that against m_width and
    // drops the heights measured at the old width.
    arrange(false, false, false);
}

// Packs the kind into the upper 32 bits and the shape into the lower: kind 2 with shape 5 gives
// 0x0000000200000005. Casting to quint32 first keeps a negative shape from spreading its sign over
// the kind.
quint64 CardListView::shapeKey(const Row& row) {
    return (quint64(quint32(row.kind)) << 32) | quint32(row.shape);
}

int CardListView::columnWidth() const {
    return std::max(0, viewport()->width() - m_margins.left() - m_margins.right());
}

// How far beyond the view, above and below, rows get cards: a view 600 high at scroll value 1000
// has them from 700 to 1900.
int CardListView::margin() const {
    return viewport()->height() / 2;
}

void CardListView::setRows(QList<Row> rows) {
    if (rows == m_rows) {
        arrange(true, false, false);  // the records themselves may have changed
        return;
    }
    // The old tops are needed below to tell where each kept card stood, so they are brought up to
    // date before m_rows changes.
    updateTops();
    const qint64 value = verticalScrollBar()->value();
    const int topRow = rowAt(value);

    const QList<Row> before = std::exchange(m_rows, std::move(rows));
    m_rowOfKeyValid = false;
    m_rowOfKey.clear();
    const int count = int(m_rows.size());
    m_firstOfShape.clear();
    m_headings.clear();
    quint64 lastShape = ~quint64(0);
    for (int row = 0; row < count; ++row) {
        if (!m_rows.at(row).record)
            m_headings.append(row);
        const quint64 shape = shapeKey(m_rows.at(row));
        // Remembers one sample row for each shape, which probeShapes() measures. Runs of the same
        // shape skip the lookup.
        if (shape != lastShape && !m_firstOfShape.contains(shape))
            m_firstOfShape.insert(shape, row);
        lastShape = shape;
    }

    // The built cards follow their records; one whose record went is put aside. What the
    // reader looks at keeps its place on screen: the first row from the top of the view
    // down that stays (every row in view has a card), else the row now at the top row's
    // index.
    QHash<Key, qsizetype> gone;
    gone.reserve(m_built.size());
    for (qsizetype i = 0; i < m_built.size(); ++i)
        gone.insert(m_built.at(i).key, i);
    QList<Built> kept;
    int anchor = -1;
    qint64 anchorTop = 0;  // where the anchor stood, before the change
    // Matches new rows with built cards by key and stops once each card has found its row. A key
    // listed twice gets its card at the first of its rows, since the match is erased.
    for (int row = 0; row < count && !gone.isEmpty(); ++row) {
        const auto found = gone.constFind(keyOf(row));
        if (found == gone.cend())
            continue;
        const Built& built = m_built.at(*found);
        // built.row is still the old index here, and m_tops and m_heights still describe the old
        // rows until estimateAll() below. The order of these steps matters.
        const qint64 bottom = top(built.row) + m_heights[size_t(built.row)];
        if (bottom > value && (anchor < 0 || top(built.row) < anchorTop)) {
            anchor = row;
            anchorTop = top(built.row);
        }
        kept.append({built.card, row, built.key});
        gone.erase(found);
    }
    for (const qsizetype index : std::as_const(gone))
        putAside(m_built.at(index).card);
    m_built = std::move(kept);
    // The place is kept in pixels: an anchor whose old top was 240 under a scroll value of 250
    // gives 10, and if its new top is 400 the list scrolls to 410. The offset is negative when the
    // anchor began below the top of the view.
    qint64 offset = value - anchorTop;
    if (anchor < 0 && topRow >= 0 && count > 0) {
        anchor = std::min(topRow, count - 1);
        offset = value - top(topRow);
    }

    // Heights of rows no longer listed are dropped once they outnumber the rows.
    if (m_ownHeights.size() > count + kSpareCards) {
        QHash<Key, int> listed;
        for (int row = 0; row < count; ++row) {
            if (const auto found = m_ownHeights.constFind(keyOf(row)); found != m_ownHeights.cend())
                listed.insert(found.key(), *found);
        }
        m_ownHeights = std::move(listed);
    }
    // The order is fixed: heights are sized to the new rows, tops are summed from them, and the
    // range follows from the tops. Only then can the value be set, because setScrollValue() clamps
    // to the bar's maximum.
    estimateAll();
    updateTops();
    updateRange();
    if (anchor >= 0)
        setScrollValue(top(anchor) + offset);
    arrange(true, false, false);
    announceRowChange(before);
}

// Finds the one stretch that differs by matching rows from the front, then from the back. A B C
// becoming A B X C gives head 2 and tail 1, so one row inserted at index 2. A stretch with both
// removed and inserted rows is told as a reset.
void CardListView::announceRowChange(const QList<Row>& before) {
    if (!QAccessible::isActive())
        return;
    const auto sameRecord = [](const Row& a, const Row& b) {
        return a.kind == b.kind && a.id == b.id;
    };
    const qsizetype oldCount = before.size();
    const qsizetype newCount = m_rows.size();
    const qsizetype both = std::min(oldCount, newCount);
    qsizetype head = 0;
    while (head < both && sameRecord(before.at(head), m_rows.at(head)))
        ++head;
    qsizetype tail = 0;
    // The tail may not reach into the head, or repeated records would be counted twice: A A
    // becoming A gives head 1, tail 0 and one row removed.
    while (tail < both - head &&
           sameRecord(before.at(oldCount - 1 - tail), m_rows.at(newCount - 1 - tail)))
        ++tail;
    const qsizetype removed = oldCount - head - tail;
    const qsizetype inserted = newCount - head - tail;
    if (removed == 0 && inserted == 0)
        return;  // the same records (a card's own changes announce themselves)
    const auto type = removed == 0    ? QAccessibleTableModelChangeEvent::RowsInserted
                      : inserted == 0 ? QAccessibleTableModelChangeEvent::RowsRemoved
                                      : QAccessibleTableModelChangeEvent::ModelReset;
    QAccessibleTableModelChangeEvent event(viewport(), type);
    if (type != QAccessibleTableModelChangeEvent::ModelReset) {
        event.setFirstRow(int(head));
        event.setLastRow(int(head + std::max(removed, inserted) - 1));
        event.setFirstColumn(0);
        event.setLastColumn(0);
    }
    QAccessible::updateAccessibility(&event);
}

void CardListView::rebind() {
    arrange(true, false, false);
}

QWidget* CardListView::cardAt(int row) const {
    for (const Built& built : m_built) {
        if (built.row == row)
            return built.card;
    }
    return nullptr;
}

// The map is built at the first question after setRows() and then reused. A key listed twice
// answers its last row, an unknown one -1.
int CardListView::rowOf(int kind, const QUuid& id) const {
    if (!m_rowOfKeyValid) {
        m_rowOfKey.clear();
        m_rowOfKey.reserve(m_rows.size());
        for (int row = 0; row < m_rows.size(); ++row)
            m_rowOfKey.insert(keyOf(row), row);
        m_rowOfKeyValid = true;
    }
    return m_rowOfKey.value(Key{kind, id}, -1);
}

// Subtracts the headings above the row: with headings at rows 0 and 4, row 5 is record 3. The
// binary search relies on m_headings being ascending, as setRows() fills it from the top down.
int CardListView::recordIndex(int row) const {
    if (row < 0 || row >= m_rows.size() || !m_rows.at(row).record)
        return -1;
    const auto above = std::lower_bound(m_headings.cbegin(), m_headings.cend(), row);
    return row - int(above - m_headings.cbegin());
}

// The inverse of recordIndex(): each heading at or before the row found so far pushes it down by
// one. With headings at rows 0 and 4, record 3 goes from 3 to 4 to 5.
int CardListView::rowOfRecord(int index) const {
    if (index < 0 || index >= recordCount())
        return -1;
    int row = index;
    for (const int heading : m_headings) {
        if (heading > row)
            break;
        ++row;
    }
    return row;
}

QString CardListView::rowName(int row) {
    if (row < 0 || row >= m_rows.size())
        return {};
    // What the card's own interface says: a label card is named by its text.
    const auto nameOf = [](QWidget* card) {
        QAccessibleInterface* named = QAccessible::queryAccessibleInterface(card);
        return named ? named->text(QAccessible::Name) : card->accessibleName();
    };
    if (QWidget* card = cardAt(row))
        return nameOf(card);
    // As a shape is probed: a card put aside shows the row, and goes back aside.
    QWidget* card = takeCard(m_rows.at(row).kind);
    // The borrowed card never enters m_built, so arrange() neither places nor shows it.
    bind(card, row);
    const QString name = nameOf(card);
    putAside(card);
    return name;
}

// Null also for a listed record whose row has no card at present, so it does not mean that the
// record is gone.
QWidget* CardListView::card(int kind, const QUuid& id) const {
    const Key key{kind, id};
    for (const Built& built : m_built) {
        if (built.key == key)
            return built.card;
    }
    return nullptr;
}

int CardListView::rowOfCard(const QWidget* card) const {
    for (const Built& built : m_built) {
        if (built.card == card)
            return built.row;
    }
    return -1;
}

QList<QWidget*> CardListView::cards() const {
    QList<QWidget*> cards;
    cards.reserve(m_built.size());
    for (const Built& built : m_built)
        cards.append(built.card);
    return cards;
}

// Valid only after updateTops(), and the row is not checked.
qint64 CardListView::top(int row) const {
    return m_tops[size_t(row)];
}

// The last row whose top is at or above y. With tops 0, 60 and 120 and rows 50 high, 55 lies in
// the gap after row 0 and answers 0. A y above the first row answers 0, one past the end the last
// row, and an empty list -1. The search leaves out the extra last entry of m_tops, which is no
// row.
int CardListView::rowAt(qint64 y) const {
    if (m_rows.isEmpty())
        return -1;
    const auto end = m_tops.begin() + m_rows.size();
    const auto after = std::upper_bound(m_tops.begin(), end, y);
    return std::max(0, int(after - m_tops.begin()) - 1);
}

QRect CardListView::rowRect(int row) const {
    updateTops();
    const qint64 y = top(row) - verticalScrollBar()->value();
    // The clamp to half the int range leaves room for the height to be added without overflow in a
    // very long list.
    return QRect(m_margins.left(), int(std::clamp<qint64>(y, INT_MIN / 2, INT_MAX / 2)),
                 columnWidth(), m_heights[size_t(row)]);
}

qint64 CardListView::contentHeight() const {
    updateTops();
    return m_tops.back() + m_margins.bottom();
}

int CardListView::estimate(int row) const {
    const Row& r = m_rows.at(row);
    if (const auto found = m_shapeHeights.constFind(shapeKey(r)); found != m_shapeHeights.cend())
        return *found;
    // The kind's height is the one measured last for that kind, a rougher guess than the shape's.
    return m_kindHeights.value(r.kind, kUnmeasuredHeight);
}

void CardListView::estimateAll() {
    const int count = int(m_rows.size());
    m_heights.resize(size_t(count));
    quint64 lastShape = ~quint64(0);
    int lastHeight = 0;
    for (int row = 0; row < count; ++row) {
        const quint64 shape = shapeKey(m_rows.at(row));
        if (shape != lastShape) {
            lastShape = shape;
            lastHeight = estimate(row);
        }
        m_heights[size_t(row)] = lastHeight;
    }
    // Heights measured for single rows override their shape's, so this pass must come second.
    if (!m_ownHeights.isEmpty()) {
        for (int row = 0; row < count; ++row) {
            if (const auto found = m_ownHeights.constFind(keyOf(row)); found != m_ownHeights.cend())
                m_heights[size_t(row)] = *found;
        }
    }
    m_topsDirty = true;
}

// Fills one entry more than there are rows. With a top margin of 8, spacing 10 and heights 80 and
// 40, the entries are 8, 98 and 138; no spacing follows the last row.
void CardListView::updateTops() const {
    if (!m_topsDirty)
        return;
    const size_t count = m_heights.size();
    m_tops.resize(count + 1);
    qint64 y = m_margins.top();
    for (size_t row = 0; row < count; ++row) {
        m_tops[row] = y;
        y += m_heights[row] + m_spacing;
    }
    m_tops[count] = count > 0 ? y - m_spacing : y;  // where the last row ends
    m_topsDirty = false;
}

void CardListView::updateRange() {
    QScrollBar* bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    const qint64 beyond = contentHeight() - viewHeight;
    // Narrowing the range can move the bar's value, which calls scrollContentsBy(); the guard
    // makes that do nothing. It restores the former state, so a call from within arrange() leaves
    // m_arranging set.
    const QScopedValueRollback guard(m_arranging, true);
    bar->setRange(0, int(std::clamp<qint64>(beyond, 0, INT_MAX)));
    bar->setPageStep(viewHeight);
}

void CardListView::setScrollValue(qint64 value) {
    QScrollBar* bar = verticalScrollBar();
    const QScopedValueRollback guard(m_arranging, true);
    bar->setValue(int(std::clamp<qint64>(value, 0, bar->maximum())));
}

// Asks for the height at the column's width, not the card's present one. Polishing comes first so
// that style and font count, and the clamp matches what setGeometry() will allow the card.
int CardListView::measure(QWidget* card) const {
    card->ensurePolished();
    int height = card->hasHeightForWidth() ? card->heightForWidth(m_width) : -1;
    if (height < 0)
        height = card->sizeHint().height();
    return std::clamp(height, card->minimumHeight(), card->maximumHeight());
}

// The first card measured of a shape sets the height for that shape, and only rows that differ
// keep one of their own. If the shape has 80, a row measuring 120 is stored by its key, and the
// entry goes when it measures 80 again. Returns whether this row's height changed, so that the
// caller knows rows have moved.
bool CardListView::recordHeight(int row, int height) {
    const Row& r = m_rows.at(row);
    const Key key = keyOf(row);
    m_kindHeights.insert(r.kind, height);
    const quint64 shape = shapeKey(r);
    if (const auto found = m_shapeHeights.constFind(shape); found == m_shapeHeights.cend()) {
        m_shapeHeights.insert(shape, height);
        // Other rows of this shape still carry a rougher estimate; the flag has arrange() run
        // estimateAll().
        m_newShape = true;
        m_ownHeights.remove(key);
    } else if (*found == height) {
        m_ownHeights.remove(key);
    } else {
        m_ownHeights.insert(key, height);
    }
    if (m_heights[size_t(row)] == height)
        return false;
    m_heights[size_t(row)] = height;
    m_topsDirty = true;
    return true;
}

// Hands out a spare card of the kind or creates one. It may still show another record, so the
// caller must bind it, then either list it in m_built or put it aside.
QWidget* CardListView::takeCard(int kind) {
    QList<QWidget*>& spare = m_spare[kind];
    if (!spare.isEmpty())
        return spare.takeLast();
    QWidget* card = m_source.createCard(kind);
    card->setParent(viewport());
    CardListAccessible::adoptCard(card);
    m_kinds.insert(card, kind);
    ++m_counters.created;
    // A control that the keyboard focuses is brought into view.
    if (card->focusPolicy() & Qt::TabFocus)
        card->installEventFilter(this);
    for (QWidget* child : card->findChildren<QWidget*>()) {
        if (child->focusPolicy() & Qt::TabFocus)
            child->installEventFilter(this);
    }
    return card;
}

void CardListView::putAside(QWidget* card) {
    // Hiding a focused widget makes Qt pass the focus along the chain, so the list takes it first.
    if (const QWidget* focus = window()->focusWidget();
        focus && (focus == card || card->isAncestorOf(focus)))
        setFocus(Qt::OtherFocusReason);
    card->hide();
    QList<QWidget*>& spare = m_spare[m_kinds.value(card)];
    if (spare.size() < kSpareCards) {
        spare.append(card);
        return;
    }
    // The entry is keyed by address, which a later card could be given again, so it must not
    // outlive the card.
    m_kinds.remove(card);
    card->deleteLater();  // it may be the card whose own action changed the list
}

// The result tells whether the source changed the card; arrange() measures an already built card
// again only then or when all are to be remeasured.
bool CardListView::bind(QWidget* card, int row) {
    ++m_counters.bound;
    const bool changed = m_source.bindCard(card, row);
    if (changed)
        ++m_counters.updated;
    return changed;
}

// Measures a sample row of shapes not measured yet, so that the scroll range is close before those
// rows are reached. At most kShapeProbes are measured in a call, which bounds its cost; the others
// wait for a later round or arrangement.
void CardListView::probeShapes() {
    int probes = 0;
    for (auto it = m_firstOfShape.cbegin(); it != m_firstOfShape.cend() && probes < kShapeProbes;
         ++it) {
        if (m_shapeHeights.contains(it.key()))
            continue;
        const int row = it.value();
        QWidget* card = cardAt(row);
        const bool borrowed = card == nullptr;
        if (borrowed) {
            card = takeCard(m_rows.at(row).kind);
            bind(card, row);
        }
        recordHeight(row, measure(card));
        if (borrowed)
            putAside(card);
        ++probes;
    }
}

// Answers -1 when the focus is on the list or its viewport, since neither lies inside a card.
int CardListView::focusedRow() const {
    const QWidget* focus = window()->focusWidget();
    if (!focus || !viewport()->isAncestorOf(focus))
        return -1;
    for (const Built& built : m_built) {
        if (built.card == focus || built.card->isAncestorOf(focus))
            return built.row;
    }
    return -1;
}

void CardListView::arrange(bool rebindAll, bool remeasureAll, bool keepEnd) {
    // A rebind asked for while the list is hidden or being arranged is remembered until the next
    // call that gets through.
    m_pendingRebind = m_pendingRebind || rebindAll;
    if (m_arranging) {
        m_arrangeAgain = true;
        return;
    }
    if (!isVisible())
        return;
    rebindAll = std::exchange(m_pendingRebind, false);
    const QScopedValueRollback guard(m_arranging, true);
    QScrollBar* bar = verticalScrollBar();
    for (int round = 0; round < kMaxRounds; ++round) {
        m_arrangeAgain = false;
        // Shape and row heights hold for one width only. The kind heights stay as rough estimates
        // until new ones are measured.
        if (const int width = columnWidth(); width != m_width) {
            m_width = width;
            m_shapeHeights.clear();
            m_ownHeights.clear();
            remeasureAll = true;
            estimateAll();
        }
        probeShapes();
        if (std::exchange(m_newShape, false))
            estimateAll();
        updateTops();
        updateRange();

        const qint64 value = bar->value();
        // A value of 0 does not count as the end, so a list that fits its view is not sent to the
        // bottom when it grows.
        const bool atEnd = keepEnd && value > 0 && value >= bar->maximum();
        const int anchor = rowAt(value);
        const qint64 offset = anchor >= 0 ? value - top(anchor) : 0;
        const int focus = focusedRow();
        const int first = rowAt(value - margin());
        const int last = rowAt(value + viewport()->height() + margin());

        bool moved = false;
        QList<Built> kept;
        for (const Built& built : std::as_const(m_built)) {
            // The focused card stays however far it is scrolled away; putting it aside would take
            // the focus from the control in use.
            if ((built.row >= first && built.row <= last) || built.row == focus)
                kept.append(built);
            else
                putAside(built.card);
        }
        m_built = std::move(kept);
        for (const Built& built : std::as_const(m_built)) {
            const bool changed = rebindAll && bind(built.card, built.row);
            // recordHeight() stands before the "or" so that it runs even when an earlier row has
            // already moved.
            if (changed || remeasureAll)
                moved = recordHeight(built.row, measure(built.card)) || moved;
        }
        for (int row = first; row >= 0 && row <= last; ++row) {
            if (cardAt(row))
                continue;
            QWidget* card = takeCard(m_rows.at(row).kind);
            bind(card, row);
            m_built.append({card, row, keyOf(row)});
            moved = recordHeight(row, measure(card)) || moved;
        }
        // orderChildren() takes the order of m_built as the order of rows, and new cards were
        // appended at the end.
        std::sort(m_built.begin(), m_built.end(),
                  [](const Built& a, const Built& b) { return a.row < b.row; });
        rebindAll = false;
        remeasureAll = false;
        if (std::exchange(m_newShape, false)) {
            estimateAll();
            moved = true;
        }
        // Changed heights shift which rows lie near the view, so the choice is made again until
        // nothing moves. kMaxRounds ends it when heights do not settle.
        if (!moved && !m_arrangeAgain)
            break;
        // Keep the reader's place through the new heights.
        updateTops();
        updateRange();
        if (atEnd)
            setScrollValue(bar->maximum());
        else if (anchor >= 0)
            setScrollValue(top(anchor) + offset);
    }
    place();
    orderChildren();
}

void CardListView::place() {
    updateTops();
    const qint64 value = verticalScrollBar()->value();
    const int viewHeight = viewport()->height();
    for (const Built& built : std::as_const(m_built)) {
        const int height = m_heights[size_t(built.row)];
        // The card holding the focus, when it is far out of view, waits a view away from it
        // (a widget's place is an int).
        const qint64 far = 2 * qint64(viewHeight) + height;
        // For a view of 600 and a card of 80, far is 1280 and y stays within -1280 and 1880, both
        // out of view.
        const qint64 y = std::clamp<qint64>(top(built.row) - value, -far, viewHeight + far);
        built.card->setGeometry(m_margins.left(), int(y), m_width, height);
        // Shown only after its geometry is set, so a reused card does not appear at its former
        // place.
        if (built.card->isHidden())
            built.card->show();
    }
}

void CardListView::orderChildren() {
    const QList<QWidget*> order = cards();
    if (order == m_order)
        return;
    m_order = order;
    // Assistive technology reads the viewport's children in their order, and Tab follows the
    // focus chain: both go down the rows.
    QWidget* previous = this;
    for (QWidget* card : order) {
        // Raising moves a widget to the end of its parent's children, so raising the cards in row
        // order leaves them in that order.
        card->raise();
        if (card->focusPolicy() & Qt::TabFocus) {
            QWidget::setTabOrder(previous, card);
            previous = card;
        }
        for (QWidget* child : card->findChildren<QWidget*>()) {
            if (child->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous, child);
                previous = child;
            }
        }
    }
}

QList<QWidget*> CardListView::tabControls(QWidget* card) const {
    QList<QWidget*> controls;
    const auto takes = [card](QWidget* widget) {
        return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
               (widget == card || widget->isVisibleTo(card));
    };
    if (takes(card))
        controls.append(card);
    for (QWidget* child : card->findChildren<QWidget*>()) {
        if (takes(child))
            controls.append(child);
    }
    return controls;
}

// Scrolls no further than needed. In a view of 600 at value 1000, a row at 580 with height 80 ends
// at 659, so the value becomes 1060. A row above the view or taller than it is aligned by its top.
// The first and last rows bring their margin into view too. Returns null for a row out of range or
// one that got no card, as on a hidden list.
QWidget* CardListView::scrollToRow(int row) {
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    QScrollBar* bar = verticalScrollBar();
    // Building the row measures it (and maybe rows around it): look again once it is built.
    for (int round = 0; round < kMaxRounds; ++round) {
        const QRect rect = rowRect(row);
        const int viewHeight = viewport()->height();
        const qint64 value = bar->value();
        qint64 target = value;
        if (rect.top() < 0 || rect.height() > viewHeight)
            target = value + rect.top() - (row == 0 ? m_margins.top() : 0);
        else if (rect.bottom() >= viewHeight)
            target = value + rect.bottom() + 1 - viewHeight +
                     (row == m_rows.size() - 1 ? m_margins.bottom() : 0);
        target = std::clamp<qint64>(target, 0, bar->maximum());
        if (target != value)
            bar->setValue(int(target));  // arranges through scrollContentsBy()
        else if (cardAt(row))
            break;
        else
            arrange(false, false, false);
    }
    return cardAt(row);
}

// Rows that take no focus are passed over without building a card. One that claims to but has no
// usable control is passed over after it was built. Going back enters a row at its last control.
bool CardListView::focusRow(int from, bool next) {
    for (int row = from; row >= 0 && row < m_rows.size(); row += next ? 1 : -1) {
        if (!m_rows.at(row).takesFocus)
            continue;
        QWidget* card = scrollToRow(row);
        const QList<QWidget*> controls = card ? tabControls(card) : QList<QWidget*>();
        if (controls.isEmpty())
            continue;
        (next ? controls.first() : controls.last())
            ->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

// The focus chain is a ring and runs through the list's own cards, so these are skipped and the
// walk ends on returning to the list.
bool CardListView::focusPastList() {
    for (QWidget* widget = nextInFocusChain(); widget && widget != this;
         widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget))
            continue;
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled()) {
            widget->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

bool CardListView::focusNextPrevChild(bool next) {
    QWidget* focus = window()->focusWidget();
    if (focus == this || focus == viewport()) {
        updateTops();
        // Tab enters at the row at the top of the view, not at the first row, so the reader's
        // place is kept.
        if (next && focusRow(rowAt(verticalScrollBar()->value()), true))
            return true;
        return QAbstractScrollArea::focusNextPrevChild(next);
    }
    const int row = focusedRow();
    if (row < 0)
        return QAbstractScrollArea::focusNextPrevChild(next);
    const QList<QWidget*> controls = tabControls(cardAt(row));
    qsizetype at = -1;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        // The last match wins: findChildren() lists a parent before its children, so this ends at
        // the innermost control around the focus.
        if (controls.at(i) == focus || controls.at(i)->isAncestorOf(focus))
            at = i;
    }
    const qsizetype to = next ? at + 1 : at - 1;
    if (at >= 0 && to >= 0 && to < controls.size()) {
        controls.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        scrollToRow(row);
        return true;
    }
    if (focusRow(next ? row + 1 : row - 1, next))
        return true;
    // Going back from the first row that takes focus lands on the list itself; another Shift+Tab
    // then leaves through Qt's own handling.
    if (!next) {
        setFocus(Qt::BacktabFocusReason);
        return true;
    }
    return focusPastList();
}

bool CardListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Only keyboard moves scroll. A click gives another reason, so the card does not shift
        // under the pointer.
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            for (const Built& built : std::as_const(m_built)) {
                if (built.card == watched ||
                    built.card->isAncestorOf(qobject_cast<QWidget*>(watched))) {
                    scrollToRow(built.row);
                    // Scrolling may replace m_built, so the loop must not go on after it.
                    break;
                }
            }
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool CardListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
            // The last argument keeps a list that was scrolled to its end at the end.
            arrange(false, false, true);
            break;
        case QEvent::LayoutRequest:
            // A card's size hint changed (its texts, its language, its font).
            arrange(false, true, true);
            return true;
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// The distances are not used: place() computes each position from the scroll value. Changes made
// by updateRange() and setScrollValue() are ignored, as their callers arrange or place afterwards.
void CardListView::scrollContentsBy(int, int) {
    if (!m_arranging)
        arrange(false, false, true);
}

void CardListView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Calls made while the list was hidden did nothing, so the cards are built here, with any
    // pending rebind.
    arrange(false, false, false);
}

void CardListView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // columnWidth() is never negative, so -1 always differs from it and arrange() drops the
        // stored heights. On a hidden list it stays until the list is shown.
        m_width = -1;  // every height is measured again
        arrange(false, true, true);
    }
}
