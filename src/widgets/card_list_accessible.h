#pragma once

#include <QAccessible>
#include <QHash>
#include <QList>

#include "widgets/list_table_accessible.h"

class CardListView;

// A card list as assistive technologies see it: its viewport is a list whose children are the
// list's rows in order, every row, as a column of widgets gave them, and as many as an item
// view of the same records has. A row with a card is the card itself (its controls and name);
// a row without one, out of view, is a light stand-in named as its card would be
// (CardListView::rowName()), placed where the row lies. Like Qt's own lists it offers the table
// interface (one column), and the list's focus child is the card holding the keyboard focus,
// so a screen reader finds where the focused record stands and how many there are: its row in
// the table and the table's row count. A heading over a section is a child too, read in its
// place, but no record: the table's rows are the records alone, and every child, a built card
// as a stand-in, answers its record's row (-1 for a heading).
//
// A list can hold 10,000 records: a stand-in is made only when it is asked for, follows its
// record (kind and id) through changes, and is kept in a bounded cache (kMaxRowInterfaces; the
// least recently asked for go first, at the next turn of the event loop, so no caller is left
// holding a deleted one). Those of records that went go at the change event, or at the next
// trim when no assistive technology listens.
//
// Thread rules: main thread only. Qt owns the interface and deletes it with the viewport; it
// deletes its stand-ins.
class CardListAccessible : public ListTableAccessible {
public:
    static constexpr int kMaxRowInterfaces = 256;

    // Has Qt build this interface for every card list's viewport; once is enough.
    static void install();

    // To be called when `card` has been given to the list's viewport. A card that announced
    // itself (its name) while a reader listened, before the list took it, has Qt's plain
    // interface, which answers no row: it is replaced.
    static void adoptCard(QWidget* card);

    explicit CardListAccessible(CardListView* list);
    ~CardListAccessible() override;

    // Named as the card list is.
    QString text(QAccessible::Text type) const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The card holding the keyboard focus (the row of the control that has it), else none.
    QAccessibleInterface* focusChild() const override;
    int childCount() const override;

    // The records, headings left out.
    int rowCount() const override;
    QAccessibleInterface* cellAt(int row, int column) const override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // How many stand-ins are alive (diagnostics: at most kMaxRowInterfaces once the event
    // loop has turned).
    int rowInterfaceCount() const { return static_cast<int>(m_rowIds.size()); }

private:
    CardListView* list() const;
    QAccessibleInterface* standIn(int row) const;
    // Files every stand-in under its record's row now; those whose record went are deleted now
    // (`now`) or at the next trim.
    void rekeyRows(bool now) const;
    void scheduleTrim() const;
    void trimRows();

    mutable QHash<int, QAccessible::Id> m_rowIds;
    // Stand-ins of records that went, deleted at the next trim.
    mutable QList<QAccessible::Id> m_retired;
    mutable quint64 m_uses = 0;
    mutable bool m_trimScheduled = false;
};
