#pragma once

#include <QAccessible>
#include <QHash>
#include <QList>
#include <QModelIndex>

#include "widgets/list_table_accessible.h"

class ChatMessagesView;

// The message list as assistive technologies see it: a list whose children are its rows in
// order (every message of the selection and, after them, the live row while it shows), each
// named with what a sighted user reads on it: the sender, the time (or the typing label), what
// the header's symbols say, the text as drawn (the translation when there is one, masked,
// with the keywords' replacements) and the "AUTO" badge. Like Qt's own lists it offers the
// table interface (one column), so the model change events the item view sends keep the
// rows' interfaces in step and reach the screen reader as a list's do.
//
// A list can hold 100,000 rows: a row's interface is made only when it is asked for and kept
// in a bounded cache (kMaxRowInterfaces; the least recently asked for go first, at the next
// turn of the event loop, so no caller is left holding a deleted one). Removed rows drop
// theirs at once; a reset that only took rows out keeps the interfaces of the rows that
// stayed (the screen reader's focus among them), any other reset drops them all. Texts and
// states are worked out when asked for, so they follow the interface language, the settings
// and the scroll position at once.
//
// Thread rules: main thread only. Qt owns the interface and deletes it with the view; it
// deletes its rows' interfaces.
class ChatMessagesAccessible : public ListTableAccessible {
public:
    static constexpr int kMaxRowInterfaces = 1024;

    // Has Qt build this interface for every ChatMessagesView; once is enough, more is harmless.
    static void install();

    explicit ChatMessagesAccessible(ChatMessagesView* view);
    ~ChatMessagesAccessible() override;

    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The key row of the view while it is shown and the list has the focus (see
    // ChatMessagesView::keyRow()), else none.
    QAccessibleInterface* focusChild() const override;

    int rowCount() const override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // How many rows' interfaces are alive (diagnostics: at most kMaxRowInterfaces once the
    // event loop has turned).
    int rowInterfaceCount() const { return static_cast<int>(m_rowIds.size()); }

private:
    ChatMessagesView* view() const;
    QAccessibleInterface* rowInterface(int row) const;
    // Files every row interface under the row it now shows; those whose row is gone are
    // deleted now (`now`) or at the next trim.
    void rekeyRows(bool now) const;
    void deleteRows();
    void scheduleTrim() const;
    void trimRows();
    // Around a reset of the view's model: each row interface notes its row, and is given its
    // row again after it when its row stayed (ChatMessagesView::rowThroughReset()).
    void noteRowsBeforeReset();
    void keepRowsThroughReset();

    mutable QHash<int, QAccessible::Id> m_rowIds;
    // Interfaces of rows that are gone, deleted at the next trim.
    mutable QList<QAccessible::Id> m_retired;
    mutable quint64 m_uses = 0;
    mutable bool m_trimScheduled = false;
    bool m_resetNoted = false;
};
