/*
 * Puts a length header before each outgoing body and cuts an incoming byte stream back into
 * bodies. Device reads pass through readFrom and feed to feedUntil, which does all the parsing. A
 * header or body cut off by the end of the input stays in the members, so pieces must be fed in
 * stream order.
 */
#include "network/lan_frame_reader.h"

#include <QIODevice>
#include <QtEndian>

namespace {
constexpr qsizetype kHeaderLength = 4;
constexpr qint64 kReadChunk = 64 * 1024;
}  // namespace

QByteArray lanFrame(QByteArrayView body) {
    QByteArray frame(kHeaderLength + body.size(), Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), frame.data());
    std::copy(body.begin(), body.end(), frame.data() + kHeaderLength);
    return frame;
}

LANFrameReader::LANFrameReader(qint64 maxBodyLength) : m_maxBodyLength(maxBodyLength) {}

LANFrameReader::State LANFrameReader::readFrom(QIODevice& device,
                                               const std::function<void(QByteArray)>& onBody) {
    // Read in bounded pieces, so a peer that sends fast never makes one huge buffer here.
    while (m_state == State::reading && device.bytesAvailable() > 0) {
        const QByteArray chunk = device.read(kReadChunk);
        // A read that yields nothing while bytes are reported available would otherwise loop here
        // forever.
        if (chunk.isEmpty())
            break;
        feed(chunk, onBody);
    }
    return m_state;
}

LANFrameReader::State LANFrameReader::feed(QByteArrayView bytes,
                                           const std::function<void(QByteArray)>& onBody) {
    feedUntil(bytes, [&onBody](QByteArray body) {
        onBody(std::move(body));
        return true;
    });
    return m_state;
}

qsizetype LANFrameReader::feedUntil(QByteArrayView bytes,
                                    const std::function<bool(QByteArray)>& onBody) {
    const qsizetype given = bytes.size();
    while (m_state == State::reading && !bytes.isEmpty()) {
        if (m_bodyLength < 0) {
            // With 3 header bytes held and 10 given, this takes 1 and leaves 9 for the body.
            const qsizetype take = std::min(kHeaderLength - m_header.size(), bytes.size());
            m_header.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (m_header.size() < kHeaderLength)
                break;
            const quint32 length = qFromBigEndian<quint32>(m_header.constData());
            m_header.clear();
            if (length == 0)
                continue;
            // Compared as 64-bit, so a length above 2^31 cannot turn negative and pass.
            if (qint64(length) > m_maxBodyLength) {
                m_refusedLength = length;
                m_state = State::tooLong;
                break;
            }
            m_bodyLength = length;
            continue;
        }
        const qsizetype take =
            qsizetype(std::min<qint64>(m_bodyLength - m_body.size(), bytes.size()));
        m_body.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_body.size() == m_bodyLength) {
            // The reader is back at a frame boundary before onBody runs, so stopping there loses
            // nothing.
            m_bodyLength = -1;
            QByteArray body;
            body.swap(m_body);
            if (!onBody(std::move(body)))
                break;
        }
    }
    // Counts header bytes too, including those of a refused header.
    return given - bytes.size();
}
