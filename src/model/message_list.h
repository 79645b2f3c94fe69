#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <optional>

#include "model/message.h"

class UnreadMessageManager;

// The one application-wide transcript: every window shows a selection of it. It lives in
// memory only, so every run starts empty.
//
// Every change announces itself once through messagesChanged(); a change of the number of
// messages also through countChanged(old, new). A removal that removes nothing announces
// nothing. The unread managers of the windows are attached here and told of every message
// that comes and goes, so their counts never drift from the list.
//
// Thread rules: main thread only.
class MessageList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Message> messages READ messages WRITE setMessages NOTIFY messagesChanged)

public:
    explicit MessageList(QObject* parent = nullptr);

    const QList<Message>& messages() const { return m_messages; }
    int count() const { return static_cast<int>(m_messages.size()); }
    bool isEmpty() const { return m_messages.isEmpty(); }
    std::optional<Message> message(const QUuid& id) const;

    void append(const Message& message);
    // Removes every message `matches` accepts, in one change. Returns how many went.
    int removeIf(const std::function<bool(const Message&)>& matches);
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

private:
    void announce(int oldCount);
    template <typename Call>
    void forEachUnreadManager(Call call);

    QList<Message> m_messages;
    QList<QPointer<UnreadMessageManager>> m_unreadManagers;
};
