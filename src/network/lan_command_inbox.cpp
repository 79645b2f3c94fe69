#include "network/lan_command_inbox.h"

#include <algorithm>

LANCommandInbox::LANCommandInbox(int maxWaitingPerConnection)
    : m_max(std::max(1, maxWaitingPerConnection)) {}

LANCommandInbox::Added LANCommandInbox::add(quint64 epoch, quint64 connection,
                                            LANClientCommand command) {
    const std::lock_guard lock(m_mutex);
    Queue& queue = m_queues[connection];
    if (queue.commands.empty())
        m_turns.push_back(connection);
    queue.commands.push_back({epoch, connection, std::move(command)});
    ++m_waiting;
    Added added;
    if (int(queue.commands.size()) >= m_max) {
        queue.full = true;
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
        taken.commands.push_back(std::move(queue.commands.front()));
        queue.commands.pop_front();
        --m_waiting;
        if (queue.full && int(queue.commands.size()) <= m_max / 2) {
            queue.full = false;
            taken.resume.push_back(connection);
        }
        if (queue.commands.empty())
            m_queues.erase(it);
        else
            m_turns.push_back(connection);
    }
    return taken;
}

bool LANCommandInbox::endTurn() {
    const std::lock_guard lock(m_mutex);
    m_takeDue = m_waiting > 0;
    return m_takeDue;
}

void LANCommandInbox::clear() {
    const std::lock_guard lock(m_mutex);
    m_queues.clear();
    m_turns.clear();
    m_waiting = 0;
}

int LANCommandInbox::waiting() const {
    const std::lock_guard lock(m_mutex);
    return m_waiting;
}
