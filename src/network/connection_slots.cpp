/*
 * Keeps each connection in two views: by its number, and by share key and peer address in sets
 * ordered by last activity. decide() reads the sets to admit a newcomer, name a connection to
 * evict or refuse. It changes nothing itself, so the caller releases the named connection before
 * it calls add(), which does not check the total. Every change must keep both views in step, since
 * a set entry can only be found again by the exact time stored in the connection's Entry.
 */
#include "network/connection_slots.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// One eighth of the descriptors for each listener: the three of them take at most three
// eighths, and the files, pipes, devices and other sockets keep the rest.
constexpr rlim_t kShareDivisor = 8;
constexpr int kFewestSlots = 64;
constexpr int kMostSlots = 4096;

using IdleOrder = std::set<std::pair<std::chrono::nanoseconds, quint64>>;

// True when `held` should pay before `other`: it holds more, or as many with a connection
// idle longer.
bool paysBefore(const IdleOrder& held, const IdleOrder* other) {
    // An empty set has no first element to compare below.
    if (held.empty())
        return false;
    return !other || held.size() > other->size() ||
           (held.size() == other->size() && *held.begin() < *other->begin());
}

// An IPv4 peer seen through an IPv6 socket becomes plain IPv4, so both forms count as one peer.
// IPv6 addresses stay whole here, unlike in shareKey().
QHostAddress peerKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

}  // namespace

ConnectionSlots::Decision ConnectionSlots::decide() const {
    if (count() < m_total)
        return {};
    const Share* fullest = nullptr;
    for (const Share& share : m_byAddress)
        if (paysBefore(share.all, fullest ? &fullest->all : nullptr))
            fullest = &share;
    // The fullest key holding one slot means that no key holds more. With 4 slots split 3 and 1,
    // the key with 3 pays; with four keys at 1 each, the newcomer is refused.
    if (!fullest || fullest->all.size() < 2)
        return {true, std::nullopt};
    const IdleOrder* payer = nullptr;
    for (const IdleOrder& held : fullest->byPeer)
        if (paysBefore(held, payer))
            payer = &held;
    // The payer is set here: the key has at least two connections, and each of them also stands in
    // a peer's set. The first element is the longest idle.
    return {false, payer->begin()->second};
}

void ConnectionSlots::add(quint64 connection, const QHostAddress& address, Duration now) {
    const QHostAddress key = shareKey(address);
    const QHostAddress peer = peerKey(address);
    // A known number must stop here, or it would stand in the sets a second time under another
    // time.
    if (!m_entries.emplace(connection, Entry{key, peer, now}).second)
        return;
    Share& share = m_byAddress[key];
    share.all.insert({now, connection});
    share.byPeer[peer].insert({now, connection});
}

void ConnectionSlots::touch(quint64 connection, Duration now) {
    const auto it = m_entries.find(connection);
    if (it == m_entries.end() || it->second.lastActive == now)
        return;
    Share& share = m_byAddress[it->second.key];
    IdleOrder& byPeer = share.byPeer[it->second.peer];
    // The old pairs go out before lastActive changes, because they are found by the old time and a
    // set's elements cannot be altered in place.
    share.all.erase({it->second.lastActive, connection});
    byPeer.erase({it->second.lastActive, connection});
    it->second.lastActive = now;
    share.all.insert({now, connection});
    byPeer.insert({now, connection});
}

void ConnectionSlots::forget(const Entry& entry, quint64 connection) {
    const auto share = m_byAddress.find(entry.key);
    if (share == m_byAddress.end())
        return;
    share->all.erase({entry.lastActive, connection});
    const auto byPeer = share->byPeer.find(entry.peer);
    if (byPeer != share->byPeer.end()) {
        byPeer->erase({entry.lastActive, connection});
        if (byPeer->empty())
            share->byPeer.erase(byPeer);
    }
    // Emptied keys are dropped, so decide() walks only keys that hold a slot.
    if (share->all.empty())
        m_byAddress.erase(share);
}

void ConnectionSlots::release(quint64 connection) {
    const auto it = m_entries.find(connection);
    if (it == m_entries.end())
        return;
    // Comes before the erase, which destroys the Entry that forget() reads by reference.
    forget(it->second, connection);
    m_entries.erase(it);
}

void ConnectionSlots::clear() {
    m_entries.clear();
    m_byAddress.clear();
}

int ConnectionSlots::countFrom(const QHostAddress& address) const {
    const auto held = m_byAddress.constFind(shareKey(address));
    return held == m_byAddress.cend() ? 0 : int(held->all.size());
}

int ConnectionSlots::addressesSharing(const QHostAddress& address) const {
    const auto held = m_byAddress.constFind(shareKey(address));
    return held == m_byAddress.cend() ? 0 : int(held->byPeer.size());
}

int ConnectionSlots::forThisMachine() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return kFewestSlots;
    const rlim_t share =
        limit.rlim_cur == RLIM_INFINITY ? rlim_t(kMostSlots) : limit.rlim_cur / kShareDivisor;
    // Limited while still an rlim_t, so the result fits an int: 256 descriptors give 32, raised to
    // 64; 1024 give 128; 65536 give 8192, cut to 4096.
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
    // Clears the last 8 of the 16 bytes, so fe80::1 and fe80::2 both become fe80::. Building the
    // key from bytes alone also leaves out the scope id.
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes);
}

QString ConnectionSlots::peerText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}
