#pragma once

#include <QHash>
#include <QHashFunctions>
#include <QSet>
#include <QUuid>

// A hash of every byte of `id` under `seed`: Qt's seeded hash of memory (AES rounds where the
// processor has them, SipHash elsewhere). Qt's own hash of a QUuid folds the id's words into
// one and only then mixes in the seed, so ids made to fold alike share one place under every
// seed; here no choice of ids collides more often than chance without knowing the seed, which
// the process draws at random when it starts (unless QT_HASH_SEED fixes it).
inline size_t uuidHash(const QUuid& id, size_t seed) noexcept {
    static_assert(sizeof(QUuid) == 16, "an id is its sixteen bytes");
    return qHashBits(&id, sizeof(QUuid), seed);
}

// An id as the key of a QHash or a QSet, hashed with uuidHash(): for every table keyed by ids,
// since ids come from outside (stored records, backups, peers) and a crowd of them that Qt's
// hash puts in one place would make every look-up walk the crowd. It converts to and from
// QUuid, so such a table is asked with a QUuid and hands back keys that read as one.
class UuidKey {
public:
    UuidKey() = default;
    UuidKey(const QUuid& id) : m_id(id) {}
    operator const QUuid&() const { return m_id; }
    const QUuid& id() const { return m_id; }

    friend bool operator==(const UuidKey& a, const UuidKey& b) noexcept { return a.m_id == b.m_id; }
    // Compared with a QUuid directly: through the conversions either way would be ambiguous.
    friend bool operator==(const UuidKey& a, const QUuid& b) noexcept { return a.m_id == b; }
    friend size_t qHash(const UuidKey& key, size_t seed) noexcept {
        return uuidHash(key.m_id, seed);
    }

private:
    QUuid m_id;
};

template <typename T>
using UuidHash = QHash<UuidKey, T>;
using UuidSet = QSet<UuidKey>;

// `keys` (a table's keys(), a set's values()) as plain ids, in their order.
inline QList<QUuid> uuidList(const QList<UuidKey>& keys) {
    QList<QUuid> ids;
    ids.reserve(keys.size());
    for (const UuidKey& key : keys)
        ids.append(key);
    return ids;
}
