#include "widgets/card_list_accessible.h"

#include <QLabel>
#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <utility>
#include <vector>

#include "widgets/card_list_view.h"

namespace {

// A row without a card: the record (kind and id) at the row a card list has it now. It has no
// QObject; the list registers it with Qt and deletes it.
class CardRowAccessible : public ListRowAccessible {
public:
    CardRowAccessible(CardListView* list, int row)
        : m_list(list),
          m_kind(list->rows().at(row).kind),
          m_id(list->rows().at(row).id),
          m_row(row) {}

    quint64 lastUse = 0;

    // Where its record is now, or -1 when it went.
    int row() const override {
        if (!m_list)
            return -1;
        const QList<CardListView::Row>& rows = m_list->rows();
        if (m_row < 0 || m_row >= rows.size() || rows.at(m_row).kind != m_kind ||
            rows.at(m_row).id != m_id)
            m_row = m_list->rowOf(m_kind, m_id);
        return m_row;
    }

    bool isValid() const override { return row() >= 0; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_list ? QAccessible::queryAccessibleInterface(m_list->viewport()) : nullptr;
    }

    QString text(QAccessible::Text type) const override {
        const int at = row();
        if (type != QAccessible::Name || at < 0)
            return {};
        return m_list->rowName(at);
    }

    // Where the row lies, in screen coordinates (out of view: rows in view have cards).
    QRect rect() const override {
        const int at = row();
        if (at < 0)
            return {};
        return m_list->rowRect(at).translated(m_list->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    // A heading is no record: it stands in no row of the table.
    QAccessible::Role role() const override {
        const int at = row();
        return at >= 0 && !m_list->rows().at(at).record ? QAccessible::Heading
                                                        : QAccessible::ListItem;
    }
    int rowIndex() const override { return m_list ? m_list->recordIndex(row()) : -1; }
    int columnIndex() const override { return rowIndex() >= 0 ? 0 : -1; }

    QAccessible::State state() const override {
        QAccessible::State state;
        const int at = row();
        if (at < 0) {
            state.invalid = true;
            return state;
        }
        if (!m_list->isVisible() || !m_list->rowRect(at).intersects(m_list->viewport()->rect())) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

private:
    QPointer<CardListView> m_list;
    int m_kind;
    QUuid m_id;
    mutable int m_row;
};

// A card the list made (shown, or put aside), or a heading's label: the widget as Qt tells any
// widget, and the cell of its record's row in the list's one column, as a stand-in is, so that
// a row lookup answers for a built card as for one out of view.
class CardAccessible : public QAccessibleWidget, public QAccessibleTableCellInterface {
public:
    explicit CardAccessible(QWidget* card) : QAccessibleWidget(card, QAccessible::ListItem) {}

    QAccessible::Role role() const override {
        const CardListView* view = list();
        const int at = row();
        return at >= 0 && !view->rows().at(at).record ? QAccessible::Heading
                                                      : QAccessible::ListItem;
    }
    // A label card reads as its text, as Qt's own label interface reads it.
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (const auto* label = qobject_cast<const QLabel*>(widget()))
                return label->text();
        return QAccessibleWidget::text(type);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    // -1 while the card is put aside, and for a heading.
    int rowIndex() const override {
        const CardListView* view = list();
        return view ? view->recordIndex(row()) : -1;
    }
    int columnIndex() const override { return rowIndex() >= 0 ? 0 : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    CardListView* list() const {
        QWidget* viewport = widget()->parentWidget();
        return viewport ? qobject_cast<CardListView*>(viewport->parentWidget()) : nullptr;
    }
    int row() const {
        const CardListView* view = list();
        return view ? view->rowOfCard(widget()) : -1;
    }
};

CardRowAccessible* standInAt(QAccessible::Id id) {
    return dynamic_cast<CardRowAccessible*>(QAccessible::accessibleInterface(id));
}

void deleteStandIn(QAccessible::Id id) {
    if (QAccessible::accessibleInterface(id))
        QAccessible::deleteAccessibleInterface(id);
}

// Asked for every class of every object whose interface is made: only a card list's viewport
// and the cards in it are taken.
QAccessibleInterface* interfaceFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* list = qobject_cast<CardListView*>(object->parent());
    if (list && list->viewport() == object)
        return new CardListAccessible(list);
    QObject* viewport = object->parent();
    list = viewport ? qobject_cast<CardListView*>(viewport->parent()) : nullptr;
    if (list && list->viewport() == viewport)
        return new CardAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

void CardListAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void CardListAccessible::adoptCard(QWidget* card) {
    // With no reader listening no interface is made before it is asked for.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(card);
    if (made && !dynamic_cast<CardAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

CardListAccessible::CardListAccessible(CardListView* list)
    : ListTableAccessible(list->viewport()) {}

CardListAccessible::~CardListAccessible() {
    for (QAccessible::Id id : std::as_const(m_rowIds))
        deleteStandIn(id);
    for (QAccessible::Id id : std::as_const(m_retired))
        deleteStandIn(id);
}

CardListView* CardListAccessible::list() const {
    return qobject_cast<CardListView*>(widget()->parentWidget());
}

QString CardListAccessible::text(QAccessible::Text type) const {
    const CardListView* view = list();
    if (view && type == QAccessible::Name)
        return view->accessibleName();
    if (view && type == QAccessible::Description)
        return view->accessibleDescription();
    return QAccessibleWidget::text(type);
}

int CardListAccessible::childCount() const {
    const CardListView* view = list();
    return view ? static_cast<int>(view->rows().size()) : 0;
}

int CardListAccessible::rowCount() const {
    const CardListView* view = list();
    return view ? view->recordCount() : 0;
}

QAccessibleInterface* CardListAccessible::cellAt(int row, int column) const {
    const CardListView* view = list();
    return view && column == 0 ? child(view->rowOfRecord(row)) : nullptr;
}

QAccessibleInterface* CardListAccessible::child(int index) const {
    const CardListView* view = list();
    if (!view || index < 0 || index >= childCount())
        return nullptr;
    if (QWidget* card = view->cardAt(index))
        return QAccessible::queryAccessibleInterface(card);
    return standIn(index);
}

int CardListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const CardListView* view = list();
    if (!view || !child)
        return -1;
    if (QObject* object = child->object()) {
        const auto* card = qobject_cast<const QWidget*>(object);
        return card && card->parentWidget() == view->viewport() ? view->rowOfCard(card) : -1;
    }
    const auto* row = dynamic_cast<const CardRowAccessible*>(child);
    if (!row || row->parent() != this)
        return -1;
    return row->row();
}

QAccessibleInterface* CardListAccessible::childAt(int x, int y) const {
    const CardListView* view = list();
    if (!view)
        return nullptr;
    const QPoint point = view->viewport()->mapFromGlobal(QPoint(x, y));
    if (!view->viewport()->rect().contains(point))
        return nullptr;
    for (QWidget* card : view->cards()) {
        if (card->isVisible() && card->geometry().contains(point))
            return QAccessible::queryAccessibleInterface(card);
    }
    return nullptr;
}

QAccessibleInterface* CardListAccessible::focusChild() const {
    const CardListView* view = list();
    const int row = view ? view->focusedRow() : -1;
    return row >= 0 ? child(row) : nullptr;
}

QAccessibleInterface* CardListAccessible::standIn(int row) const {
    CardListView* view = list();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto found = m_rowIds.constFind(row);
        if (found == m_rowIds.cend())
            break;
        CardRowAccessible* known = standInAt(*found);
        if (known && known->row() == row) {
            known->lastUse = ++m_uses;
            return known;
        }
        // The rows changed without an event reaching the list (none is sent while no
        // assistive technology listens): file every stand-in under its record's row again.
        rekeyRows(false);
    }
    auto* made = new CardRowAccessible(view, row);
    made->lastUse = ++m_uses;
    m_rowIds.insert(row, QAccessible::registerAccessibleInterface(made));
    if (m_rowIds.size() > kMaxRowInterfaces)
        scheduleTrim();
    return made;
}

void CardListAccessible::rekeyRows(bool now) const {
    QHash<int, QAccessible::Id> rekeyed;
    rekeyed.reserve(m_rowIds.size());
    for (QAccessible::Id id : std::as_const(m_rowIds)) {
        CardRowAccessible* row = standInAt(id);
        if (!row)
            continue;
        if (const int at = row->row(); at >= 0 && !rekeyed.contains(at)) {
            rekeyed.insert(at, id);
        } else if (now) {
            QAccessible::deleteAccessibleInterface(id);
        } else {
            m_retired << id;
            scheduleTrim();
        }
    }
    m_rowIds = std::move(rekeyed);
}

void CardListAccessible::modelChange(QAccessibleTableModelChangeEvent*) {
    rekeyRows(true);
}

void CardListAccessible::scheduleTrim() const {
    CardListView* view = list();
    if (m_trimScheduled || !view)
        return;
    m_trimScheduled = true;
    // Queued on the list: dropped with it. The interface is looked up again then; Qt keeps one
    // per viewport.
    QMetaObject::invokeMethod(
        view,
        [view] {
            if (auto* self = dynamic_cast<CardListAccessible*>(
                    QAccessible::queryAccessibleInterface(view->viewport())))
                self->trimRows();
        },
        Qt::QueuedConnection);
}

void CardListAccessible::trimRows() {
    m_trimScheduled = false;
    for (QAccessible::Id id : std::exchange(m_retired, {}))
        deleteStandIn(id);
    const qsizetype excess = m_rowIds.size() - kMaxRowInterfaces;
    if (excess <= 0)
        return;
    std::vector<std::pair<quint64, int>> byUse;
    byUse.reserve(static_cast<size_t>(m_rowIds.size()));
    for (auto it = m_rowIds.cbegin(); it != m_rowIds.cend(); ++it) {
        const CardRowAccessible* row = standInAt(*it);
        byUse.emplace_back(row ? row->lastUse : 0, it.key());
    }
    std::nth_element(byUse.begin(), byUse.begin() + excess, byUse.end());
    for (auto it = byUse.cbegin(); it != byUse.cbegin() + excess; ++it)
        deleteStandIn(m_rowIds.take(it->second));
}
