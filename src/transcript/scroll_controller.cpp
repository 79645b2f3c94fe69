/*
 * Turns changes of the message list, live text, settings and automation actions into
 * scrollRequested signals. Automatic scrolls pass through later, which queues them by deadline
 * behind a single timer; automation scrolls are sent at once. Requests that name a message go
 * through scrollToMessage, which also records it as the anchor for the next step up or down. Rows
 * are found through an id-to-row table that is extended on appends and rebuilt lazily after other
 * changes. Automatic scrolling needs shown() to have been called first.
 */
#include "transcript/scroll_controller.h"

#include <QAbstractItemModel>
#include <algorithm>

#include "automation/automation_manager.h"
#include "platform/clock.h"
#include "platform/notification_center.h"

ScrollController::ScrollController(const QAbstractItemModel& messages, int idRole,
                                   int channelIdRole, NotificationCenter& notifications,
                                   Clock& clock, QObject* parent)
    : QObject(parent),
      m_messages(messages),
      m_idRole(idRole),
      m_channelIdRole(channelIdRole),
      m_clock(clock),
      m_lastCount(messages.rowCount()) {
    // The row index follows first, so that the reactions below find the new rows.
    const auto dropIndex = [this] { m_rowIndexValid = false; };
    // Qt runs directly connected slots in the order they were connected, so these index
    // connections must stay ahead of the countMayHaveChanged ones.
    connect(&messages, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { indexInsertedRows(first, last); });
    connect(&messages, &QAbstractItemModel::rowsRemoved, this, dropIndex);
    connect(&messages, &QAbstractItemModel::rowsMoved, this, dropIndex);
    connect(&messages, &QAbstractItemModel::modelReset, this, dropIndex);
    connect(&messages, &QAbstractItemModel::layoutChanged, this, dropIndex);
    // New rows are complete when announced: the newest is taken at once. A removal may be
    // announced in several steps, while the rows are not yet final: the newest is then taken
    // when the scroll runs.
    connect(&messages, &QAbstractItemModel::rowsInserted, this,
            [this] { countMayHaveChanged(true); });
    connect(&messages, &QAbstractItemModel::rowsRemoved, this,
            [this] { countMayHaveChanged(false); });
    connect(&messages, &QAbstractItemModel::modelReset, this,
            [this] { countMayHaveChanged(false); });
    connect(&messages, &QAbstractItemModel::layoutChanged, this,
            [this] { countMayHaveChanged(false); });
    notifications.observe(QString::fromLatin1(AutomationManager::kUIActionNotification), this,
                          [this](const Notification& n) { handleAutomationScrollAction(n); });
}

ScrollController::~ScrollController() = default;

int ScrollController::rowCount() const {
    return m_messages.rowCount();
}

QUuid ScrollController::idAt(int row) const {
    return m_messages.index(row, 0).data(m_idRole).toUuid();
}

int ScrollController::rowOf(const QUuid& id) const {
    // The row count is compared as well, so a table made for another number of rows is not used
    // even if its flag still says valid.
    if (!m_rowIndexValid || m_indexedRows != rowCount()) {
        // After a removal the row asked for is nearly always among the newest (the newest
        // itself, which auto-scroll aims at): reading the ids of every row again would cost
        // the main thread as much as the removal. The last rows are looked at first.
        const int rows = rowCount();
        for (int row = rows - 1; row >= std::max(0, rows - kNewestRowsLookedAt); --row) {
            // A hit here leaves the table invalid, so a later call for an older row still pays for
            // the rebuild.
            if (idAt(row) == id) {
                return row;
            }
        }
        rebuildRowIndex();
    }
    const auto it = m_rowById.constFind(id);
    // -1 means that no row has this id; callers test for it before they scroll.
    return it == m_rowById.cend() ? -1 : *it;
}

void ScrollController::indexInsertedRows(int first, int last) {
    // Only rows added at the end keep the rows before them where they were.
    if (!m_rowIndexValid || first != m_indexedRows) {
        // With 10 rows indexed, an insertion at 10 to 12 is added and makes 13, while one at row 4
        // shifts the rows behind it and drops the table.
        m_rowIndexValid = false;
        return;
    }
    for (int row = first; row <= last; ++row) {
        m_rowById.insert(idAt(row), row);
    }
    m_indexedRows = last + 1;
}

void ScrollController::rebuildRowIndex() const {
    m_rowById.clear();
    const int rows = rowCount();
    m_rowById.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        // With duplicate ids the last row wins, which agrees with the newest-first search in
        // rowOf.
        m_rowById.insert(idAt(row), row);
    }
    m_indexedRows = rows;
    m_rowIndexValid = true;
}

void ScrollController::shown() {
    m_shown = true;
    // Rows that came before the list was shown are taken as known, so only later changes count as
    // new.
    m_lastCount = rowCount();
    if (m_autoScroll && m_lastCount > 0) {
        scrollToLastLater(kNewMessageDelay, std::chrono::milliseconds(0));
    }
}

void ScrollController::setAutoScrollEnabled(bool enabled) {
    if (enabled == m_autoScroll) {
        return;
    }
    m_autoScroll = enabled;
    if (m_shown && enabled && rowCount() > 0) {
        scrollToLastLater(kSettingDelay, kSettingDuration);
    }
}

void ScrollController::setRecognizerState(const QString& text, bool listening) {
    if (text == m_liveText) {
        return;
    }
    // The text is stored even when no scroll follows, so the same text does not ask for one later.
    // A change of listening alone does nothing.
    m_liveText = text;
    if (!m_shown || !m_autoScroll || text.isEmpty() || !listening) {
        return;
    }
    // This request names no message and is emitted directly, so the anchor stays where it was.
    later(kLiveTextDelay, [this] {
        emit scrollRequested(
            ScrollRequest{std::nullopt, ScrollRequest::Anchor::bottom, kLiveTextDuration});
    });
}

void ScrollController::setSelection(const std::optional<QUuid>& groupId,
                                    const std::optional<QUuid>& channelId) {
    m_selectedGroupId = groupId;
    m_selectedChannelId = channelId;
}

void ScrollController::countMayHaveChanged(bool takeNewestNow) {
    const int count = rowCount();
    // A reset or new layout that leaves the number of rows the same asks for no scroll.
    if (count == m_lastCount) {
        return;
    }
    // The count is recorded before the checks below, so changes made while auto-scroll is off are
    // not caught up on later.
    m_lastCount = count;
    if (!m_shown || !m_autoScroll || count == 0) {
        return;
    }
    if (takeNewestNow) {
        scrollToLastLater(kNewMessageDelay, kNewMessageDuration);
        return;
    }
    // The rows are read only when this runs, and they may all be gone by then, so the count is
    // checked again.
    later(kNewMessageDelay, [this] {
        if (rowCount() > 0) {
            scrollToMessage(idAt(rowCount() - 1), ScrollRequest::Anchor::bottom,
                            kNewMessageDuration);
        }
    });
}

void ScrollController::scrollToLastLater(std::chrono::milliseconds delay,
                                         std::chrono::milliseconds duration) {
    // The caller makes sure there is at least one row; with none this would ask for row -1.
    const QUuid last = idAt(rowCount() - 1);
    later(delay, [this, last, duration] {
        // The id was fixed when the scroll was asked for. If that message has been removed since,
        // the scroll is dropped and not aimed at another row.
        if (rowOf(last) >= 0) {
            scrollToMessage(last, ScrollRequest::Anchor::bottom, duration);
        }
    });
}

void ScrollController::later(std::chrono::milliseconds delay, std::function<void()> run) {
    // Equal deadlines keep the order they were asked in (a multimap inserts after its equals).
    m_pending.emplace(m_clock.uptime() + delay, std::move(run));
    armPendingTimer();
}

void ScrollController::armPendingTimer() {
    if (m_pending.empty()) {
        m_pendingTimer.reset();
        return;
    }
    const std::chrono::nanoseconds due = m_pending.begin()->first;
    // Only the earliest deadline has a timer. If it is due at 500 ms, a request for 700 ms leaves
    // it alone and one for 300 ms replaces it.
    if (m_pendingTimer && m_pendingTimerDue == due) {
        return;
    }
    m_pendingTimerDue = due;
    m_pendingTimer =
        m_clock.singleShot(std::max(due - m_clock.uptime(), std::chrono::nanoseconds(0)), this,
                           [this] { runDueScrolls(); });
}

void ScrollController::runDueScrolls() {
    const std::chrono::nanoseconds now = m_clock.uptime();
    // A scroll may ask for another; it waits for its own deadline.
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        std::function<void()> run = std::move(m_pending.begin()->second);
        // The entry leaves the queue before it runs, because the callback's listeners may call
        // later and change m_pending.
        m_pending.erase(m_pending.begin());
        run();
    }
    // The timer that fired is dropped first, since armPendingTimer would otherwise keep a timer
    // with a matching due time and nothing would wake the queue again.
    m_pendingTimer.reset();
    armPendingTimer();
    // The signal is held back while a later scroll still waits, so it marks an empty queue and not
    // each run.
    if (m_pending.empty()) {
        emit pendingScrollsRan();
    }
}

void ScrollController::handleAutomationScrollAction(const Notification& notification) {
    const QVariant value = notification.userInfo.value(QStringLiteral("action"));
    // Only a real string is accepted; a value that QVariant could merely convert to one is
    // ignored.
    if (value.typeId() != QMetaType::QString) {
        return;
    }
    const std::optional<AutomationActionType> action =
        fromRawValue<AutomationActionType>(value.toString());
    if (!action || (*action != AutomationActionType::scrollMessagesUp &&
                    *action != AutomationActionType::scrollMessagesDown &&
                    *action != AutomationActionType::scrollToCurrentMessage)) {
        return;
    }
    m_action = action;
    ++m_tick;
    performAutomationScroll();
}

void ScrollController::performAutomationScroll() {
    if (!m_action) {
        return;
    }
    switch (*m_action) {
        case AutomationActionType::scrollToCurrentMessage: {
            if (m_selectedChannelId) {
                // The search runs from the end, so it finds the channel's newest message. Without
                // a selected channel, or when it has no message, the last row of the list is used
                // instead.
                for (int row = rowCount() - 1; row >= 0; --row) {
                    const QModelIndex index = m_messages.index(row, 0);
                    if (index.data(m_channelIdRole).toUuid() == *m_selectedChannelId) {
                        scrollToMessage(index.data(m_idRole).toUuid(),
                                        ScrollRequest::Anchor::center, kAutomationDuration);
                        return;
                    }
                }
            }
            if (rowCount() > 0) {
                scrollToMessage(idAt(rowCount() - 1), ScrollRequest::Anchor::bottom,
                                kAutomationDuration);
            }
            return;
        }
        case AutomationActionType::scrollMessagesDown:
            scrollByMessages(kAutomationStep);
            return;
        case AutomationActionType::scrollMessagesUp:
            scrollByMessages(-kAutomationStep);
            return;
        default:
            return;
    }
}

int ScrollController::currentAnchorIndex() const {
    const int count = rowCount();
    if (count == 0) {
        return 0;
    }
    if (m_anchor) {
        const int row = rowOf(*m_anchor);
        // The anchor's message may have been removed; stepping then starts from the last row, as
        // it does before any anchor is set.
        if (row >= 0) {
            return row;
        }
    }
    return count - 1;
}

void ScrollController::scrollByMessages(int count) {
    const int rows = rowCount();
    if (rows == 0) {
        return;
    }
    // The clamp stops at the ends: with 20 rows and the anchor at row 1, a count of -5 gives -4
    // and so row 0.
    const int target = std::clamp(currentAnchorIndex() + count, 0, rows - 1);
    scrollToMessage(idAt(target), ScrollRequest::Anchor::center, kAutomationDuration);
}

void ScrollController::scrollToMessage(const QUuid& id, ScrollRequest::Anchor anchor,
                                       std::chrono::milliseconds duration) {
    // The anchor is set before the signal, so repeated steps add up from the last requested
    // message even while its scroll is still being animated.
    m_anchor = id;
    emit scrollRequested(ScrollRequest{id, anchor, duration});
}
