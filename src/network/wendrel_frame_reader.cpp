/*
 * Collects received bytes in one buffer and hands out frames as views into it. next() moves
 * m_offset past a finished frame without shifting any bytes, and the following append() removes
 * that used front. frontFrameBytes() peeks at the next header for the two sizing methods,
 * neededBytes() and reserveFront(), and leaves the reader's state alone. The write side is a free
 * function with the same layout.
 */
#include "network/wendrel_frame_reader.h"

#include <QtEndian>

std::optional<WendrelFrameType> wendrelFrameTypeFromByte(std::uint8_t byte) {
    switch (byte) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 16:
        case 31:
        case 32:
        case 33:
            return static_cast<WendrelFrameType>(byte);
        default:
            return std::nullopt;
    }
}

std::uint8_t wendrelFrameTypeByte(WendrelFrameType type) {
    return static_cast<std::uint8_t>(type);
}

QByteArray writeWendrelFrame(WendrelFrameType type, QByteArrayView payload) {
    // The length counts the type byte but not its own four bytes: a 3-byte payload gives length 4
    // in a frame of 8 bytes.
    const auto length = static_cast<quint32>(payload.size() + 1);
    QByteArray frame(4 + 1 + payload.size(), Qt::Uninitialized);
    qToBigEndian(length, frame.data());
    frame[4] = static_cast<char>(wendrelFrameTypeByte(type));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.isEmpty())
        std::memcpy(frame.data() + 5, payload.data(), static_cast<size_t>(payload.size()));
    return frame;
}

void WendrelFrameReader::append(QByteArrayView bytes) {
    if (m_failed || bytes.isEmpty())
        return;
    // Drop what earlier frames used before growing, so a stream of small frames keeps the
    // buffer at one chunk and a large frame at its own size.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

WendrelFrameReader::Result WendrelFrameReader::next() {
    if (m_failed)
        return {Status::badLength, {}};
    const qsizetype available = m_buffer.size() - m_offset;
    // The length is judged only once the type byte is there too.
    if (available < 5)
        return {Status::needMore, {}};
    const auto* front = reinterpret_cast<const uchar*>(m_buffer.constData() + m_offset);
    const quint32 length = qFromBigEndian<quint32>(front);
    // Unsigned wrap-around lets one test cover both ends: 0 becomes 4294967295 and is refused, 1
    // becomes 0 and passes as an empty payload, and 8388608 becomes 8388607, the largest accepted.
    if (length - 1u >= kMaxFrameLength) {
        // After a wrong length the start of the following frame is unknown, so the failure is
        // final.
        m_failed = true;
        m_buffer.clear();
        m_offset = 0;
        return {Status::badLength, {}};
    }
    if (available < qsizetype(length) + 4)
        return {Status::needMore, {}};
    Frame frame;
    frame.typeByte = front[4];
    frame.payload = QByteArrayView(m_buffer.constData() + m_offset + 5, qsizetype(length) - 1);
    m_offset += qsizetype(length) + 4;
    return {Status::frame, frame};
}

std::optional<qsizetype> WendrelFrameReader::frontFrameBytes() const {
    if (m_failed || pendingBytes() < 5)
        return std::nullopt;
    const quint32 length =
        qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(m_buffer.constData() + m_offset));
    // A bad length gives no size here and is left for next() to report.
    if (length - 1u >= kMaxFrameLength)
        return std::nullopt;
    return qsizetype(length) + 4;
}

qsizetype WendrelFrameReader::neededBytes() const {
    const std::optional<qsizetype> front = frontFrameBytes();
    // The offset is added because used bytes stay in front until the next append(): with 100 used
    // and a front length of 996, the need is 100 + 1000.
    return std::max(heldBytes(), front ? m_offset + *front : 0);
}

// Growing may move the buffer, so payload views handed out earlier must be finished with first.
void WendrelFrameReader::reserveFront() {
    if (const std::optional<qsizetype> front = frontFrameBytes())
        m_buffer.reserve(m_offset + *front);
}

void WendrelFrameReader::releaseSpent() {
    // Payload views point into the buffer dropped here, so call this after the last payload has
    // been used.
    if (pendingBytes() == 0 && m_buffer.capacity() > kKeptCapacity) {
        m_buffer = QByteArray();
        m_offset = 0;
    }
}
