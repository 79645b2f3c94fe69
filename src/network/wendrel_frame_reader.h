#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

// The frame types of the plug-in link. Every frame in either direction is a 4-byte
// big-endian length L (type byte included), the type byte and L - 1 bytes of payload.
enum class WendrelFrameType : std::uint8_t {
    hello = 1,
    helloAck = 2,
    channelList = 3,
    selectChannel = 4,
    selectAck = 5,
    opus = 16,
    error = 31,
    ping = 32,
    pong = 33,
};

// The type of a known byte; none for any other byte.
std::optional<WendrelFrameType> wendrelFrameTypeFromByte(std::uint8_t byte);
std::uint8_t wendrelFrameTypeByte(WendrelFrameType type);

// The bytes of one frame. The caller keeps payloads far below the 8 MiB limit.
QByteArray writeWendrelFrame(WendrelFrameType type, QByteArrayView payload = {});

// Cuts a connection's received bytes into frames, front first. The buffer grows only until
// the frame at its front is complete, so it never holds more than one largest frame plus
// the last chunk appended. After a length error it reads nothing more.
//
// Thread rules: one thread at a time; a payload view stays valid until the next append().
class WendrelFrameReader {
public:
    static constexpr std::uint32_t kMaxFrameLength = 0x800000;  // type byte included

    struct Frame {
        std::uint8_t typeByte = 0;
        QByteArrayView payload;
    };
    enum class Status { frame, needMore, badLength };
    struct Result {
        Status status = Status::needMore;
        Frame frame;
    };

    void append(QByteArrayView bytes);
    // The next complete frame, or needMore, or badLength (from then on always badLength).
    Result next();

    // Bytes held that are not yet cut into frames.
    qsizetype pendingBytes() const { return m_buffer.size() - m_offset; }
    // The memory the buffer takes now.
    qsizetype heldBytes() const { return m_buffer.capacity(); }
    // The memory the buffer will take once the frame at its front is complete: the whole
    // frame when its header is in and announces more than is held.
    qsizetype neededBytes() const;
    // Makes room for the whole frame at the front at once (no growth step beyond it).
    void reserveFront();
    // Gives a large buffer back once everything in it has been handed out, so one large
    // frame does not keep its memory for the rest of the connection.
    void releaseSpent();

    // What a buffer may keep between frames: one read chunk and a partial frame behind it.
    static constexpr qsizetype kKeptCapacity = 2 * 65536;

private:
    // The total length of the frame at the front (header included), when its header is in
    // and valid.
    std::optional<qsizetype> frontFrameBytes() const;

    QByteArray m_buffer;
    qsizetype m_offset = 0;  // start of the first frame not yet handed out
    bool m_failed = false;
};
