#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// The JSON records of the plug-in link and the header of its audio frames. Every record
// reads what it writes and writes what it reads; an optional field without a value is left
// out when written and may be missing or null when read; unknown keys are ignored. A
// missing required key, a value of the wrong JSON type or a payload that is not one JSON
// object makes the whole payload unreadable (nullopt).

inline constexpr int kWendrelProtocolVersion = 1;

struct WendrelHello {
    int protocolVersion = kWendrelProtocolVersion;
    QString clientName;
    QString role;

    static std::optional<WendrelHello> fromJson(QByteArrayView payload);
    QByteArray toJson() const;
};

struct WendrelHelloAck {
    int protocolVersion = kWendrelProtocolVersion;
    QString hostName;

    static std::optional<WendrelHelloAck> fromJson(QByteArrayView payload);
    QByteArray toJson() const;
};

// One channel offered to the plug-in: upper-case id, the name without its abbreviation,
// sRGB components nominally 0 to 1.
struct WendrelChannelDTO {
    QString id;
    QString name;
    std::optional<QString> abbreviation;
    double colorR = 0;
    double colorG = 0;
    double colorB = 0;

    friend bool operator==(const WendrelChannelDTO&, const WendrelChannelDTO&) = default;
};

struct WendrelChannelList {
    QList<WendrelChannelDTO> channels;

    static std::optional<WendrelChannelList> fromJson(QByteArrayView payload);
    QByteArray toJson() const;
};

struct WendrelSelectChannel {
    // Missing, null or empty clears the selection.
    std::optional<QString> channelId;

    static std::optional<WendrelSelectChannel> fromJson(QByteArrayView payload);
    QByteArray toJson() const;
};

struct WendrelSelectAck {
    bool ok = false;
    std::optional<QString> channelId;

    static std::optional<WendrelSelectAck> fromJson(QByteArrayView payload);
    QByteArray toJson() const;
};

struct WendrelErrorMessage {
    QString code;
    QString message;

    static std::optional<WendrelErrorMessage> fromJson(QByteArrayView payload);
    QByteArray toJson() const;

    // The protocol's error pairs.
    static WendrelErrorMessage badLength();
    static WendrelErrorMessage unknownType(std::uint8_t typeByte);
    static WendrelErrorMessage badHello();
    static WendrelErrorMessage versionMismatch();
    static WendrelErrorMessage badSelect();
    static WendrelErrorMessage badOpus();
};

// The fixed 12-byte header in front of the Opus data of an `opus` frame, big-endian, as
// received: the zero replacements are applied where the packet is decoded.
struct WendrelOpusHeader {
    static constexpr qsizetype kSize = 12;

    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t frameSamples = 0;
    std::uint32_t sequence = 0;

    // The header and the Opus data behind it (possibly empty); nullopt when the payload is
    // shorter than the header.
    struct Read;
    static std::optional<Read> read(QByteArrayView payload);
    QByteArray toBytes(QByteArrayView opusData = {}) const;
};

struct WendrelOpusHeader::Read {
    WendrelOpusHeader header;
    QByteArrayView opusData;
};
