#include "model/message_list.h"

#include <QSet>
#include <algorithm>
#include <vector>

#include "model/kept_positions.h"
#include "model/unread_message_manager.h"
#include "platform/uuid_key.h"

MessageList::MessageList(QObject* parent) : QObject(parent) {}

std::optional<Message> MessageList::message(const QUuid& id) const {
    if (const std::optional<qsizetype> index = indexOf(id))
        return m_messages.at(*index);
    return std::nullopt;
}

namespace {

// The message's time as milliseconds since the epoch, or MessageList::kNoTime. A time of the
// local zone is converted through the zone's rules, which costs about as much as the rest of
// an append: it is done once, when the message comes.
qint64 timeOf(const Message& message) {
    return message.timestamp.isValid() ? message.timestamp.toMSecsSinceEpoch()
                                       : MessageList::kNoTime;
}

}  // namespace

std::optional<qsizetype> MessageList::indexOf(const QUuid& id) const {
    const Filed* it = m_filed.find(id);
    if (!it)
        return std::nullopt;
    // Serials rise with the position, and the first message with the id holds this one.
    const auto at =
        std::lower_bound(m_stamps.cbegin(), m_stamps.cend(), it->serial,
                         [](const Stamp& stamp, qint64 serial) { return stamp.serial < serial; });
    return qsizetype(at - m_stamps.cbegin());
}

void MessageList::file(const QUuid& id, qint64 serial) {
    Filed& entry = m_filed[id];
    if (entry.count++ == 0)
        entry.serial = serial;
}

void MessageList::replaceAll(const MessageSequence& messages) {
    m_messages = messages;
    m_filed.clear();
    m_filed.reserve(m_messages.size());
    m_stamps.clear();
    for (const Message& message : m_messages) {
        m_stamps.push_back({m_nextSerial, timeOf(message)});
        file(message.id, m_nextSerial++);
    }
}

void MessageList::append(const Message& message) {
    const int oldCount = count();
    m_stamps.push_back({m_nextSerial, timeOf(message)});
    file(message.id, m_nextSerial++);
    m_messages.append(message);
    forEachUnreadManager([&](UnreadMessageManager& manager) { manager.messageAdded(message); });
    emit messageAppended(message);
    announce(oldCount);
}

int MessageList::removeIf(const std::function<bool(const Message&)>& matches) {
    std::vector<qsizetype> removed;  // positions only: no message is copied to remove it
    for (qsizetype i = 0; i < m_messages.size(); ++i)
        if (matches(m_messages.at(i)))
            removed.push_back(i);
    return removePositions(removed);
}

int MessageList::removeCreatedUpTo(const QDateTime& cutoff,
                                   const std::function<bool(const Message&)>& alsoMatches) {
    std::vector<qsizetype> removed;
    if (!cutoff.isValid()) {
        // What the times compare as is then the date-time's own rule.
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            const Message& message = m_messages.at(i);
            if (!(message.timestamp > cutoff) && (!alsoMatches || alsoMatches(message)))
                removed.push_back(i);
        }
        return removePositions(removed);
    }
    const qint64 limit = cutoff.toMSecsSinceEpoch();
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const qint64 time = m_stamps[size_t(i)].time;
        if (time == kNoTime ? m_messages.at(i).timestamp > cutoff : time > limit)
            continue;
        if (!alsoMatches || alsoMatches(m_messages.at(i)))
            removed.push_back(i);
    }
    return removePositions(removed);
}

int MessageList::removePositions(const std::vector<qsizetype>& removed) {
    const int oldCount = count();
    if (removed.empty())
        return 0;
    // Whichever is fewer: told each message that goes, or counting again what stays. They are
    // told while the messages that go are still in the list; they read nothing else.
    const bool recount = qsizetype(removed.size()) > oldCount - qsizetype(removed.size());
    if (!recount)
        forEachUnreadManager(
            [&](UnreadMessageManager& manager) { manager.messagesRemoved(m_messages, removed); });
    unfile(removed);
    if (m_messages.isSoleOwner()) {
        m_messages.removeInPlace(removed);
    } else {
        // A copy reads these messages: the ones that stay go to a new sequence.
        MessageSequence kept;
        forEachKeptPosition(removed, 0, m_messages.size(),
                            [&](qsizetype index) { kept.append(m_messages.at(index)); });
        m_messages = kept;
    }
    if (recount)
        forEachUnreadManager(
            [&](UnreadMessageManager& manager) { manager.resetMessages(m_messages); });
    emit messagesRemoved(removed);
    announce(oldCount);
    return static_cast<int>(removed.size());
}

void MessageList::unfile(const std::vector<qsizetype>& removed) {
    const qsizetype kept = m_messages.size() - qsizetype(removed.size());
    if (qsizetype(removed.size()) > 8 * kept) {
        // Nearly all go: filing again what stays is cheaper than taking out what goes. Only
        // then: a new table is memory touched for the first time, a page fault per 4 KiB, which
        // costs more than the erasures from the table in place when half of a large list goes.
        UuidTable<Filed> filed;
        filed.reserve(kept);
        std::deque<Stamp> stamps;
        forEachKeptPosition(removed, 0, m_messages.size(), [&](qsizetype index) {
            const Stamp& stamp = m_stamps[size_t(index)];
            stamps.push_back(stamp);
            Filed& entry = filed[m_messages.at(index).id];
            if (entry.count++ == 0)
                entry.serial = stamp.serial;
        });
        m_filed = std::move(filed);
        m_stamps = std::move(stamps);
        return;
    }
    // Ids whose first message goes while another with the id stays: rare (a restored backup,
    // a peer that reuses ids), so those are looked for afterwards in one pass.
    UuidSet refile;
    // The ids lie scattered over a table of megabytes.
    visitLookingAhead(
        removed.size(), [&](size_t i) { m_filed.prefetch(m_messages.at(removed[i]).id); },
        [&](size_t i) {
            const qsizetype index = removed[i];
            const QUuid& id = m_messages.at(index).id;
            bool gone = false;
            m_filed.visitAndMaybeErase(id, [&](Filed& entry) {
                if (--entry.count == 0)
                    return gone = true;
                if (entry.serial == m_stamps[size_t(index)].serial)
                    refile.insert(id);
                return false;
            });
            if (gone)
                refile.remove(id);
        });
    if (!refile.isEmpty()) {
        forEachKeptPosition(removed, 0, m_messages.size(), [&](qsizetype index) {
            const QUuid& id = m_messages.at(index).id;
            if (!refile.isEmpty() && refile.remove(id))
                m_filed[id].serial = m_stamps[size_t(index)].serial;
        });
    }
    // The stamps of the messages that stay move forward, in order.
    auto write = m_stamps.begin() + removed.front();
    forEachKeptPosition(removed, removed.front(), qsizetype(m_stamps.size()),
                        [&](qsizetype read) { *write++ = m_stamps[size_t(read)]; });
    m_stamps.erase(write, m_stamps.end());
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
