#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>

#include "model/channel.h"
#include "model/message.h"

class ChannelManager;
class Clock;
class Timer;

// The text the recogniser is still hearing on one channel, as the message list shows it.
struct LiveRow {
    Channel channel;
    QString text;
    friend bool operator==(const LiveRow&, const LiveRow&) = default;
};
Q_DECLARE_METATYPE(LiveRow)

// Whether the message list shows its live row, and for which channel and text. The row
// shows only while the recogniser is listening and has live text, for the active channel
// when that channel still exists and lies in the window's selection (any channel when
// nothing is selected), and not while the same text has just become the list's newest
// message of that channel (for 0.8 s after that message's time, so the text is not shown
// twice).
//
// A list model of zero or one row, so the message list can show the live row after its
// messages (QConcatenateTablesProxyModel); the row carries a LiveRow in kLiveRowRole and
// its text in Qt::DisplayRole. The row comes, goes or changes as the inputs change; once the
// 0.8 s after a message have passed it is checked again on the clock.
//
// Thread rules: main thread only. The channel manager and the clock must outlive this.
class LiveRowState : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kLiveRowRole = Qt::UserRole + 200;
    static constexpr std::chrono::milliseconds kJustFinalizedWindow{800};

    LiveRowState(const ChannelManager& channels, Clock& clock, QObject* parent = nullptr);
    ~LiveRowState() override;

    // The recogniser's live text and whether it is listening.
    void setRecognizerState(const QString& text, bool listening);
    void setSelection(const std::optional<QUuid>& groupId, const std::optional<QUuid>& channelId);
    // The newest message of the list the row follows (none for an empty list).
    void setLastMessage(const std::optional<Message>& message);

    std::optional<LiveRow> current() const { return m_current; }

    // Whether the live row may show for `channelId` hearing `text`: the selection admits
    // the channel and the text has not just been finished.
    bool liveRowChannelInScope(const QUuid& channelId, const QString& text) const;
    // Whether `text` is the newest message of `channelId`, made less than 0.8 s ago.
    bool liveTextJustFinalized(const QUuid& channelId, const QString& text) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::optional<LiveRow> evaluate() const;
    void refresh();
    void scheduleRecheck();

    const ChannelManager& m_channels;
    Clock& m_clock;
    QString m_text;
    bool m_listening = false;
    std::optional<QUuid> m_selectedGroupId;
    std::optional<QUuid> m_selectedChannelId;
    std::optional<Message> m_lastMessage;
    std::optional<LiveRow> m_current;
    std::unique_ptr<Timer> m_recheck;
};
