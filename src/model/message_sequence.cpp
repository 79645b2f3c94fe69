#include "model/message_sequence.h"

#include <algorithm>

#include "model/kept_positions.h"

MessageSequence::Held<MessageSequence::Block> MessageSequence::newBlock() {
    auto block = Held<Block>::make();
    block->reserve(size_t(kBlockSize));
    return block;
}

MessageSequence::MessageSequence(const QList<Message>& messages) {
    for (const Message& message : messages)
        append(message);
}

QList<Message> MessageSequence::toList() const {
    return newest(m_size);
}

QList<Message> MessageSequence::newest(qsizetype count) const {
    QList<Message> list;
    const qsizetype first = m_size - std::clamp<qsizetype>(count, 0, m_size);
    list.reserve(m_size - first);
    for (qsizetype i = first; i < m_size; ++i)
        list.append(at(i));
    return list;
}

bool operator==(const MessageSequence& a, const MessageSequence& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void MessageSequence::append(const Message& message) {
    const qsizetype offset = m_size % kBlockSize;
    if (offset == 0) {
        // Copies share the index, so it is replaced, never grown where they read it.
        auto blocks = Held<Blocks>::make();
        blocks->reserve((m_blocks ? m_blocks->size() : 0) + 1);
        if (m_blocks)
            *blocks = *m_blocks;
        blocks->push_back(newBlock());
        m_blocks = std::move(blocks);
    } else if (m_blocks->back()->size() != size_t(offset)) {
        // Something appended behind this sequence's end already: the block's tail is not ours.
        replace(m_size - 1, last());
    }
    // Behind the end of every copy: no reader looks at this slot, and the block never
    // reallocates.
    m_blocks->back()->push_back(message);
    ++m_size;
}

void MessageSequence::replace(qsizetype index, const Message& message) {
    const size_t blockIndex = size_t(index / kBlockSize);
    const Block& old = *(*m_blocks)[blockIndex];
    const qsizetype used = std::min(kBlockSize, m_size - qsizetype(blockIndex) * kBlockSize);
    auto block = newBlock();
    for (qsizetype i = 0; i < used; ++i)
        block->push_back(i == index % kBlockSize ? message : old[size_t(i)]);
    auto blocks = Held<Blocks>::make(*m_blocks);
    (*blocks)[blockIndex] = std::move(block);
    m_blocks = std::move(blocks);
}

bool MessageSequence::isSoleOwner() const {
    // Held's counts are read with acquire: what a copy released on another thread read of
    // these messages happens before they are changed here.
    if (!m_blocks)
        return true;
    return m_blocks.isOnlyHolder() &&
           std::all_of(m_blocks->cbegin(), m_blocks->cend(),
                       [](const Held<Block>& block) { return block.isOnlyHolder(); });
}

void MessageSequence::removeInPlace(const std::vector<qsizetype>& removed) {
    if (removed.empty())
        return;
    const auto slot = [this](qsizetype index) -> Message& {
        return (*(*m_blocks)[size_t(index / kBlockSize)])[size_t(index % kBlockSize)];
    };
    qsizetype write = removed.front();
    forEachKeptPosition(removed, write, m_size,
                        [&](qsizetype read) { slot(write++) = std::move(slot(read)); });
    // The blocks past the new end go; the last one that stays keeps its capacity, so appending
    // goes on in it.
    const size_t blocksLeft = size_t((write + kBlockSize - 1) / kBlockSize);
    m_size = write;
    if (blocksLeft == 0) {
        m_blocks.reset();
        return;
    }
    auto blocks =
        Held<Blocks>::make(m_blocks->cbegin(), m_blocks->cbegin() + qsizetype(blocksLeft));
    Block& last = *blocks->back();
    last.erase(last.begin() + (write - qsizetype(blocksLeft - 1) * kBlockSize), last.end());
    m_blocks = std::move(blocks);
}
