#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "automation/automation_enums.h"
#include "platform/uuid_key.h"

class Clock;
class NotificationCenter;
class QAbstractItemModel;
class Timer;
struct Notification;

// Where the message list is asked to scroll: a message row (by id) or the live row, placed
// at the bottom edge or the centre of the visible area, animated over `duration` (zero:
// at once).
struct ScrollRequest {
    enum class Anchor { bottom, center };
    // The identity of the live row among the list's rows.
    static inline const QString kLiveRowId = QStringLiteral("temporary-message");

    std::optional<QUuid> messageId;  // none: the live row
    Anchor anchor = Anchor::bottom;
    std::chrono::milliseconds duration{0};

    QString targetId() const {
        return messageId ? messageId->toString(QUuid::WithoutBraces) : kLiveRowId;
    }
    friend bool operator==(const ScrollRequest&, const ScrollRequest&) = default;
};
Q_DECLARE_METATYPE(ScrollRequest)

// When and where the message list scrolls by itself. While auto-scroll is on it follows
// the newest message (0.1 s after the number of messages changes), the live row (0.05 s
// after the live text changes) and the switch being turned on (0.05 s); the automation steps
// "scrollMessagesUp", "scrollMessagesDown" and "scrollToCurrentMessage" scroll whatever
// auto-scroll says. It remembers the message it last scrolled to (the anchor), from which
// the up and down steps count 3 messages; scrolling by hand leaves the anchor alone.
//
// The list's rows are read from `messages` (one column; `idRole` gives a row's message id
// as a QUuid, `channelIdRole` its channel id as a QUuid, null without one). Changes before
// shown() only set the starting point; the triggers fire for changes after it.
//
// Delayed scrolls run on `clock`, each aimed at the message that was newest when it was
// triggered (nothing happens if that message is gone by then; after a removal, at the
// newest message when it runs); several may be pending at once and run in the order of
// their deadlines (equal ones in the order asked). They wait on one timer, armed for the
// earliest: a burst of changes costs one timer, not one each, and the scrolls that are due
// when it fires run together, in one turn.
//
// Finding a message's row is a hash look-up: the rows' ids are indexed as rows are appended,
// and read anew only after rows were removed, moved or reset, and then only when the row is
// not among the newest kNewestRowsLookedAt, which are looked at one by one first.
//
// Thread rules: main thread only. The model, the notification centre and the clock must
// outlive this object.
class ScrollController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kNewMessageDelay{100};
    static constexpr std::chrono::milliseconds kLiveTextDelay{50};
    static constexpr std::chrono::milliseconds kSettingDelay{50};
    static constexpr std::chrono::milliseconds kNewMessageDuration{300};
    static constexpr std::chrono::milliseconds kLiveTextDuration{200};
    static constexpr std::chrono::milliseconds kSettingDuration{250};
    static constexpr std::chrono::milliseconds kAutomationDuration{200};
    static constexpr int kAutomationStep = 3;
    static constexpr int kNewestRowsLookedAt = 64;

    ScrollController(const QAbstractItemModel& messages, int idRole, int channelIdRole,
                     NotificationCenter& notifications, Clock& clock, QObject* parent = nullptr);
    ~ScrollController() override;

    // The list appeared: scrolls to the newest message (0.1 s later, without animation).
    void shown();
    void setAutoScrollEnabled(bool enabled);
    bool autoScrollEnabled() const { return m_autoScroll; }
    // The recogniser's live text and whether it is listening.
    void setRecognizerState(const QString& text, bool listening);
    void setSelection(const std::optional<QUuid>& groupId, const std::optional<QUuid>& channelId);

    int automationScrollTick() const { return m_tick; }
    std::optional<AutomationActionType> automationScrollAction() const { return m_action; }
    std::optional<QUuid> anchorMessageId() const { return m_anchor; }

    // Observer of "AutomationUIActionTriggered": takes the three scroll steps, ignores the rest.
    void handleAutomationScrollAction(const Notification& notification);
    // The row of the anchor message; the last row when there is no anchor or it is gone.
    int currentAnchorIndex() const;
    // Centres the message `count` rows from the anchor (held to the list's ends).
    void scrollByMessages(int count);
    // The row of the message `id` in `messages` (the last with that id), or -1: a hash
    // look-up (see the class comment for after a removal).
    int rowOf(const QUuid& id) const;
    // Asks for the row of `id` at `anchor` and makes it the anchor.
    void scrollToMessage(const QUuid& id, ScrollRequest::Anchor anchor,
                         std::chrono::milliseconds duration);
    // Whether a delayed scroll is still to run (it may still find its target gone).
    bool hasPendingScrolls() const { return !m_pending.empty(); }

signals:
    void scrollRequested(const ScrollRequest& request);
    // The delayed scrolls that fell due have run and none is left, whether or not they asked
    // for a scroll (a target that went asks for none).
    void pendingScrollsRan();

private:
    int rowCount() const;
    QUuid idAt(int row) const;
    void indexInsertedRows(int first, int last);
    void rebuildRowIndex() const;
    void countMayHaveChanged(bool takeNewestNow);
    void performAutomationScroll();
    void scrollToLastLater(std::chrono::milliseconds delay, std::chrono::milliseconds duration);
    void later(std::chrono::milliseconds delay, std::function<void()> run);
    void runDueScrolls();
    void armPendingTimer();

    const QAbstractItemModel& m_messages;
    int m_idRole;
    int m_channelIdRole;
    Clock& m_clock;
    bool m_shown = false;
    bool m_autoScroll = true;
    QString m_liveText;
    std::optional<QUuid> m_selectedGroupId;
    std::optional<QUuid> m_selectedChannelId;
    int m_lastCount = 0;
    int m_tick = 0;
    std::optional<AutomationActionType> m_action;
    std::optional<QUuid> m_anchor;
    // The delayed scrolls by deadline (uptime); the timer is armed for the first of them.
    std::multimap<std::chrono::nanoseconds, std::function<void()>> m_pending;
    std::unique_ptr<Timer> m_pendingTimer;
    std::chrono::nanoseconds m_pendingTimerDue{0};
    // Row by message id (the last row with an id wins); valid for m_indexedRows rows.
    mutable UuidHash<int> m_rowById;
    mutable bool m_rowIndexValid = false;
    mutable int m_indexedRows = 0;
};
