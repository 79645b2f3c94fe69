#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

class QIODevice;

// Frames of the LAN sharing protocol: a 4-byte big-endian body length, then the body.

// The header and `body` as one buffer, for one write. `body` must be shorter than 4 GiB.
QByteArray lanFrame(QByteArrayView body);

// Splits a byte stream into frame bodies. A frame of length 0 is skipped. A header that
// announces more than the reader's limit stops the reader for good: the stream cannot be
// resynchronised, so the caller ends the connection. Memory stays within the limit plus
// what one read hands over; nothing is reserved on the header's word alone.
class LANFrameReader {
public:
    enum class State { reading, tooLong };

    explicit LANFrameReader(qint64 maxBodyLength);

    // Takes everything `device` has available and calls `onBody` for each complete body,
    // in order. Returns tooLong (and reads nothing more, now or later) once a header
    // announces more than the limit.
    State readFrom(QIODevice& device, const std::function<void(QByteArray)>& onBody);
    // The same for bytes already in hand.
    State feed(QByteArrayView bytes, const std::function<void(QByteArray)>& onBody);
    // The same, but stops right after a body for which `onBody` returns false. Returns how
    // many of `bytes` were taken; the rest is the caller's, to be fed later in the same order.
    qsizetype feedUntil(QByteArrayView bytes, const std::function<bool(QByteArray)>& onBody);

    // The length the header that stopped the reader announced.
    quint32 refusedLength() const { return m_refusedLength; }
    // A frame has begun (part of its header or body is in) and is not complete yet.
    bool midFrame() const { return !m_header.isEmpty() || m_bodyLength >= 0; }
    State state() const { return m_state; }
    // The memory the unfinished frame takes now (what its buffers have allocated).
    qint64 heldBytes() const { return m_header.capacity() + m_body.capacity(); }

private:
    const qint64 m_maxBodyLength;
    State m_state = State::reading;
    QByteArray m_header;
    qint64 m_bodyLength = -1;  // -1 while a header is being read
    QByteArray m_body;
    quint32 m_refusedLength = 0;
};
