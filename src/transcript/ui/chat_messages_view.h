#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QPersistentModelIndex>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

#include "platform/setting_binding.h"
#include "platform/uuid_key.h"
#include "transcript/live_row_state.h"
#include "transcript/scroll_controller.h"
#include "transcript/ui/icon_glyph_painter.h"
#include "transcript/ui/row_height_index.h"

class ChannelManager;
class Clock;
class KeywordManager;
class MessageBubbleDelegate;
class NotificationCenter;
class SettingsStore;
class SpeechRecognizer;
class QConcatenateTablesProxyModel;
class QPropertyAnimation;
class SelectionMessageModel;
class Timer;

// The scrolling message list of a transcript window: one bubble per message of the
// window's selection and, after them, the live row of the text the recogniser is still
// hearing. It keeps itself at the newest entry while auto-scroll is on and carries out the
// automation scroll steps (see ScrollController); it neither changes messages nor marks them
// read.
//
// The selection is the model's: the window filters `messages` and the list follows it.
// Relative times are repainted every 10 s (on the clock it is given) while they are shown.
//
// The rows are placed by a layout of the list's own, so that a long transcript costs nothing
// more per new message: the rows' heights and their sums are kept (RowHeightIndex), an
// appended row asks the delegate for its own height only, a row whose height changed (its
// data, or measured when first drawn) moves the rows after it in O(log n), and only the
// visible rows are drawn. Rows appended in one turn are placed by their estimate and, at its
// end, the newest of them (a viewport's worth) are measured. Rows away from the viewport keep
// the height they were placed with (an estimate, or a measure at an earlier width or size)
// and are measured when they come near it: a change of width, font size, keywords, channels
// or settings measures the rows in view only, and the reader's place is kept through it (the
// row at the top and its offset, or the bottom while auto-scroll is on). A row measured
// above the one the reader looks at moves what is shown by its change, so that row stays.
// Only a reset (or a move) places every row again, and even then only the newest rows are
// estimated one by one (kEstimatedRows); the others start at their typical height.
//
// A scroll the list carries out lands its target exactly at its anchor: the rows it shows on
// the way are measured before it starts, a far one starts closer to the target instead of
// passing every row between, and a row placed anew while it runs moves its end.
//
// The list has no current row and selects nothing: the keys move the view from what is
// shown (the arrows a row, PageUp/PageDown a page, Home/End to the ends) and nothing copies
// a row. The row a key brings into view becomes the key row: the first from the top whose
// larger part is shown (after End the newest). While it is shown and the list has the focus
// it carries the focus mark and is the accessible focus, announced as such when the key
// moves it. A row scrolled out of view by hand stops being the key row, so nothing speaks of
// or marks a row nobody sees, and the list itself is announced as the focus. When the list's
// own scroll (auto-scroll, an automation step) takes the key row out of view, the row it
// scrolled to becomes the key row where the scroll lands; when a resize or rows measured anew
// leave it out of view, the nearest shown row does; either is announced once. Rows that go
// keep the key row where it is on screen, with the interface the screen reader has for it, and
// announce nothing; when it goes itself, the first row after it that stayed takes its place on
// screen (the newest row when none is left after it, the list itself when no row is left) and
// is announced. One change of the list is one announcement, of the row that ends with the
// focus: when the change makes the list scroll by itself (auto-scroll after a removal), the
// row handed the focus is announced only where that scroll lands, unless the scroll hands the
// focus on again, and then only the row it lands on is. So a screen reader always hears where
// the focus went, once, and never a row that is leaving the view.
//
// Scroll requests that fall due together (one turn of the event loop) are carried out once:
// the last of them wins.
//
// Thread rules: main thread only. The services and the model must outlive the view.
class ChatMessagesView : public QAbstractItemView {
    Q_OBJECT

public:
    static constexpr double kDefaultFontSize = 14;

    // What the list reads; all of it must outlive the view.
    struct Services {
        ChannelManager& channels;
        KeywordManager& keywords;
        SpeechRecognizer& recognizer;
        SettingsStore& store;
        NotificationCenter& notifications;
        Clock& time;
        IconGlyphPainter::SymbolSource symbols;

        ChannelManager& channelManager() const { return channels; }
        KeywordManager& keywordManager() const { return keywords; }
        SpeechRecognizer& speechRecognizer() const { return recognizer; }
        SettingsStore& settings() const { return store; }
        NotificationCenter& notificationCenter() const { return notifications; }
        Clock& clock() const { return time; }
    };

    ChatMessagesView(SelectionMessageModel& messages, Services services, QWidget* parent = nullptr);
    ~ChatMessagesView() override;

    double fontSize() const { return m_fontSize; }
    // The window's message text size in points; the rows are laid out again at once.
    void setFontSize(double points);
    bool autoScrollEnabled() const;
    void setAutoScrollEnabled(bool enabled);

    LiveRowState& liveRow() { return *m_live; }
    ScrollController& scrolling() { return *m_scroll; }
    MessageBubbleDelegate& bubbleDelegate() { return *m_delegate; }
    // The row of the message with `id` (or of the live row for ScrollRequest::kLiveRowId)
    // in the list's own model; invalid when it is not shown.
    QModelIndex rowIndex(const QString& targetId) const;
    // While the list's model resets to take rows out (between its modelAboutToBeReset and the
    // end of its modelReset): the row that `oldRow` has now, or -1 when it went. -1 during any
    // other reset, whose rows are others altogether.
    int rowThroughReset(int oldRow) const;

    void relabel();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Places every row anew.
    void doItemsLayout() override;
    void reset() override;

    // How many scroll requests the list has carried out (diagnostics: requests that fall due
    // together are carried out once).
    quint64 scrollsApplied() const { return m_scrollsApplied; }
    // Whether an animated scroll is under way.
    bool isScrollAnimating() const;
    // The row the keys last brought into view, while it is shown and the list has the focus;
    // invalid otherwise.
    QModelIndex keyRow() const;

    // The list selects nothing: typing does not pick a row.
    void keyboardSearch(const QString&) override {}

    // Rows estimated one by one when every row is placed anew; older rows start at the
    // typical height of those.
    static constexpr int kEstimatedRows = 4096;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) override;

private:
    // Where the reader is: the row at the top of the view and how far it reaches above it,
    // or the bottom of the list.
    struct ReadingPlace {
        QPersistentModelIndex row;
        qint64 offset = 0;
        bool bottom = false;
    };
    // What an animated scroll aims at, kept while it runs.
    struct Aim {
        QPersistentModelIndex row;
        ScrollRequest::Anchor anchor = ScrollRequest::Anchor::bottom;
    };

    void requestScroll(const ScrollRequest& request);
    void applyPendingScroll();
    void applyScroll(const ScrollRequest& request);
    // Moves the view for `request`; gives the target's row when the view is there already,
    // nothing when an animation takes it there (or there is no target).
    std::optional<int> startScroll(const ScrollRequest& request);
    // The scroll value that puts `aim`'s row at its anchor (held to the scroll range).
    int aimValue(const Aim& aim) const;
    void animationFinished();
    // The delegate's height for `row` at the current width.
    int rowHeight(int row) const;
    // Asks for `row`'s height again; true when it changed.
    bool placeRow(int row);
    // Measures rows from `row` on, towards the end (step +1) or the start (step -1), until
    // they cover `reach` pixels; gives the first row whose height changed, or -1.
    int measureRows(int row, int step, qint64 reach);
    // Runs `place` (which places rows anew and gives the first that changed, or -1) and keeps
    // what the reader sees where it was; an animated scroll under way re-aims instead.
    template <typename Place>
    void keepingPlace(Place&& place);
    // The row that starts first inside the view and its distance from the top.
    std::pair<int, qint64> shownAnchor() const;
    void restoreShownAnchor(const std::pair<int, qint64>& anchor);
    ReadingPlace readingPlace(qint64 page) const;
    // Something that sizes every row changed: the rows in view are measured and the reader's
    // place kept (at the end of the turn, once for several changes).
    void sizingChanged();
    void placeShownRows();
    // Places the rows around `place` (placeRowsAround()); a key row no longer shown then hands
    // the focus to the nearest shown row.
    void placeAround(const ReadingPlace& place);
    void placeRowsAround(const ReadingPlace& place);
    // The rows from `first` on were placed anew: the scroll range follows, and the viewport
    // is drawn again when they can be on it.
    void rowsPlacedFrom(int first);
    void updateScrollRange();
    // `keyRow`: the key row's row before the removal, or -1.
    void rowsRemovedFromList(int first, int last, int keyRow);
    // Called from reset(): false unless the model reset only to remove rows and the rows
    // that stayed could be kept as placed. `keyRow`: the key row's row before the reset, or -1.
    bool keepRowsThroughRemoval(int keyRow);
    // Sets the scroll range and puts the view at `value` (held to the range).
    void keepReaderAt(qint64 value);
    // Replaces `removed` rows from `first` on by `inserted` rows (their heights asked for) and
    // moves the rows after them by their kept heights. False when more than kEstimatedRows
    // come in at once: the caller places every row anew.
    bool spliceRows(int first, int removed, int inserted);
    void noteArrivals(int rows);
    void measureArrivals();
    // Puts `row`'s top `offset` pixels above the view's top, the rows it shows measured first.
    void scrollToRowTop(int row, qint64 offset);
    // Makes `row` the key row and tells assistive technologies it has the focus.
    void setKeyRow(int row);
    // Makes `row` the key row in the course of a change of the list: announced now, or, while
    // the list's own scroll is due, once that scroll has landed (announceOwedFocus()).
    void handFocusTo(int row);
    // Whether a scroll of the list's own is asked for, waiting or under way.
    bool ownScrollDue() const;
    // A key row handed on while the list's own scroll was due is announced once nothing of
    // that scroll is left, unless where the scroll landed announced a key row already.
    void announceOwedFocus();
    // The row a key gives the focus to: the first from the top whose larger part is shown,
    // else (a row taller than the view) the one that shows most of itself.
    int rowMostlyShown() const;
    // `row` (the key row's row before a removal) when the screen reader's place is on it: it is
    // shown and the list has the focus; else -1. Read before the rows' heights change.
    int readerKeyRow(int row) const;
    // Makes `row` (the key row that stayed, or the row that takes the place of the one that
    // went) the key row, or the nearest shown row when it is out of view, and announces it
    // when it is not the row that had the focus (`announce`: also then). With no row left the
    // list itself is announced as the focus. A key row that stayed is left alone while the
    // list's own animated scroll runs: where it lands decides.
    void keepKeyRowInView(int row, bool announce);
    // The list's own scroll landed: a key row it took out of view hands the focus to `target`,
    // the row it brought into view (the nearest shown row when that one is not shown).
    void keyRowFollowsScroll(int target);
    // The rows moved under the view other than by a scroll (a resize, rows measured anew): a
    // key row no longer shown hands the focus to the nearest shown row. Nothing while the key
    // row is held.
    void keepKeyRowShown();
    // Tells assistive technologies that the list itself has the focus (no row has it).
    void announceListFocus();
    // Whether any of `row` is inside the viewport, by the placed heights.
    bool rowShown(int row) const;
    QStyleOptionViewItem viewOptionsForSizing() const;
    // What of the channels sizes a row: each channel's text size and font. Other changes
    // (colour, name, icon) only repaint, so a peer that keeps changing them costs no layout.
    using ChannelSizing = UuidHash<std::pair<std::optional<double>, std::optional<QString>>>;
    ChannelSizing channelSizing() const;
    void channelsChanged();
    void syncSelection();
    void syncLastMessage();
    void syncRecognizer();
    void applySettings();
    void relayout();
    void updateTimeline();
    void updateBackground();

    SelectionMessageModel& m_messages;
    Services m_services;
    double m_fontSize = kDefaultFontSize;
    std::unique_ptr<LiveRowState> m_live;
    std::unique_ptr<ScrollController> m_scroll;
    QConcatenateTablesProxyModel* m_rows = nullptr;
    MessageBubbleDelegate* m_delegate = nullptr;
    QPropertyAnimation* m_animation = nullptr;
    SettingBinding<bool> m_maskProfanity;
    SettingBinding<bool> m_relativeTimestamps;
    SettingBinding<QString> m_language;
    std::unique_ptr<Timer> m_timeline;
    bool m_appeared = false;
    bool m_tearingDown = false;
    RowHeightIndex m_heights;
    // What the rows are sized with, taken at each full layout (sizes read only the width).
    QStyleOptionViewItem m_sizingOption;
    int m_layoutWidth = -1;
    // False until every row was placed at m_layoutWidth (a full layout is pending).
    bool m_layoutValid = false;
    ChannelSizing m_channelSizing;
    std::optional<ScrollRequest> m_pendingScroll;
    std::optional<Aim> m_aim;
    // The place kept through the sizing changes of this turn (sizingChanged()).
    std::optional<ReadingPlace> m_sizingPlace;
    bool m_shownCheckPosted = false;
    // The viewport size the rows in view were last placed for.
    QSize m_placedSize;
    // Rows appended this turn, measured at its end (measureArrivals()).
    int m_arrivals = 0;
    quint64 m_scrollsApplied = 0;
    QPersistentModelIndex m_keyRow;
    // Set while the view passes through places it does not stay at (a removal placing the rows
    // anew, a key, the list's own scroll, a resize, rows measured anew): the key row is only
    // checked for being shown once the view is where it stays. An animated scroll of the list's
    // own holds it too, while it runs.
    bool m_holdingKeyRow = false;
    // The key row was handed on but not yet announced: the list's own scroll was due.
    bool m_focusOwed = false;
    // The key row's row between rowsAboutToBeRemoved and rowsRemoved, or -1.
    int m_keyRowBeforeRemoval = -1;
    // The rows of the key row and of the aim of an animated scroll when a reset began (a reset
    // drops persistent indexes; one that only removed rows maps them through), or -1.
    int m_keyRowBeforeReset = -1;
    int m_aimRowBeforeReset = -1;
};
