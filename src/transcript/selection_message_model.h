#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <optional>
#include <vector>

#include "model/message.h"
#include "transcript/message_selection_filter.h"

class ChannelManager;
class MessageList;

// The messages of the shared list that one window shows for its selection (see
// MessageSelectionFilter), in the list's order, one row per message.
//
// It follows the list change by change: an appended message that matches is one inserted
// row, a translation is dataChanged on its row, removals are removed rows; only a list
// replaced in another way, a new selection or a change of the channels or groups resets
// the model. A change of the list that leaves the selection's rows as they were announces
// nothing.
//
// A removal costs one pass over the rows and the removed positions, whatever it removes: rows that
// went from at most kMaxRemovedRanges places are announced as that many removed ranges; from more
// places (one channel's messages out of channels that took turns) the model resets once, and while
// it does rowsKeptByReset() says which rows stayed, so a view keeps what it knows of them.
//
// Roles (the bubble delegate reads these; values are plain data, text is plain text):
// - Qt::DisplayRole, TextRole: QString, the message text;
// - MessageRole: Message, the whole record;
// - IdRole: QUuid;
// - TimestampRole: QDateTime;
// - ChannelIdRole, GroupIdRole: QUuid, an invalid QVariant when absent;
// - ChannelDisplayNameOverrideRole, TranslatedTextRole, SourceLocaleRole, TargetLocaleRole:
//   QString, an invalid QVariant when absent;
// - DetectedKeywordsRole: QList<QUuid>, in keyword-list order;
// - IsKeyboardInputRole, IsGestureInputRole, TriggeredAutomationRole: bool;
// - SourceIndexRole: int, the message's position in the shared list.
//
// Thread rules: main thread only, like the list it reads.
class SelectionMessageModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        TextRole = Qt::UserRole + 1,
        MessageRole,
        IdRole,
        TimestampRole,
        ChannelIdRole,
        GroupIdRole,
        ChannelDisplayNameOverrideRole,
        TranslatedTextRole,
        SourceLocaleRole,
        TargetLocaleRole,
        DetectedKeywordsRole,
        IsKeyboardInputRole,
        IsGestureInputRole,
        TriggeredAutomationRole,
        SourceIndexRole,
    };
    Q_ENUM(Role)

    // Both must outlive the model or be destroyed with it; a destroyed list empties it.
    SelectionMessageModel(MessageList& messages, ChannelManager& channels,
                          QObject* parent = nullptr);

    void setSelection(const std::optional<QUuid>& groupId, const std::optional<QUuid>& channelId);
    std::optional<QUuid> selectedGroupId() const { return m_groupId; }
    std::optional<QUuid> selectedChannelId() const { return m_channelId; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The message of `row`; nullptr outside the rows. Valid until the list next changes.
    const Message* messageAt(int row) const;
    // The row of the message with `id`, or -1. Searched from the newest row: the list asks
    // for the messages that just arrived.
    int rowOf(const QUuid& id) const;
    // The selection's messages in order (what the list shows).
    QList<Message> messages() const;

    static constexpr int kMaxRemovedRanges = 8;
    // The rows that stayed through a reset that only removed rows.
    struct RowsKept {
        int oldRowCount = 0;
        QList<int> oldRows;  // ascending: the row each remaining row had before
    };
    // Set only between modelAboutToBeReset and modelReset of a reset that only removed rows;
    // nullptr otherwise.
    const RowsKept* rowsKeptByReset() const { return m_rowsKept ? &*m_rowsKept : nullptr; }

private:
    void onMessageAppended(const Message& message);
    void onMessageUpdated(int sourceIndex);
    void onMessagesRemoved(const std::vector<qsizetype>& positions);
    void onMessagesChanged();
    void followRows();
    // Applies a change that only took rows out, or moved them in the list: `remapped` holds
    // each row's new position in the list, or -1 for a row that went.
    void keepRows(QList<int> remapped);
    void rebuildFilter();
    QList<int> matchingSourceRows() const;
    void resetRows();

    QPointer<MessageList> m_list;
    ChannelManager& m_channels;
    std::optional<QUuid> m_groupId;
    std::optional<QUuid> m_channelId;
    MessageSelectionFilter m_filter;
    QList<int> m_sourceRows;  // positions in the shared list, ascending
    QList<QUuid> m_ids;       // the rows' message ids, to find removed rows
    // Set between the list's item signal and the change announcement that follows it, so
    // that announcement does not make the model compare the whole list again.
    bool m_changeHandled = false;
    std::optional<RowsKept> m_rowsKept;
};
