/*
 * Presents the chat list to assistive technology, with one lightweight interface per row that
 * reads its text, place and state from the view when asked. Requests for a child, a point or the
 * focus all end in one lookup, which reuses a cached interface or makes and registers a new one.
 * The cache maps row numbers to interface ids, while each interface follows its own row through a
 * persistent index, so the map has to be filed again after rows move. Around a reset, rows are
 * noted before it and restored after it, and this must happen before the refiling, which discards
 * interfaces without a row.
 */
#include "transcript/ui/chat_messages_accessible.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "transcript/bubble_content.h"
#include "transcript/ui/chat_messages_view.h"
#include "transcript/ui/message_bubble_delegate.h"

namespace {

// What a header symbol says, in the interface language.
QString symbolWords(const QString& symbol, bool english) {
    if (symbol == BubbleContent::kTranslatedSymbol)
        return english ? QStringLiteral("Translated") : QStringLiteral("已翻译");
    if (symbol == BubbleContent::kGestureSymbol)
        return english ? QStringLiteral("Gesture input") : QStringLiteral("手势输入");
    if (symbol == BubbleContent::kKeyboardSymbol)
        return english ? QStringLiteral("Keyboard input") : QStringLiteral("键盘输入");
    // An unknown symbol gives an empty string, which text() drops, so no stray separator is read
    // out.
    return {};
}

// One row of the list: the message (or live row) at a persistent index of the view's model.
// It has no QObject; the list registers it with Qt and deletes it.
class ChatMessageRowAccessible : public ListRowAccessible {
public:
    ChatMessageRowAccessible(ChatMessagesView* view, const QModelIndex& index)
        : m_view(view), m_index(index) {}

    // -1 once the row is gone. The persistent index moves with insertions and removals, so this
    // can differ from the key the interface is filed under until rekeyRows() runs.
    int row() const override { return m_index.isValid() ? m_index.row() : -1; }
    // The value of the list's use counter at the last request; the smallest values are trimmed
    // first.
    quint64 lastUse = 0;
    // The row it had when the model began to reset, or -1.
    int rowBeforeReset = -1;
    void showRow(const QModelIndex& index) { m_index = index; }

    // Both can end on their own: the view by being destroyed, the index by its row being removed
    // or the model being reset.
    bool isValid() const override { return m_view && m_index.isValid(); }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }

    QString text(QAccessible::Text type) const override {
        if (type != QAccessible::Name || !isValid())
            return {};
        const MessageBubbleDelegate& delegate = m_view->bubbleDelegate();
        const std::optional<BubbleContent> content = delegate.contentAt(m_index);
        if (!content)
            return {};
        // In the order the row is drawn; every part is plain text.
        QStringList parts{content->senderName, delegate.metaText(*content)};
        for (const QString& symbol : content->badgeSymbols)
            parts << symbolWords(symbol, delegate.settings().english);
        parts << delegate.drawnText(*content);
        if (content->showsAutomationBadge)
            parts << BubbleContent::kAutomationBadge;
        // An empty string equals a null one, so this removes both: a row with no badges and no
        // symbols reads as "sender, time, text".
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }

    // The row's place on screen, where the view draws it (also when it is scrolled away).
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect shown = m_view->visualRect(m_index);
        if (shown.isNull())
            return {};
        // visualRect() is in viewport coordinates and screen readers expect screen ones.
        return shown.translated(m_view->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.readOnly = true;
        const QRect shown = m_view->visualRect(m_index);
        if (!m_view->isVisible() || !shown.intersects(m_view->viewport()->rect())) {
            state.invisible = true;
            state.offscreen = true;
        }
        // keyRow() is invalid while the list lacks the focus or the key row is out of view, so no
        // row claims the focus then.
        state.focused = m_view->keyRow() == m_index;
        return state;
    }

private:
    QPointer<ChatMessagesView> m_view;
    QPersistentModelIndex m_index;
};

// Null when the id no longer has an interface, or has one that is not a chat row; callers must
// check.
ChatMessageRowAccessible* rowAt(QAccessible::Id id) {
    return dynamic_cast<ChatMessageRowAccessible*>(QAccessible::accessibleInterface(id));
}

void deleteRow(QAccessible::Id id) {
    if (QAccessible::accessibleInterface(id))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* interfaceFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(ChatMessagesView::staticMetaObject.className())) {
        if (auto* view = qobject_cast<ChatMessagesView*>(object))
            return new ChatMessagesAccessible(view);
    }
    // Null leaves the object to the other factories.
    return nullptr;
}

}  // namespace

void ChatMessagesAccessible::install() {
    static const bool installed = [] {
        // Runs once however many views are built, because a function's static is initialised a
        // single time.
        QAccessible::installFactory(interfaceFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

ChatMessagesAccessible::ChatMessagesAccessible(ChatMessagesView* view) : ListTableAccessible(view) {
    // A reset drops every persistent index; one that only takes rows out keeps the interfaces
    // of the rows that stay (the screen reader may hold one), with assistive technology
    // listening or not. The interface is looked up again then: Qt keeps one per view.
    const auto self = [view] {
        return dynamic_cast<ChatMessagesAccessible*>(QAccessible::queryAccessibleInterface(view));
    };
    QAbstractItemModel* rows = view->model();
    QObject::connect(rows, &QAbstractItemModel::modelAboutToBeReset, view, [self] {
        if (ChatMessagesAccessible* list = self())
            list->noteRowsBeforeReset();
    });
    QObject::connect(rows, &QAbstractItemModel::modelReset, view, [self] {
        if (ChatMessagesAccessible* list = self()) {
            // Must come before the refiling: until showRow() gives them an index again, the rows
            // that stayed look removed and would be retired.
            list->keepRowsThroughReset();
            list->rekeyRows(false);
        }
    });
}

ChatMessagesAccessible::~ChatMessagesAccessible() {
    deleteRows();
    for (QAccessible::Id id : std::as_const(m_retired))
        deleteRow(id);
}

ChatMessagesView* ChatMessagesAccessible::view() const {
    return static_cast<ChatMessagesView*>(widget());
}

int ChatMessagesAccessible::rowCount() const {
    const QAbstractItemModel* model = view() ? view()->model() : nullptr;
    return model ? model->rowCount() : 0;
}

QAccessibleInterface* ChatMessagesAccessible::child(int index) const {
    return rowInterface(index);
}

int ChatMessagesAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const ChatMessageRowAccessible*>(child);
    // A row of another chat list has a different parent, so its number is not mistaken for one of
    // this list.
    if (!row || !row->isValid() || row->parent() != this)
        return -1;
    return row->row();
}

QAccessibleInterface* ChatMessagesAccessible::childAt(int x, int y) const {
    ChatMessagesView* list = view();
    if (!list)
        return nullptr;
    // The point arrives in screen coordinates. The margins around the viewport belong to no row.
    const QPoint point = list->viewport()->mapFromGlobal(QPoint(x, y));
    if (!list->viewport()->rect().contains(point))
        return nullptr;
    const QModelIndex index = list->indexAt(point);
    return index.isValid() ? rowInterface(index.row()) : nullptr;
}

QAccessibleInterface* ChatMessagesAccessible::focusChild() const {
    ChatMessagesView* list = view();
    const QModelIndex row = list ? list->keyRow() : QModelIndex();
    return row.isValid() ? rowInterface(row.row()) : nullptr;
}

QAccessibleInterface* ChatMessagesAccessible::rowInterface(int row) const {
    ChatMessagesView* list = view();
    if (!list || !list->model() || row < 0 || row >= rowCount())
        return nullptr;
    // The first pass may find a stale entry and refile; the second then finds the right interface
    // or nothing. If a row above went unnoticed, the interface filed under 5 now shows row 4, and
    // the one filed under 6, if there is one, answers for 5.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto found = m_rowIds.constFind(row);
        if (found == m_rowIds.cend())
            break;
        ChatMessageRowAccessible* known = rowAt(*found);
        if (known && known->row() == row) {
            known->lastUse = ++m_uses;
            return known;
        }
        // The rows moved without an event reaching the list (none is sent while no
        // assistive technology listens): file every interface under its row again.
        rekeyRows(false);
    }
    auto* made = new ChatMessageRowAccessible(list, list->model()->index(row, 0));
    made->lastUse = ++m_uses;
    // No entry is left under this row by now, so the insertion cannot overwrite the id of a live
    // interface.
    m_rowIds.insert(row, QAccessible::registerAccessibleInterface(made));
    if (m_rowIds.size() > kMaxRowInterfaces)
        scheduleTrim();
    return made;
}

// Fills a fresh map, since moving keys in place could overwrite entries not yet visited. With rows
// 2, 3 and 5 cached and rows 3 and 4 removed, 2 stays, the old 3 is discarded and the old 5 is
// filed under 3.
void ChatMessagesAccessible::rekeyRows(bool now) const {
    QHash<int, QAccessible::Id> rekeyed;
    rekeyed.reserve(m_rowIds.size());
    for (QAccessible::Id id : std::as_const(m_rowIds)) {
        ChatMessageRowAccessible* row = rowAt(id);
        if (row && row->isValid()) {
            rekeyed.insert(row->row(), id);
        } else if (row) {
            if (now) {
                QAccessible::deleteAccessibleInterface(id);
            } else {
                // This path also runs inside a lookup, where a caller may still hold the
                // interface, so deletion waits for the event loop.
                m_retired << id;
                scheduleTrim();
            }
        }
    }
    m_rowIds = std::move(rekeyed);
}

void ChatMessagesAccessible::deleteRows() {
    // The map is emptied first, so nothing reached during the deletions can find an id that is
    // going away.
    const QHash<int, QAccessible::Id> rows = std::exchange(m_rowIds, {});
    for (QAccessible::Id id : rows)
        deleteRow(id);
}

void ChatMessagesAccessible::noteRowsBeforeReset() {
    for (QAccessible::Id id : std::as_const(m_rowIds)) {
        if (ChatMessageRowAccessible* row = rowAt(id))
            row->rowBeforeReset = row->row();
    }
    m_resetNoted = true;
}

void ChatMessagesAccessible::keepRowsThroughReset() {
    ChatMessagesView* list = view();
    // One reset can arrive here twice, from modelChange() and from the modelReset handler. The
    // first call takes the flag and the second does nothing.
    if (!std::exchange(m_resetNoted, false) || !list || !list->model())
        return;
    for (QAccessible::Id id : std::as_const(m_rowIds)) {
        ChatMessageRowAccessible* row = rowAt(id);
        if (!row)
            continue;
        // -1 for a removed row, and for every row when the reset did more than remove. If old rows
        // 0, 2 and 5 of six messages stayed, old 5 becomes 2, old 3 gives -1, and a live row still
        // shown moves from 6 to 3.
        const int now = list->rowThroughReset(std::exchange(row->rowBeforeReset, -1));
        if (now >= 0)
            row->showRow(list->model()->index(now, 0));
    }
}

// The view's model changes reach the list here before the view's screen reader events; a
// reset comes here (with assistive technology listening) before the modelReset handler.
void ChatMessagesAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    if (event->modelChangeType() == QAccessibleTableModelChangeEvent::ModelReset)
        keepRowsThroughReset();
    // Interfaces still without a row after the step above are deleted at once.
    rekeyRows(true);
}

void ChatMessagesAccessible::scheduleTrim() const {
    ChatMessagesView* list = view();
    // One queued trim serves all requests made before it runs.
    if (m_trimScheduled || !list)
        return;
    m_trimScheduled = true;
    // Queued on the view: dropped with it. The interface is looked up again then; Qt keeps
    // one per view.
    QMetaObject::invokeMethod(
        list,
        [list] {
            if (auto* self = dynamic_cast<ChatMessagesAccessible*>(
                    QAccessible::queryAccessibleInterface(list)))
                self->trimRows();
        },
        Qt::QueuedConnection);
}

void ChatMessagesAccessible::trimRows() {
    // Cleared before the work, so a request made from here on queues another trim.
    m_trimScheduled = false;
    for (QAccessible::Id id : std::exchange(m_retired, {}))
        deleteRow(id);
    const qsizetype excess = m_rowIds.size() - kMaxRowInterfaces;
    if (excess <= 0)
        return;
    std::vector<std::pair<quint64, int>> byUse;
    byUse.reserve(static_cast<size_t>(m_rowIds.size()));
    for (auto it = m_rowIds.cbegin(); it != m_rowIds.cend(); ++it) {
        const ChatMessageRowAccessible* row = rowAt(*it);
        // An id whose interface is already gone counts as never used and leaves the map first.
        byUse.emplace_back(row ? row->lastUse : 0, it.key());
    }
    // Moves the least recently used entries to the front without sorting the rest. With 1030
    // cached and a limit of 1024, the first 6 are then deleted. The position is inside the vector
    // because the excess is smaller than the size.
    std::nth_element(byUse.begin(), byUse.begin() + excess, byUse.end());
    for (auto it = byUse.cbegin(); it != byUse.cbegin() + excess; ++it)
        deleteRow(m_rowIds.take(it->second));
}
