#include "model/message_list.h"

#include "model/unread_message_manager.h"

MessageList::MessageList(QObject* parent) : QObject(parent) {}

std::optional<Message> MessageList::message(const QUuid& id) const {
    for (const Message& message : m_messages)
        if (message.id == id)
            return message;
    return std::nullopt;
}

void MessageList::append(const Message& message) {
    const int oldCount = count();
    m_messages.append(message);
    forEachUnreadManager([&](UnreadMessageManager& manager) { manager.messageAdded(message); });
    emit messageAppended(message);
    announce(oldCount);
}

int MessageList::removeIf(const std::function<bool(const Message&)>& matches) {
    const int oldCount = count();
    QList<Message> removed;
    QList<Message> kept;
    kept.reserve(m_messages.size());
    for (const Message& message : std::as_const(m_messages))
        (matches(message) ? removed : kept).append(message);
    if (removed.isEmpty())
        return 0;
    m_messages = std::move(kept);
    forEachUnreadManager([&](UnreadMessageManager& manager) {
        for (const Message& message : std::as_const(removed))
            manager.messageRemoved(message);
    });
    announce(oldCount);
    return static_cast<int>(removed.size());
}

void MessageList::clear() {
    removeIf([](const Message&) { return true; });
}

void MessageList::setMessages(const QList<Message>& messages) {
    const int oldCount = count();
    m_messages = messages;
    forEachUnreadManager([&](UnreadMessageManager& manager) { manager.resetMessages(m_messages); });
    announce(oldCount);
}

bool MessageList::setTranslation(const QUuid& id, const std::optional<QString>& translatedText,
                                 const std::optional<QString>& sourceLocale,
                                 const std::optional<QString>& targetLocale) {
    for (int index = 0; index < count(); ++index) {
        Message& message = m_messages[index];
        if (message.id != id)
            continue;
        message.translatedText = translatedText;
        message.sourceLocale = sourceLocale;
        message.targetLocale = targetLocale;
        emit messageUpdated(index);
        emit messagesChanged();
        return true;
    }
    return false;
}

void MessageList::attachUnreadManager(UnreadMessageManager* manager) {
    if (!manager)
        return;
    for (const QPointer<UnreadMessageManager>& attached : std::as_const(m_unreadManagers))
        if (attached == manager)
            return;
    m_unreadManagers.append(manager);
    manager->resetMessages(m_messages);
}

void MessageList::detachUnreadManager(UnreadMessageManager* manager) {
    m_unreadManagers.removeIf(
        [manager](const QPointer<UnreadMessageManager>& p) { return !p || p == manager; });
}

void MessageList::announce(int oldCount) {
    emit messagesChanged();
    if (oldCount != count())
        emit countChanged(oldCount, count());
}

template <typename Call>
void MessageList::forEachUnreadManager(Call call) {
    m_unreadManagers.removeIf([](const QPointer<UnreadMessageManager>& p) { return !p; });
    // A copy: a manager's reaction may attach or detach another.
    const QList<QPointer<UnreadMessageManager>> managers = m_unreadManagers;
    for (const QPointer<UnreadMessageManager>& manager : managers)
        if (manager)
            call(*manager);
}
