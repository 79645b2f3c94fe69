/*
 * Holds commands from many connections under one mutex and hands them out in rotation, one per
 * connection at a time, so a long queue cannot starve the others. add() tells whether the
 * connection still has room and whether a take must be scheduled; take() removes a batch and names
 * the connections to read again; endTurn() then settles whether another take is due.
 */
#include "network/lan_command_inbox.h"

#include <algorithm>

LANCommandInbox::LANCommandInbox(Limits limits) : m_limits(limits) {}

qint64 LANCommandInbox::bytesOf(const LANClientCommand& command) {
    qint64 characters = command.kind.size() + command.groupId.size() + command.text.size();
    if (command.messageId)
        characters += command.messageId->size();
    if (command.senderName)
        characters += command.senderName->size();
    return qint64(sizeof(Waiting)) + characters * qint64(sizeof(QChar));
}

bool LANCommandInbox::hasRoomLocked(const Queue& queue) const {
    return int(queue.commands.size()) < m_limits.commands && queue.bytes < m_limits.bytes &&
           m_bytes < m_limits.bytesTotal;
}

LANCommandInbox::Added LANCommandInbox::add(quint64 epoch, quint64 connection,
                                            LANClientCommand command) {
    const qint64 bytes = bytesOf(command);
    const std::lock_guard lock(m_mutex);
    Queue& queue = m_queues[connection];
    // A connection stands in m_turns once, exactly while its queue holds something; take() relies
    // on that when it looks up the queue and reads its front.
    if (queue.commands.empty())
        m_turns.push_back(connection);
    queue.commands.push_back({epoch, connection, std::move(command)});
    queue.bytes += bytes;
    ++m_waiting;
    m_bytes += bytes;
    Added added;
    // The command is kept even when it reaches a limit: with a limit of 4, the fourth is stored
    // and already reports no room.
    if (!hasRoomLocked(queue)) {
        m_full.insert(connection);
        added.room = false;
    }
    added.wake = !std::exchange(m_takeDue, true);
    return added;
}

LANCommandInbox::Taken LANCommandInbox::take(int count) {
    const std::lock_guard lock(m_mutex);
    Taken taken;
    taken.commands.reserve(size_t(std::min(count, m_waiting)));
    while (count-- > 0 && !m_turns.empty()) {
        const quint64 connection = m_turns.front();
        m_turns.pop_front();
        const auto it = m_queues.find(connection);
        Queue& queue = it->second;
        // Measured before the move, which may empty the strings and make the counters drift.
        const qint64 bytes = bytesOf(queue.commands.front().command);
        taken.commands.push_back(std::move(queue.commands.front()));
        queue.commands.pop_front();
        queue.bytes -= bytes;
        --m_waiting;
        m_bytes -= bytes;
        if (queue.commands.empty())
            m_queues.erase(it);
        else
            m_turns.push_back(connection);
    }
    // Read again what has room again. A connection held back by the total alone may have
    // nothing waiting: it is named once the total is down.
    const bool totalDown = m_bytes <= m_limits.bytesTotal / 2;
    for (auto it = m_full.begin(); it != m_full.end();) {
        const auto queue = m_queues.find(*it);
        const bool ownDown = queue == m_queues.end() ||
                             (int(queue->second.commands.size()) <= m_limits.commands / 2 &&
                              queue->second.bytes <= m_limits.bytes / 2);
        // Resuming at half the limits, not just below them, keeps a connection from stopping and
        // starting with every command.
        if (ownDown && totalDown) {
            taken.resume.push_back(*it);
            it = m_full.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Shares the lock with add(): a command added earlier is counted here, a later one finds the flag
// cleared and asks for a wake, so none is stranded.
bool LANCommandInbox::endTurn() {
    const std::lock_guard lock(m_mutex);
    m_takeDue = m_waiting > 0;
    return m_takeDue;
}

void LANCommandInbox::clear() {
    const std::lock_guard lock(m_mutex);
    m_queues.clear();
    m_turns.clear();
    m_full.clear();
    m_waiting = 0;
    m_bytes = 0;
}

int LANCommandInbox::waiting() const {
    const std::lock_guard lock(m_mutex);
    return m_waiting;
}

qint64 LANCommandInbox::waitingBytes() const {
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}
