#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>

// Hands out a server's connection slots by the one rule that the LAN sharing server, the
// plug-in link and the dashboard share, so that no crowd can lock anyone out:
// - while a slot is free, every newcomer is taken on;
// - when all are held, the slot is taken from the share key that holds the most slots
//   (among keys holding equally many, the one whose longest-idle connection has been idle
//   longest); inside it, from the peer address that holds the most (ties broken the same
//   way), and of that address's connections the longest idle goes, whatever it has sent;
// - only when every share key holds a single slot is the newcomer refused.
// A share key is a peer's IPv4 address, or the /64 of its IPv6 address: one machine commands
// a whole /64 and can mint addresses in it at will, so the /64 is what holds at most one slot
// once the slots run out. But every host of an IPv6 LAN shares its /64 (and all share
// fe80::/64), so inside a /64 the address that opened the most connections pays first: the
// hosts beside it that hold one connection each keep theirs. Idle means: nothing received
// since the time given to add() or touch().
//
// Thread rules: none of its own; used by one server on its thread.
class ConnectionSlots {
public:
    using Duration = std::chrono::nanoseconds;

    struct Decision {
        bool refused = false;
        // Admitted only once this connection is closed and released.
        std::optional<quint64> evict;
    };

    explicit ConnectionSlots(int total) : m_total(std::max(1, total)) {}

    // What a newcomer needs in order to be taken on.
    Decision decide() const;
    // `now` is the connection's last activity until touch() moves it on; a known connection
    // is left as it is.
    void add(quint64 connection, const QHostAddress& address, Duration now);
    // The connection has just received something.
    void touch(quint64 connection, Duration now);
    // Frees the connection's slot; unknown connections are ignored.
    void release(quint64 connection);
    void clear();

    int total() const { return m_total; }
    int count() const { return int(m_entries.size()); }
    int countFrom(const QHostAddress& address) const;
    // How many peer addresses hold slots under the share key of `address`: only those that
    // hold one now, however many came and went.
    int addressesSharing(const QHostAddress& address) const;

    // The slots a listener gets by default: a share of this process's descriptors (the
    // soft RLIMIT_NOFILE), so that the three listeners together leave most of them to the
    // rest of the application.
    static int forThisMachine();
    // The key a peer is counted under: its IPv4 address (also when seen through an IPv6
    // socket), else the first 64 bits of its IPv6 address.
    static QHostAddress shareKey(const QHostAddress& address);
    // The peer's address as console lines show it.
    static QString peerText(const QHostAddress& address);

private:
    struct Entry {
        QHostAddress key;   // shareKey() of the peer
        QHostAddress peer;  // the peer's own address (IPv4-mapped ones as IPv4)
        Duration lastActive{};
    };
    using IdleOrder = std::set<std::pair<Duration, quint64>>;  // longest idle first
    // The connections of one share key, all of them and by peer address.
    struct Share {
        IdleOrder all;
        QHash<QHostAddress, IdleOrder> byPeer;
    };

    void forget(const Entry& entry, quint64 connection);

    int m_total;
    std::map<quint64, Entry> m_entries;
    QHash<QHostAddress, Share> m_byAddress;
};
