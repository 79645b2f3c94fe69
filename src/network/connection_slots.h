#pragma once

#include <QHash>
#include <QHostAddress>
#include <map>
#include <optional>

// Hands out a server's connection slots so that connections which only sit there cannot
// lock anyone else out: one peer address holds at most `perAddress` of the `total` slots,
// and a newcomer is never refused while a slot is held by a connection that has not spoken
// yet (sent a complete frame): the oldest such connection of the address that holds the
// most slots (the newcomer's own address when that one is at its share) makes room.
//
// Thread rules: none of its own; used by one server on its thread.
class ConnectionSlots {
public:
    struct Limits {
        int total = 64;
        int perAddress = 16;
    };
    enum class Refusal { none, serverFull, addressFull };
    struct Decision {
        Refusal refusal = Refusal::none;
        // Admitted only once this connection is closed and released.
        std::optional<quint64> evict;
    };

    explicit ConnectionSlots(Limits limits) : m_limits(limits) {}

    // What a connection from `address` needs in order to be taken on.
    Decision decide(const QHostAddress& address) const;
    void add(quint64 connection, const QHostAddress& address);
    void markSpoken(quint64 connection);
    bool hasSpoken(quint64 connection) const;
    // Frees the connection's slot; unknown connections are ignored.
    void release(quint64 connection);
    void clear();

    int count() const { return int(m_entries.size()); }
    int countFrom(const QHostAddress& address) const;
    const Limits& limits() const { return m_limits; }

    // The address a peer is counted under: an IPv4 peer seen through an IPv6 socket counts
    // as its IPv4 address.
    static QHostAddress peerKey(const QHostAddress& address);

private:
    struct Entry {
        QHostAddress address;
        bool spoken = false;
    };
    // The oldest connection that has not spoken, of `address` when given, else of the
    // address holding the most slots.
    std::optional<quint64> silentVictim(const std::optional<QHostAddress>& address) const;

    Limits m_limits;
    std::map<quint64, Entry> m_entries;  // by connection id, which grows with acceptance
    QHash<QHostAddress, int> m_perAddress;
};
