/*
 * Converts link messages between structs and payload bytes: JSON for the control messages, a fixed
 * big-endian header followed by raw data for Opus. A fromJson() parses with objectOf(), reads its
 * fields through the typed helpers and gives a message only if they all pass; keys it does not
 * know are ignored. The matching toJson() writes the same keys through compact(). The named makers
 * of WendrelErrorMessage supply ready code and text pairs. No state is kept between calls, so they
 * need no order.
 */
#include "network/wendrel_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QtEndian>
#include <cmath>
#include <limits>

#include "platform/peer_text.h"

namespace {

std::optional<QJsonObject> objectOf(QByteArrayView payload) {
    QJsonParseError error;
    // fromRawData() wraps the payload without copying it, so the bytes must stay in place until
    // parsing is done. The document keeps its own data, so the returned object does not depend on
    // them.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &error);
    // Valid JSON whose top level is an array is refused too, as is an empty payload.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// QJsonObject keeps its keys sorted, so the output follows key order and not the order written in
// the callers: a hello comes out as clientName, protocolVersion, role.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A required whole number that fits an int.
std::optional<int> requiredInt(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles, and casting one outside the range of int is undefined, so
    // the checks come before the cast. 2.0 passes as 2, while 2.5 and 3000000000 are refused.
    if (!std::isfinite(number) || std::trunc(number) != number ||
        number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

std::optional<QString> requiredString(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return PeerText::valid(value.toString());  // what a peer sent may be shown or sent on
}

std::optional<double> requiredNumber(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // Takes any JSON number, whole or not, and applies no range.
    return value.toDouble();
}

// An optional string: absent for a missing key or null; the outer nullopt is a wrong type.
std::optional<std::optional<QString>> optionalString(const QJsonObject& object,
                                                     QLatin1StringView key) {
    // Callers test the outer layer and pass the inner one on. A missing key gives a filled outer
    // layer with nothing inside, while the number 5 gives an empty outer layer.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>{};
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>{PeerText::valid(value.toString())};
}

// Reading and writing share these keys, so a changed text changes the wire format in both
// directions and must match what the other end uses.
const QLatin1StringView kProtocolVersion("protocolVersion");
const QLatin1StringView kClientName("clientName");
const QLatin1StringView kRole("role");
const QLatin1StringView kHostName("hostName");
const QLatin1StringView kChannels("channels");
const QLatin1StringView kId("id");
const QLatin1StringView kName("name");
const QLatin1StringView kAbbreviation("abbreviation");
const QLatin1StringView kColorR("colorR");
const QLatin1StringView kColorG("colorG");
const QLatin1StringView kColorB("colorB");
const QLatin1StringView kChannelId("channelId");
const QLatin1StringView kOk("ok");
const QLatin1StringView kCode("code");
const QLatin1StringView kMessage("message");

}  // namespace

std::optional<WendrelHello> WendrelHello::fromJson(QByteArrayView payload) {
    const auto object = objectOf(payload);
    if (!object)
        return std::nullopt;
    // The version is read but not compared with kWendrelProtocolVersion, so a hello of another
    // version still parses. The caller can then tell a version mismatch from a malformed hello.
    // The role is likewise passed on without a check of its value.
    const auto version = requiredInt(*object, kProtocolVersion);
    const auto clientName = requiredString(*object, kClientName);
    const auto role = requiredString(*object, kRole);
    if (!version || !clientName || !role)
        return std::nullopt;
    return WendrelHello{*version, *clientName, *role};
}

QByteArray WendrelHello::toJson() const {
    return compact(
        QJsonObject{{kProtocolVersion, protocolVersion}, {kClientName, clientName}, {kRole, role}});
}

std::optional<WendrelHelloAck> WendrelHelloAck::fromJson(QByteArrayView payload) {
    const auto object = objectOf(payload);
    if (!object)
        return std::nullopt;
    const auto version = requiredInt(*object, kProtocolVersion);
    const auto hostName = requiredString(*object, kHostName);
    if (!version || !hostName)
        return std::nullopt;
    // As in the hello, the version is handed on as sent, for the caller to compare.
    return WendrelHelloAck{*version, *hostName};
}

QByteArray WendrelHelloAck::toJson() const {
    return compact(QJsonObject{{kProtocolVersion, protocolVersion}, {kHostName, hostName}});
}

std::optional<WendrelChannelList> WendrelChannelList::fromJson(QByteArrayView payload) {
    const auto object = objectOf(payload);
    if (!object)
        return std::nullopt;
    const QJsonValue channels = object->value(kChannels);
    // A missing key reads as undefined, which is not an array, so it is refused. An empty array is
    // fine and gives an empty list.
    if (!channels.isArray())
        return std::nullopt;
    WendrelChannelList list;
    for (const QJsonValue& element : channels.toArray()) {
        // One bad entry refuses the whole list, so a caller is never given part of one.
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject entry = element.toObject();
        const auto id = requiredString(entry, kId);
        const auto name = requiredString(entry, kName);
        const auto abbreviation = optionalString(entry, kAbbreviation);
        const auto red = requiredNumber(entry, kColorR);
        const auto green = requiredNumber(entry, kColorG);
        const auto blue = requiredNumber(entry, kColorB);
        // For the abbreviation this tests the outer layer: a missing key or null passes, and a
        // value of another type refuses the list.
        if (!id || !name || !abbreviation || !red || !green || !blue)
            return std::nullopt;
        // The values go in by position. The three colours are all doubles, so swapping two of them
        // would still compile.
        list.channels.append(WendrelChannelDTO{*id, *name, *abbreviation, *red, *green, *blue});
    }
    return list;
}

QByteArray WendrelChannelList::toJson() const {
    QJsonArray array;
    for (const WendrelChannelDTO& channel : channels) {
        QJsonObject entry{{kId, channel.id},
                          {kName, channel.name},
                          {kColorR, channel.colorR},
                          {kColorG, channel.colorG},
                          {kColorB, channel.colorB}};
        // An absent abbreviation leaves the key out instead of writing null; optionalString()
        // reads both the same way.
        if (channel.abbreviation)
            entry.insert(kAbbreviation, *channel.abbreviation);
        array.append(entry);
    }
    return compact(QJsonObject{{kChannels, array}});
}

std::optional<WendrelSelectChannel> WendrelSelectChannel::fromJson(QByteArrayView payload) {
    const auto object = objectOf(payload);
    if (!object)
        return std::nullopt;
    const auto channelId = optionalString(*object, kChannelId);
    // Only a channelId of the wrong type is refused. The payload {} parses as a message without a
    // channel, and that is also what toJson() writes for one.
    if (!channelId)
        return std::nullopt;
    return WendrelSelectChannel{*channelId};
}

QByteArray WendrelSelectChannel::toJson() const {
    QJsonObject object;
    if (channelId)
        object.insert(kChannelId, *channelId);
    return compact(object);
}

std::optional<WendrelSelectAck> WendrelSelectAck::fromJson(QByteArrayView payload) {
    const auto object = objectOf(payload);
    if (!object)
        return std::nullopt;
    const QJsonValue ok = object->value(kOk);
    const auto channelId = optionalString(*object, kChannelId);
    // The flag must be a JSON boolean: 1 or the string "true" is refused, and so is a missing key.
    // The channel may be absent, but not of another type.
    if (!ok.isBool() || !channelId)
        return std::nullopt;
    return WendrelSelectAck{ok.toBool(), *channelId};
}

QByteArray WendrelSelectAck::toJson() const {
    QJsonObject object{{kOk, ok}};
    // Left out when absent, so an ack without a channel is just the ok flag.
    if (channelId)
        object.insert(kChannelId, *channelId);
    return compact(object);
}

std::optional<WendrelErrorMessage> WendrelErrorMessage::fromJson(QByteArrayView payload) {
    const auto object = objectOf(payload);
    if (!object)
        return std::nullopt;
    const auto code = requiredString(*object, kCode);
    const auto message = requiredString(*object, kMessage);
    // Both texts are required, but the code is not matched against the ones made below, so codes
    // unknown here still parse.
    if (!code || !message)
        return std::nullopt;
    return WendrelErrorMessage{*code, *message};
}

QByteArray WendrelErrorMessage::toJson() const {
    return compact(QJsonObject{{kCode, code}, {kMessage, message}});
}

// This and the makers below fill the struct by position, code first and message second. Both are
// strings, so a swap would still compile.
WendrelErrorMessage WendrelErrorMessage::badLength() {
    return {QStringLiteral("bad_length"), QStringLiteral("Invalid frame length")};
}

WendrelErrorMessage WendrelErrorMessage::unknownType(std::uint8_t typeByte) {
    // The byte is promoted to int and so printed in decimal, not as a character: 7 gives "Unknown
    // frame type 7".
    return {QStringLiteral("unknown_type"),
            QStringLiteral("Unknown frame type ") + QString::number(typeByte)};
}

WendrelErrorMessage WendrelErrorMessage::badHello() {
    return {QStringLiteral("bad_hello"), QStringLiteral("Malformed hello")};
}

WendrelErrorMessage WendrelErrorMessage::versionMismatch() {
    // The number comes from the constant, so the text follows when the protocol version changes.
    return {QStringLiteral("version_mismatch"), QStringLiteral("Server expects protocolVersion ") +
                                                    QString::number(kWendrelProtocolVersion)};
}

WendrelErrorMessage WendrelErrorMessage::badSelect() {
    return {QStringLiteral("bad_select"), QStringLiteral("Malformed selectChannel")};
}

WendrelErrorMessage WendrelErrorMessage::badOpus() {
    return {QStringLiteral("bad_opus"), QStringLiteral("Opus frame too short")};
}

std::optional<WendrelOpusHeader::Read> WendrelOpusHeader::read(QByteArrayView payload) {
    // A payload of exactly kSize bytes passes and leaves opusData empty. The fields read below
    // take up bytes 0 to 11, so this test must come before them.
    if (payload.size() < kSize)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(payload.data());
    Read result;
    // Most significant byte first: 00 00 BB 80 gives 48000. Field values are not judged here, so a
    // zero comes through as zero.
    result.header.sampleRate = qFromBigEndian<quint32>(bytes);
    result.header.channels = qFromBigEndian<quint16>(bytes + 4);
    result.header.frameSamples = qFromBigEndian<quint16>(bytes + 6);
    result.header.sequence = qFromBigEndian<quint32>(bytes + 8);
    result.opusData = payload.sliced(kSize);
    return result;
}

QByteArray WendrelOpusHeader::toBytes(QByteArrayView opusData) const {
    // The array starts with undefined contents, so the four writes must cover all of kSize: 4 + 2
    // + 2 + 4 bytes. A changed field needs the same offsets here and in read(), and kSize to
    // match.
    QByteArray bytes(kSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    qToBigEndian<quint32>(sampleRate, out);
    qToBigEndian<quint16>(channels, out + 4);
    qToBigEndian<quint16>(frameSamples, out + 6);
    qToBigEndian<quint32>(sequence, out + 8);
    bytes.append(opusData.data(), opusData.size());
    return bytes;
}
