#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "model/message.h"
#include "model/message_sequence.h"
#include "model/uuid_table.h"

class UnreadMessageManager;

// The one application-wide transcript: every window shows a selection of it. It lives in
// memory only, so every run starts empty.
//
// Every change announces itself once through messagesChanged(); a change of the number of
// messages also through countChanged(old, new). A removal that removes nothing announces
// nothing. Appending costs the same however long the list is and copies nothing, also while
// copies of messages() are held elsewhere; finding a message by id is a hash look-up and a
// binary search. A removal copies no message unless a copy of messages() is held. The
// unread managers of the windows are attached here and told of every message
// that comes and goes, so their counts never drift from the list.
//
// Thread rules: main thread only.
class MessageList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Message> messages READ messageValues WRITE setMessages NOTIFY messagesChanged)

public:
    explicit MessageList(QObject* parent = nullptr);

    // A copy is cheap and never changes afterwards; it may be handed to another thread.
    const MessageSequence& messages() const { return m_messages; }
    // The whole list as a plain list (copies every message).
    QList<Message> messageValues() const { return m_messages.toList(); }
    int count() const { return static_cast<int>(m_messages.size()); }
    bool isEmpty() const { return m_messages.isEmpty(); }
    std::optional<Message> message(const QUuid& id) const;

    void append(const Message& message);
    // A message time that is not valid.
    static constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

    // Removes every message `matches` accepts, in one change. Returns how many went.
    int removeIf(const std::function<bool(const Message&)>& matches);
    // Removes, in one change, every message whose timestamp is at or before `cutoff` and
    // that `alsoMatches` accepts (when given). Returns how many went. Each message's time is
    // read when it comes, so this compares numbers: a time of the local zone costs a
    // conversion through the zone's rules, far dearer than the comparison.
    int removeCreatedUpTo(const QDateTime& cutoff,
                          const std::function<bool(const Message&)>& alsoMatches = {});
    void clear();
    // Replaces the whole list (a view that edits the list as one value).
    void setMessages(const QList<Message>& messages);
    // Stores the translation of the message with `id`; false when no such message remains
    // (it was cleared while the translation ran).
    bool setTranslation(const QUuid& id, const std::optional<QString>& translatedText,
                        const std::optional<QString>& sourceLocale,
                        const std::optional<QString>& targetLocale);

    // `manager` is reset to the current list now and then follows every change until it is
    // detached or destroyed. Attaching it twice changes nothing.
    void attachUnreadManager(UnreadMessageManager* manager);
    void detachUnreadManager(UnreadMessageManager* manager);

signals:
    void messagesChanged();
    void countChanged(int oldCount, int newCount);
    void messageAppended(const Message& message);
    // The message at `index` changed in place (its translation).
    void messageUpdated(int index);
    // Messages went by removeIf() or clear(): the positions they had, ascending. The list is
    // in its new state; messagesChanged() follows.
    void messagesRemoved(const std::vector<qsizetype>& positions);

private:
    void announce(int oldCount);
    // Removes the messages at `removed` (ascending) in one change; returns how many went.
    int removePositions(const std::vector<qsizetype>& removed);
    void replaceAll(const MessageSequence& messages);
    // Files one more message with `id`, `serial` being its own.
    void file(const QUuid& id, qint64 serial);
    // Takes the messages at `removed` (ascending, not empty) out of the files, before they go
    // from the list.
    void unfile(const std::vector<qsizetype>& removed);
    std::optional<qsizetype> indexOf(const QUuid& id) const;
    template <typename Call>
    void forEachUnreadManager(Call call);

    MessageSequence m_messages;
    // Each message gets a serial when it comes, rising with its position, so that a removal
    // moves no filed id: only the ids of the messages that go are touched.
    struct Filed {
        qint64 serial = 0;  // the first message with the id
        int count = 0;      // how many messages have it
    };
    UuidTable<Filed> m_filed;
    struct Stamp {
        qint64 serial = 0;
        qint64 time = kNoTime;  // the timestamp in milliseconds since the epoch
    };
    std::deque<Stamp> m_stamps;  // of the message at each position
    qint64 m_nextSerial = 0;
    QList<QPointer<UnreadMessageManager>> m_unreadManagers;
};
