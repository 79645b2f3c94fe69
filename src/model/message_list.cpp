#include "model/message_list.h"

#include <vector>

#include "model/unread_message_manager.h"

MessageList::MessageList(QObject* parent) : QObject(parent) {}

std::optional<Message> MessageList::message(const QUuid& id) const {
    if (const std::optional<qsizetype> index = indexOf(id))
        return m_messages.at(*index);
    return std::nullopt;
}

std::optional<qsizetype> MessageList::indexOf(const QUuid& id) const {
    const auto it = m_indexById.constFind(id);
    if (it == m_indexById.cend())
        return std::nullopt;
    return *it;
}

void MessageList::replaceAll(const MessageSequence& messages) {
    m_messages = messages;
    m_indexById.clear();
    m_indexById.reserve(m_messages.size());
    // Newest first, so that the first message with an id is the one that stays filed.
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i)
        m_indexById.insert(m_messages.at(i).id, i);
}

void MessageList::append(const Message& message) {
    const int oldCount = count();
    if (!m_indexById.contains(message.id))
        m_indexById.insert(message.id, m_messages.size());
    m_messages.append(message);
    forEachUnreadManager([&](UnreadMessageManager& manager) { manager.messageAdded(message); });
    emit messageAppended(message);
    announce(oldCount);
}

int MessageList::removeIf(const std::function<bool(const Message&)>& matches) {
    const int oldCount = count();
    // One pass; what goes is remembered by position only, read back from the old sequence
    // (kept by this copy) for the unread managers once the list is in its new state.
    const MessageSequence old = m_messages;
    std::vector<qsizetype> removed;
    MessageSequence kept;
    for (qsizetype i = 0; i < old.size(); ++i) {
        const Message& message = old.at(i);
        if (matches(message))
            removed.push_back(i);
        else
            kept.append(message);
    }
    if (removed.empty())
        return 0;
    replaceAll(kept);
    // Whichever is fewer: told each message that went, or counting again what stayed.
    const bool recount = qsizetype(removed.size()) > m_messages.size();
    forEachUnreadManager([&](UnreadMessageManager& manager) {
        if (recount) {
            manager.resetMessages(m_messages);
            return;
        }
        manager.messagesRemoved(old, removed);
    });
    announce(oldCount);
    return static_cast<int>(removed.size());
}

void MessageList::clear() {
    removeIf([](const Message&) { return true; });
}

void MessageList::setMessages(const QList<Message>& messages) {
    const int oldCount = count();
    replaceAll(MessageSequence(messages));
    forEachUnreadManager([&](UnreadMessageManager& manager) { manager.resetMessages(m_messages); });
    announce(oldCount);
}

bool MessageList::setTranslation(const QUuid& id, const std::optional<QString>& translatedText,
                                 const std::optional<QString>& sourceLocale,
                                 const std::optional<QString>& targetLocale) {
    const std::optional<qsizetype> index = indexOf(id);
    if (!index)
        return false;
    Message message = m_messages.at(*index);
    message.translatedText = translatedText;
    message.sourceLocale = sourceLocale;
    message.targetLocale = targetLocale;
    m_messages.replace(*index, message);
    emit messageUpdated(int(*index));
    emit messagesChanged();
    return true;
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
