#pragma once

#include <QList>
#include <cstddef>
#include <iterator>

#include "model/channel.h"

// The channels of one group as resolved at one moment, in the group's order (a repeated
// id gives its channel again). It keeps a shared snapshot of the whole channel list and
// each member's position in it, so making, copying and keeping it copies no channel
// record: a group of many members costs one position per member. Later changes of the
// channel list do not reach a snapshot already taken.
//
// Thread rules: a plain value; const use from any thread.
class GroupMembers {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Channel;
        using difference_type = std::ptrdiff_t;
        using pointer = const Channel*;
        using reference = const Channel&;

        const_iterator() = default;
        reference operator*() const { return m_members->at(m_index); }
        pointer operator->() const { return &m_members->at(m_index); }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++m_index;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_index == b.m_index;
        }

    private:
        friend class GroupMembers;
        const_iterator(const GroupMembers* members, qsizetype index)
            : m_members(members), m_index(index) {}
        const GroupMembers* m_members = nullptr;
        qsizetype m_index = 0;
    };

    GroupMembers() = default;
    // Every position must lie inside `channels`.
    GroupMembers(QList<Channel> channels, QList<qsizetype> positions)
        : m_channels(std::move(channels)), m_positions(std::move(positions)) {}

    qsizetype size() const { return m_positions.size(); }
    bool isEmpty() const { return m_positions.isEmpty(); }
    const Channel& at(qsizetype i) const { return m_channels.at(m_positions.at(i)); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The members as records of their own (copies every one of them).
    QList<Channel> toList() const {
        QList<Channel> list;
        list.reserve(size());
        for (const Channel& channel : *this)
            list.append(channel);
        return list;
    }

private:
    QList<Channel> m_channels;  // the channel list the positions point into
    QList<qsizetype> m_positions;
};
