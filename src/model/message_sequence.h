#pragma once

#include <QList>
#include <atomic>
#include <iterator>
#include <utility>
#include <vector>

#include "model/message.h"

class MessageList;

// The transcript's messages as they stood when this copy was taken: a value that reads like a
// list. Copies share the messages and cost two words; none of them ever changes. The list that
// makes them appends behind every copy's end and replaces a block of messages instead of
// editing it, so appending never copies the messages, however many copies are held. Only a
// removal while no copy exists changes messages where they are.
//
// Messages sit in blocks of kBlockSize; the block index is replaced (not grown in place) when
// a block starts, once per kBlockSize appends.
//
// Thread rules: a copy may be read on any thread once handed there (through a queue or a
// posted call); only MessageList writes, on its own thread, and only its own sequence.
class MessageSequence {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Message;
        using difference_type = qsizetype;
        using pointer = const Message*;
        using reference = const Message&;

        const_iterator() = default;
        const_iterator(const MessageSequence* sequence, qsizetype index)
            : m_sequence(sequence), m_index(index) {}
        reference operator*() const { return m_sequence->at(m_index); }
        pointer operator->() const { return &m_sequence->at(m_index); }
        reference operator[](difference_type n) const { return m_sequence->at(m_index + n); }
        const_iterator& operator++() { return ++m_index, *this; }
        const_iterator operator++(int) { return {m_sequence, m_index++}; }
        const_iterator& operator--() { return --m_index, *this; }
        const_iterator operator--(int) { return {m_sequence, m_index--}; }
        const_iterator& operator+=(difference_type n) { return m_index += n, *this; }
        const_iterator& operator-=(difference_type n) { return m_index -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.m_index - b.m_index;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_index == b.m_index;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.m_index <=> b.m_index;
        }

    private:
        const MessageSequence* m_sequence = nullptr;
        qsizetype m_index = 0;
    };
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    static constexpr qsizetype kBlockSize = 256;

    MessageSequence() = default;
    // Copies the messages of a plain list (for callers that hold one; costs the whole list).
    MessageSequence(const QList<Message>& messages);  // NOLINT: a list reads as a sequence

    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // `index` must be in [0, size()).
    const Message& at(qsizetype index) const {
        return (*(*m_blocks)[size_t(index / kBlockSize)])[size_t(index % kBlockSize)];
    }
    const Message& operator[](qsizetype index) const { return at(index); }
    const Message& first() const { return at(0); }
    const Message& last() const { return at(m_size - 1); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator crbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator crend() const { return const_reverse_iterator(begin()); }

    QList<Message> toList() const;
    // The newest `count` messages (all of them when there are fewer), oldest first.
    QList<Message> newest(qsizetype count) const;

    friend bool operator==(const MessageSequence& a, const MessageSequence& b);

private:
    friend class MessageList;

    // A value shared by the copies of sequences, with a count of its holders. Unlike a
    // shared_ptr's count, whose reads the language does not order with anything, this one is
    // an atomic whose order the language states: a holder lets go with a releasing decrement
    // and isOnlyHolder() reads with acquire, so whatever a copy read of the value on any
    // thread before it let go happens before what the only holder then changes.
    template <typename T>
    class Held {
    public:
        Held() = default;
        template <typename... Args>
        static Held make(Args&&... args) {
            Held held;
            held.m_node = new Node{T(std::forward<Args>(args)...)};
            return held;
        }
        Held(const Held& other) noexcept : m_node(other.m_node) {
            // Relaxed: the copy is taken from a holder, which keeps the value alive meanwhile.
            if (m_node)
                m_node->holders.fetch_add(1, std::memory_order_relaxed);
        }
        Held(Held&& other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
        Held& operator=(Held other) noexcept {
            std::swap(m_node, other.m_node);
            return *this;
        }
        ~Held() { reset(); }

        void reset() noexcept {
            Node* node = std::exchange(m_node, nullptr);
            if (node && node->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete node;
        }
        explicit operator bool() const { return m_node != nullptr; }
        T& operator*() const { return m_node->value; }
        T* operator->() const { return &m_node->value; }
        // Only with a value.
        bool isOnlyHolder() const { return m_node->holders.load(std::memory_order_acquire) == 1; }

    private:
        struct Node {
            T value;
            std::atomic<long> holders{1};
        };
        Node* m_node = nullptr;
    };

    // Reserved to kBlockSize once, so appending never moves what copies are reading.
    using Block = std::vector<Message>;
    using Blocks = std::vector<Held<Block>>;

    static Held<Block> newBlock();

    void append(const Message& message);
    void replace(qsizetype index, const Message& message);
    // Whether no copy shares any of this sequence's messages, so that they may be changed
    // where they are.
    bool isSoleOwner() const;
    // Removes the messages at `removed` (ascending, each in range) where they are: the ones
    // behind the first removed move forward in order, and no memory is taken. Only while
    // isSoleOwner().
    void removeInPlace(const std::vector<qsizetype>& removed);

    Held<Blocks> m_blocks;
    qsizetype m_size = 0;
};
