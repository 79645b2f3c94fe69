#include "network/connection_slots.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// One eighth of the descriptors for each listener: the three of them take at most three
// eighths, and the files, pipes, devices and other sockets keep the rest.
constexpr rlim_t kShareDivisor = 8;
constexpr int kFewestSlots = 64;
constexpr int kMostSlots = 4096;

}  // namespace

ConnectionSlots::Decision ConnectionSlots::decide() const {
    if (count() < m_total)
        return {};
    const IdleOrder* fullest = nullptr;
    for (const IdleOrder& held : m_byAddress) {
        if (held.empty())
            continue;
        if (!fullest || held.size() > fullest->size() ||
            (held.size() == fullest->size() && *held.begin() < *fullest->begin()))
            fullest = &held;
    }
    if (!fullest || fullest->size() < 2)
        return {true, std::nullopt};
    return {false, fullest->begin()->second};
}

void ConnectionSlots::add(quint64 connection, const QHostAddress& address, Duration now) {
    const QHostAddress key = shareKey(address);
    if (!m_entries.emplace(connection, Entry{key, now}).second)
        return;
    m_byAddress[key].insert({now, connection});
}

void ConnectionSlots::touch(quint64 connection, Duration now) {
    const auto it = m_entries.find(connection);
    if (it == m_entries.end() || it->second.lastActive == now)
        return;
    IdleOrder& held = m_byAddress[it->second.key];
    held.erase({it->second.lastActive, connection});
    it->second.lastActive = now;
    held.insert({now, connection});
}

void ConnectionSlots::release(quint64 connection) {
    const auto it = m_entries.find(connection);
    if (it == m_entries.end())
        return;
    const auto held = m_byAddress.find(it->second.key);
    if (held != m_byAddress.end()) {
        held->erase({it->second.lastActive, connection});
        if (held->empty())
            m_byAddress.erase(held);
    }
    m_entries.erase(it);
}

void ConnectionSlots::clear() {
    m_entries.clear();
    m_byAddress.clear();
}

int ConnectionSlots::countFrom(const QHostAddress& address) const {
    const auto held = m_byAddress.constFind(shareKey(address));
    return held == m_byAddress.cend() ? 0 : int(held->size());
}

int ConnectionSlots::forThisMachine() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return kFewestSlots;
    const rlim_t share =
        limit.rlim_cur == RLIM_INFINITY ? rlim_t(kMostSlots) : limit.rlim_cur / kShareDivisor;
    return int(std::clamp<rlim_t>(share, kFewestSlots, kMostSlots));
}

QHostAddress ConnectionSlots::shareKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes);
}

QString ConnectionSlots::peerText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}
