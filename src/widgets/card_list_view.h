#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMargins>
#include <QSet>
#include <QUuid>
#include <vector>

// A scrolled column of cards, one per row, for lists of tens of thousands of records: cards
// exist only for the rows in view and half a view above and below it, and for the row whose
// card holds the keyboard focus. A card that leaves that range is put aside, hidden, and
// shows the next row of its kind that comes into it. The owner hands over the rows (a kind
// and an id each) and, as the list's Source, makes a card of a kind and shows a row on a
// card.
//
// A change hands over the whole list of rows again (setRows()): the cards stay with their
// records wherever these moved, and every built card is asked to show its row again; a card
// says whether what it shows changed, and only then is it measured again. What the reader
// looks at keeps its place on screen: the first row from the top of the view down that
// stays (the row now at the top row's index when none does).
//
// Heights: a built card is measured at the list's width (by its height for that width where
// it has one). A row without a card is placed at the height measured for a row of its kind
// and shape (the owner says which rows are alike in height); a card is measured ahead for
// each shape not yet seen at this width (kShapeProbes per pass at most), so a list whose rows
// of a shape are alike has its whole height from the start. A row measured otherwise than
// its shape keeps its own height until the width changes. A row measured above the first one
// in view moves what is shown by its change, so that row stays; at the end of the list the
// view stays at the end.
//
// Keyboard and assistive technology: the built cards are the viewport's children in row
// order, and their controls follow the list itself in the focus chain in that order. Tab
// and Shift+Tab go on from a card's last (first) control to the next (previous) row that
// takes the focus, building it and scrolling it into view, past the last row to the widget
// after the list and before the first row to the list itself. A control given the focus by
// the keyboard is scrolled into view. Assistive technologies see the viewport as a list of
// every row, built or not (CardListAccessible), told of rows coming and going as an item
// view tells them.
//
// Thread rules: main thread only. The source outlives the list: an owner that is the source
// deletes the list first.
class CardListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int kShapeProbes = 8;
    static constexpr int kSpareCards = 16;  // per kind, kept aside for rows to come

    struct Row {
        int kind = 0;            // the kind of card that shows it
        QUuid id;                // the record; the rows of one kind have distinct ids
        int shape = 0;           // rows of one kind and shape are as tall as each other
        bool takesFocus = true;  // its card has a control Tab stops at
        bool record = true;      // false: a heading over a section, not one of the records
        friend bool operator==(const Row&, const Row&) = default;
    };

    class Source {
    public:
        virtual ~Source() = default;
        // A new card for rows of `kind`; the list parents, places and keeps it.
        virtual QWidget* createCard(int kind) = 0;
        // Shows row `row` (an index into the list's rows) on `card`, one made for its kind.
        // True when what the card shows changed (a new record, or its record changed).
        virtual bool bindCard(QWidget* card, int row) = 0;
    };

    // What the list has done since it was made.
    struct Counters {
        quint64 created = 0;  // cards made
        quint64 bound = 0;    // times a card was asked to show a row
        quint64 updated = 0;  // ... and what it shows changed
    };

    explicit CardListView(Source& source, QWidget* parent = nullptr);

    // Space between cards and around the column, as a box layout has them.
    void setSpacing(int spacing);
    void setColumnMargins(const QMargins& margins);

    // The rows, top to bottom; ids repeated within a kind are the owner's to drop first
    // (firstOfEachId()). The same rows again cost a comparison and the built cards' showing
    // them again.
    void setRows(QList<Row> rows);
    // Every built card shows its row again (texts read anew, as after a language change).
    void rebind();
    const QList<Row>& rows() const { return m_rows; }

    // How many of the rows are records (headings are not), and where `row` stands among the
    // records: -1 for a heading. rowOfRecord() is the way back, -1 past the last record.
    int recordCount() const { return int(m_rows.size() - m_headings.size()); }
    int recordIndex(int row) const;
    int rowOfRecord(int index) const;
    // The card showing `row`, or null when that row has no card now.
    QWidget* cardAt(int row) const;
    // The row of the record `id` of `kind`, or -1. The first look-up after a change reads
    // every row once; the next ones are hash look-ups.
    int rowOf(int kind, const QUuid& id) const;
    // The name `row`'s card gives assistive technologies: its card's, or that of a card put
    // aside and shown the row for the asking (one card made when none of its kind is aside).
    QString rowName(int row);
    // The row whose card holds the keyboard focus, or -1.
    int focusedRow() const;
    QWidget* card(int kind, const QUuid& id) const;
    // The row a built card shows; -1 for any other widget.
    int rowOfCard(const QWidget* card) const;
    // The built cards, in row order.
    QList<QWidget*> cards() const;
    // Scrolls the least distance that shows `row` whole (its top when it is taller than the
    // view) and returns its card.
    QWidget* scrollToRow(int row);
    // Where `row` lies, in the viewport's coordinates.
    QRect rowRect(int row) const;
    // The height of the whole column, margins included.
    qint64 contentHeight() const;
    Counters counters() const { return m_counters; }

    // The records of `records` whose id did not come before, in order.
    template <typename Record>
    static QList<Record> firstOfEachId(const QList<Record>& records);

protected:
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Key {
        int kind = 0;
        QUuid id;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // A hash of the whole id, seeded: ids chosen from outside cannot be made to pile up.
    friend size_t qHash(const Key& key, size_t seed) noexcept;
    struct Built {
        QWidget* card;
        int row;
        Key key;
    };

    static quint64 shapeKey(const Row& row);
    Key keyOf(int row) const { return {m_rows.at(row).kind, m_rows.at(row).id}; }
    int columnWidth() const;
    int margin() const;
    qint64 top(int row) const;
    int rowAt(qint64 y) const;
    int estimate(int row) const;
    void estimateAll();
    void updateTops() const;
    void updateRange();
    void setScrollValue(qint64 value);
    int measure(QWidget* card) const;
    // Keeps a measured height; true when the row's height changed.
    bool recordHeight(int row, int height);
    QWidget* takeCard(int kind);
    void putAside(QWidget* card);
    bool bind(QWidget* card, int row);
    void probeShapes();
    // Tells assistive technologies which rows came or went since `before`, as an item view
    // does: one run inserted or removed, else a reset.
    void announceRowChange(const QList<Row>& before);
    void arrange(bool rebindAll, bool remeasureAll, bool keepEnd);
    void place();
    void orderChildren();
    QList<QWidget*> tabControls(QWidget* card) const;
    bool focusRow(int from, bool next);
    bool focusPastList();

    Source& m_source;
    int m_spacing = 0;
    QMargins m_margins;
    QList<Row> m_rows;
    QList<int> m_headings;               // the rows that are not records, in order
    std::vector<int> m_heights;          // per row: measured, or estimated from its shape
    mutable std::vector<qint64> m_tops;  // per row and one past the last: where it starts
    mutable bool m_topsDirty = true;
    int m_width = -1;                     // the column width the heights below are for
    QHash<quint64, int> m_shapeHeights;   // (kind, shape) -> height at m_width
    QHash<Key, int> m_ownHeights;         // rows measured otherwise than their shape
    QHash<int, int> m_kindHeights;        // kind -> the height last measured, any width
    QHash<quint64, int> m_firstOfShape;   // (kind, shape) -> its first row
    QList<Built> m_built;                 // in row order
    QList<QWidget*> m_order;              // the built cards as last put in order
    QHash<int, QList<QWidget*>> m_spare;  // kind -> hidden cards
    QHash<const QWidget*, int> m_kinds;   // every card made -> its kind
    bool m_arranging = false;
    bool m_arrangeAgain = false;   // the viewport changed while the cards were arranged
    bool m_newShape = false;       // a shape was measured for the first time at this width
    bool m_pendingRebind = false;  // rows changed while the list was hidden
    Counters m_counters;
    mutable QHash<Key, int> m_rowOfKey;  // for rowOf(); built when first asked after a change
    mutable bool m_rowOfKeyValid = false;
};

template <typename Record>
QList<Record> CardListView::firstOfEachId(const QList<Record>& records) {
    QSet<Key> seen;
    seen.reserve(records.size());
    QList<Record> kept;
    kept.reserve(records.size());
    for (const Record& record : records) {
        const qsizetype before = seen.size();
        seen.insert(Key{0, record.id});
        if (seen.size() != before)
            kept.append(record);
    }
    if (kept.size() == records.size())
        return records;  // shares the list instead of holding a copy
    return kept;
}
