#include "network/connection_slots.h"

ConnectionSlots::Decision ConnectionSlots::decide(const QHostAddress& address) const {
    const QHostAddress key = peerKey(address);
    if (countFrom(key) >= m_limits.perAddress) {
        const std::optional<quint64> victim = silentVictim(key);
        return victim ? Decision{Refusal::none, victim} : Decision{Refusal::addressFull, {}};
    }
    if (count() >= m_limits.total) {
        const std::optional<quint64> victim = silentVictim(std::nullopt);
        return victim ? Decision{Refusal::none, victim} : Decision{Refusal::serverFull, {}};
    }
    return {};
}

void ConnectionSlots::add(quint64 connection, const QHostAddress& address) {
    const QHostAddress key = peerKey(address);
    if (!m_entries.emplace(connection, Entry{key, false}).second)
        return;
    ++m_perAddress[key];
}

void ConnectionSlots::markSpoken(quint64 connection) {
    const auto it = m_entries.find(connection);
    if (it != m_entries.end())
        it->second.spoken = true;
}

bool ConnectionSlots::hasSpoken(quint64 connection) const {
    const auto it = m_entries.find(connection);
    return it != m_entries.end() && it->second.spoken;
}

void ConnectionSlots::release(quint64 connection) {
    const auto it = m_entries.find(connection);
    if (it == m_entries.end())
        return;
    const auto held = m_perAddress.find(it->second.address);
    if (held != m_perAddress.end() && --*held <= 0)
        m_perAddress.erase(held);
    m_entries.erase(it);
}

void ConnectionSlots::clear() {
    m_entries.clear();
    m_perAddress.clear();
}

int ConnectionSlots::countFrom(const QHostAddress& address) const {
    return m_perAddress.value(peerKey(address), 0);
}

QHostAddress ConnectionSlots::peerKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

std::optional<quint64> ConnectionSlots::silentVictim(
    const std::optional<QHostAddress>& address) const {
    std::optional<quint64> victim;
    int victimAddressCount = 0;
    // Oldest first, so among equals the oldest silent connection goes.
    for (const auto& [id, entry] : m_entries) {
        if (entry.spoken || (address && entry.address != *address))
            continue;
        const int held = m_perAddress.value(entry.address, 0);
        if (!victim || held > victimAddressCount) {
            victim = id;
            victimAddressCount = held;
        }
    }
    return victim;
}
