#pragma once

#include <QHashFunctions>
#include <QUuid>
#include <QtGlobal>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/uuid_key.h"

// A table from ids to small values, for the transcript's per-message look-ups (a hundred
// thousand entries and more): the entries lie in one array, each found at the place its id
// hashes to or in the free places that follow (linear probing), at most half of them used.
// A look-up reads one place of memory where QHash reads two, which is what a removal of many
// messages waits for; a pass over every entry reads the array in order. An erasure that
// leaves less than an eighth of the places used makes the array smaller, so that the memory
// and a pass over every entry follow the entries the table holds, not the most it ever held.
//
// Ids are hashed over all of their bytes with the process's random seed (uuidHash()), so no
// crowd of ids, however chosen, piles up in one place. Any id may be a key, the null id too.
//
// Pointers and references to values stay valid until the next insertion or erasure.
//
// Thread rules: none of its own (a plain value).
template <typename Value>
class UuidTable {
public:
    qsizetype size() const { return m_used; }
    bool isEmpty() const { return m_used == 0; }
    // The places of the array, used or free: what the table's memory and a pass over it
    // cost.
    qsizetype capacity() const { return qsizetype(m_slots.size()); }

    Value* find(const QUuid& id) { return const_cast<Value*>(std::as_const(*this).find(id)); }
    const Value* find(const QUuid& id) const {
        if (m_slots.empty())
            return nullptr;
        const Located at = locate(id);
        return at.found ? &m_slots[at.place].value : nullptr;
    }
    bool contains(const QUuid& id) const { return find(id) != nullptr; }

    // The value of `id`, made value-initialised when the table has none.
    Value& operator[](const QUuid& id) {
        if (2 * (m_used + 1) > qsizetype(m_slots.size()))
            resize(m_used + 1);
        const Located at = locate(id);
        Slot& slot = m_slots[at.place];
        if (!at.found) {
            slot.stamp = at.stamp;
            slot.id = id;
            slot.value = Value{};
            ++m_used;
        }
        return slot.value;
    }

    // Erases the entry of `id`; false when there is none.
    bool erase(const QUuid& id) {
        return visitAndMaybeErase(id, [](Value&) { return true; });
    }

    // Calls `visit(value)` on the entry of `id`, if there is one, and erases the entry when
    // `visit` returns true: one probe where find() and erase() would make two. False when
    // there is no entry.
    template <typename Visit>
    bool visitAndMaybeErase(const QUuid& id, Visit visit) {
        if (m_slots.empty())
            return false;
        const Located at = locate(id);
        if (!at.found)
            return false;
        if (visit(m_slots[at.place].value))
            vacate(at.place);
        return true;
    }

    // Asks the processor to bring the home place of `id` near: a caller that knows the ids it
    // will look up next calls it a few look-ups ahead, so a pass over many ids scattered over
    // a large table does not wait for memory at every one.
    void prefetch(const QUuid& id) const {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[stampOf(id) & m_mask]);
    }

    // How many places a look-up of `id` reads: 1 when its home place ends it (holds the id
    // or is free), one more for each used place before. Tests and benchmarks read what a crowd
    // of ids costs from it.
    qsizetype placesRead(const QUuid& id) const {
        if (m_slots.empty())
            return 0;
        const size_t home = stampOf(id) & m_mask;
        return qsizetype(((locate(id).place - home) & m_mask) + 1);
    }

    // Room for `count` entries without growing.
    void reserve(qsizetype count) {
        if (2 * count > qsizetype(m_slots.size()))
            resize(count);
    }
    void clear() {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_used = 0;
    }

    // Calls `visit(id, value)` for every entry, in the order of the array.
    template <typename Visit>
    void forEach(Visit visit) {
        for (Slot& slot : m_slots)
            if (slot.stamp != 0)
                visit(std::as_const(slot.id), slot.value);
    }
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const Slot& slot : m_slots)
            if (slot.stamp != 0)
                visit(slot.id, slot.value);
    }

    // Erases every entry for which `goes(id, value)` holds, in one pass and a rebuild of what
    // stays. `goes` may be asked more than once about an entry, and must answer alike.
    template <typename Goes>
    void eraseIf(Goes goes) {
        UuidTable kept;
        qsizetype staying = 0;
        for (Slot& slot : m_slots)
            if (slot.stamp != 0 && !goes(std::as_const(slot.id), slot.value))
                ++staying;
        if (staying == m_used)
            return;
        kept.reserve(staying);
        for (Slot& slot : m_slots)
            if (slot.stamp != 0 && !goes(std::as_const(slot.id), slot.value))
                kept.place(std::move(slot));
        kept.m_used = staying;
        *this = std::move(kept);
    }

private:
    // An entry's place holds its id's hash beside it (with the top bit set, so that 0 marks
    // a free place): a search compares the hashes before the ids, and moving or placing
    // anew an entry needs no hash worked out again. It takes the padding the id and a small
    // value leave.
    struct Slot {
        QUuid id;
        Value value{};
        quint32 stamp = 0;  // 0: free
    };
    struct Located {
        size_t place;  // the entry's, or the free place that ends the search
        bool found;
        quint32 stamp;
    };

    static quint32 stampOf(const QUuid& id) {
        return quint32(uuidHash(id, QHashSeed::globalSeed())) | 0x80000000u;
    }
    size_t next(size_t place) const { return (place + 1) & m_mask; }

    Located locate(const QUuid& id) const {
        const quint32 stamp = stampOf(id);
        for (size_t place = stamp & m_mask;; place = next(place)) {
            const Slot& slot = m_slots[place];
            if (slot.stamp == 0)
                return {place, false, stamp};
            if (slot.stamp == stamp && slot.id == id)
                return {place, true, stamp};
        }
    }

    // Puts `slot` in the first free place from its home on (the table has room).
    void place(Slot&& slot) {
        size_t at = slot.stamp & m_mask;
        while (m_slots[at].stamp != 0)
            at = next(at);
        m_slots[at] = std::move(slot);
    }

    static constexpr size_t kFewestPlaces = 16;
    // The home of an entry is taken from its stamp's lower 31 bits.
    static constexpr size_t kMostPlaces = size_t(1) << 31;

    // Room for at least 2 × `count` places (a power of two, at least kFewestPlaces), the
    // entries placed anew.
    void resize(qsizetype count) {
        size_t places = kFewestPlaces;
        while (places < size_t(2 * count))
            places *= 2;
        Q_ASSERT(places <= kMostPlaces);
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(places));
        m_mask = places - 1;
        for (Slot& slot : old)
            if (slot.stamp != 0)
                place(std::move(slot));
    }

    // Frees `place` and moves back the entries after it that would no longer be found
    // (backward shift deletion: the table keeps no markers of erased entries).
    void vacate(size_t place) {
        size_t hole = place;
        for (size_t at = next(hole); m_slots[at].stamp != 0; at = next(at)) {
            const size_t wanted = m_slots[at].stamp & m_mask;
            // The entry may move into the hole unless its home lies cyclically in (hole, at].
            const bool homeAfterHole =
                hole <= at ? (wanted > hole && wanted <= at) : (wanted > hole || wanted <= at);
            if (homeAfterHole)
                continue;
            m_slots[hole] = std::move(m_slots[at]);
            hole = at;
        }
        m_slots[hole] = Slot{};
        --m_used;
        // Placed anew with at most a quarter of the places used: a run of erasures costs at
        // most what filing its entries did, and the insertions that follow do not grow the
        // array again at once.
        if (m_slots.size() > kFewestPlaces && size_t(8 * m_used) < m_slots.size())
            resize(2 * m_used);
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    qsizetype m_used = 0;
};

// Calls `visit(i)` for i = 0 … count − 1, and `ahead(i)` a few places before each: a pass
// that looks up ids scattered over a large table has `ahead` bring the place of an id it will
// need near (UuidTable::prefetch) while the look-ups before it run, instead of waiting for
// memory at every one.
template <typename Ahead, typename Visit>
void visitLookingAhead(size_t count, Ahead ahead, Visit visit) {
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < std::min(kAhead, count); ++i)
        ahead(i);
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            ahead(i + kAhead);
        visit(i);
    }
}
