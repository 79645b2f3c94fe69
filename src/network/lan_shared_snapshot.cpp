/*
 * Turns shared groups, with their channels and messages, into compact JSON and back. On the way
 * out, encode() writes a whole snapshot at once; alternatively the shell functions and
 * lanMessageJSON() write its parts, which LANSnapshotPieces strings together behind one length
 * header. On the way in, each record type reads its fields through a LANJsonReader and is kept
 * only if the reader is still ok at the end. decode() returns the messages, while decodeGroups()
 * checks them and returns the groups without them. Times travel as seconds from one fixed date.
 */
#include "network/lan_shared_snapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>
#include <cmath>

#include "network/lan_frame_reader.h"
#include "network/lan_json_reader.h"
#include "platform/peer_text.h"

namespace {

// Midnight in UTC, so a number of seconds names the same moment on hosts in different time zones.
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
// Dates further than this from the reference (about 3,000 years) are held at the bound, so a
// peer's number never overflows the conversion.
constexpr double kMaxSeconds = 1e11;

// Names another host sends are shown in lists and become channel names and device ids here:
// bounded as a LAN sender's name is.
QString hostSentName(const QString& name) {
    return PeerText::name(name, QStringLiteral("局域网主机"));
}

bool isFinite(const LANSharedColor& color) {
    return std::isfinite(color.r) && std::isfinite(color.g) && std::isfinite(color.b);
}

// A missing colour passes, since toJson() then leaves its key out.
bool isFinite(const std::optional<LANSharedColor>& color) {
    return !color || isFinite(*color);
}

}  // namespace

// Milliseconds survive as a fraction: a date 1,500 ms after the reference gives 1.5, one 1,500 ms
// before it gives -1.5. An invalid date gives 0, as msecsTo() does for it.
double lanSecondsFromDate(const QDateTime& date) {
    return double(kReferenceDate.msecsTo(date)) / 1000.0;
}

QDateTime lanDateFromSeconds(double seconds) {
    // Must come before the clamp, which would let NaN through to llround(), whose result for it is
    // unspecified. An infinity also lands on the reference date, not at the bound.
    if (!std::isfinite(seconds))
        seconds = 0;
    seconds = std::clamp(seconds, -kMaxSeconds, kMaxSeconds);
    // At the bound this is 1e14 ms, well inside qint64. Rounding instead of cutting restores the
    // whole millisecond that lanSecondsFromDate() divided by 1000.
    return kReferenceDate.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QJsonObject LANSharedColor::toJson() const {
    return QJsonObject{
        {QStringLiteral("r"), r}, {QStringLiteral("g"), g}, {QStringLiteral("b"), b}};
}

// The fields are read one after another with no check between them; reader.ok() settles it for all
// at the end, so a partly read colour is never returned. The other fromJson() functions here work
// the same way.
std::optional<LANSharedColor> LANSharedColor::fromJson(const QJsonValue& value) {
    LANJsonReader reader(value);
    LANSharedColor color;
    color.r = reader.number("r");
    color.g = reader.number("g");
    color.b = reader.number("b");
    return reader.ok() ? std::optional(color) : std::nullopt;
}

QJsonObject LANSharedChannel::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    if (color)
        object.insert(QStringLiteral("color"), color->toJson());
    return object;
}

std::optional<LANSharedChannel> LANSharedChannel::fromJson(const QJsonValue& value) {
    LANJsonReader reader(value);
    LANSharedChannel channel;
    channel.id = reader.string("id");
    channel.name = hostSentName(reader.string("name"));
    channel.color = reader.optionalRecord<LANSharedColor>("color");
    return reader.ok() ? std::optional(channel) : std::nullopt;
}

// Optional fields without a value are left out, while one holding an empty string is still
// written, so the two stay distinct in the JSON.
QJsonObject LANSharedMessage::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("timestamp"), lanSecondsFromDate(timestamp)},
                       {QStringLiteral("isKeyboardInput"), isKeyboardInput},
                       {QStringLiteral("isGestureInput"), isGestureInput}};
    if (translatedText)
        object.insert(QStringLiteral("translatedText"), *translatedText);
    if (channelId)
        object.insert(QStringLiteral("channelId"), *channelId);
    if (channelName)
        object.insert(QStringLiteral("channelName"), *channelName);
    if (channelColor)
        object.insert(QStringLiteral("channelColor"), channelColor->toJson());
    return object;
}

std::optional<LANSharedMessage> LANSharedMessage::fromJson(const QJsonValue& value) {
    LANJsonReader reader(value);
    LANSharedMessage message;
    message.id = reader.string("id");
    message.text = reader.string("text");
    message.timestamp = lanDateFromSeconds(reader.number("timestamp"));
    message.translatedText = reader.optionalString("translatedText");
    message.channelId = reader.optionalString("channelId");
    message.channelName = reader.optionalString("channelName");
    // Only a name that was sent goes through hostSentName(), so a message without a channel name
    // stays without one.
    if (message.channelName)
        message.channelName = hostSentName(*message.channelName);
    message.channelColor = reader.optionalRecord<LANSharedColor>("channelColor");
    message.isKeyboardInput = reader.optionalBoolean("isKeyboardInput").value_or(false);
    message.isGestureInput = reader.optionalBoolean("isGestureInput").value_or(false);
    return reader.ok() ? std::optional(message) : std::nullopt;
}

QJsonObject LANSharedGroup::toJson() const {
    QJsonArray channelArray;
    for (const LANSharedChannel& channel : channels)
        channelArray.append(channel.toJson());
    QJsonArray messageArray;
    for (const LANSharedMessage& message : messages)
        messageArray.append(message.toJson());
    // Both arrays are written even when empty; lanGroupJSONShell() needs the empty messages list
    // to find its cut.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("lanTextInputEnabled"), lanTextInputEnabled},
                       {QStringLiteral("channels"), channelArray},
                       {QStringLiteral("messages"), messageArray}};
    if (accessPassword)
        object.insert(QStringLiteral("accessPassword"), *accessPassword);
    return object;
}

std::optional<LANSharedGroup> LANSharedGroup::fromJson(const QJsonValue& value) {
    LANJsonReader reader(value);
    LANSharedGroup group;
    group.id = reader.string("id");
    group.name = hostSentName(reader.string("name"));
    group.accessPassword = reader.optionalString("accessPassword");
    group.lanTextInputEnabled = reader.boolean("lanTextInputEnabled");
    group.channels = reader.records<LANSharedChannel>("channels");
    group.messages = reader.records<LANSharedMessage>("messages");
    return reader.ok() ? std::optional(group) : std::nullopt;
}

// Returns nothing when a channel's or message's colour is not finite, as JSON has no notation for
// NaN or infinity, or when the body is longer than kMaxBodyLength. A body of exactly that length
// passes.
std::optional<QByteArray> LANSharedSnapshot::encode() const {
    QJsonArray groupArray;
    for (const LANSharedGroup& group : groups) {
        for (const LANSharedChannel& channel : group.channels) {
            if (!isFinite(channel.color))
                return std::nullopt;
        }
        for (const LANSharedMessage& message : group.messages) {
            if (!isFinite(message.channelColor))
                return std::nullopt;
        }
        groupArray.append(group.toJson());
    }
    const QJsonObject object{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("hostName"), hostName},
        {QStringLiteral("sentAt"), lanSecondsFromDate(sentAt)},
        {QStringLiteral("removedGroupIds"), QJsonArray::fromStringList(removedGroupIds)},
        {QStringLiteral("groups"), groupArray}};
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (body.size() > kMaxBodyLength)
        return std::nullopt;
    return body;
}

std::optional<LANSharedSnapshot> LANSharedSnapshot::decode(QByteArrayView body) {
    // Checked before the parse, so an overlong body costs neither the copy nor the document.
    if (body.size() > kMaxBodyLength)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    LANJsonReader reader(document.object());
    LANSharedSnapshot snapshot;
    snapshot.kind = reader.string("kind");
    snapshot.hostName = hostSentName(reader.string("hostName"));
    snapshot.sentAt = lanDateFromSeconds(reader.number("sentAt"));
    snapshot.removedGroupIds = reader.strings("removedGroupIds");
    snapshot.groups = reader.records<LANSharedGroup>("groups");
    return reader.ok() ? std::optional(snapshot) : std::nullopt;
}

// Ends in one of three ways: with a snapshot whose groups carry no messages; with overBound set,
// when a count passes its bound; or with neither, when the body is too long, is not a JSON object
// or holds something unreadable. Counting comes first, so a body that is over a bound and also has
// an unreadable record is reported as over the bound.
LANSharedSnapshot::GroupsReading LANSharedSnapshot::decodeGroups(QByteArray body,
                                                                 const Bounds& bounds) {
    GroupsReading reading;
    if (body.size() > kMaxBodyLength)
        return reading;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Gives up this function's hold on the text once it is parsed. If the caller moved the body
    // in, its memory is freed here and does not lie beside the records built below.
    body = QByteArray();
    if (!document.isObject())
        return reading;
    const QJsonObject object = document.object();
    // Counted on the parsed arrays: a body over a bound costs no record.
    const QJsonArray groupArray = object.value(QLatin1String("groups")).toArray();
    // A missing "groups", or one that is not an array, counts as empty here and is refused further
    // down.
    if (groupArray.size() > bounds.groups) {
        reading.overBound =
            QStringLiteral("%1 groups (at most %2)").arg(groupArray.size()).arg(bounds.groups);
        return reading;
    }
    // The sum is held apart from the bound per group: with bounds of 100 per group and 150 in all,
    // two groups of 80 pass the loop, and their 160 is refused after it.
    qsizetype channels = 0;
    for (const QJsonValue& group : groupArray) {
        // An entry that is not an object counts as no channels; the reading loop below refuses it.
        const qsizetype count = group.toObject().value(QLatin1String("channels")).toArray().size();
        if (count > bounds.groupChannels) {
            reading.overBound = QStringLiteral("a group of %1 channels (at most %2)")
                                    .arg(count)
                                    .arg(bounds.groupChannels);
            return reading;
        }
        channels += count;
    }
    if (channels > bounds.channels) {
        reading.overBound =
            QStringLiteral("%1 channels (at most %2)").arg(channels).arg(bounds.channels);
        return reading;
    }
    LANJsonReader reader(object);
    LANSharedSnapshot snapshot;
    snapshot.kind = reader.string("kind");
    snapshot.hostName = hostSentName(reader.string("hostName"));
    snapshot.sentAt = lanDateFromSeconds(reader.number("sentAt"));
    snapshot.removedGroupIds = reader.strings("removedGroupIds");
    // Settles the snapshot's own fields before any group is read. The isArray() test catches what
    // the counting took for an empty list.
    if (!reader.ok() || !object.value(QLatin1String("groups")).isArray())
        return reading;
    snapshot.groups.reserve(groupArray.size());
    for (const QJsonValue& value : groupArray) {
        // The group's messages are read one by one and dropped; the group is read without
        // them.
        QJsonObject groupObject = value.toObject();
        const QJsonValue messages = groupObject.value(QLatin1String("messages"));
        if (!value.isObject() || !messages.isArray())
            return reading;
        // Each message is built only to see that it can be read, and is gone before the next, so
        // they are never all held as records. One unreadable message still refuses the whole body.
        for (const QJsonValue& message : messages.toArray()) {
            if (!LANSharedMessage::fromJson(message))
                return reading;
        }
        // The list is replaced and the key kept, because LANSharedGroup::fromJson() still reads
        // "messages" from the object.
        groupObject.insert(QLatin1String("messages"), QJsonArray());
        std::optional<LANSharedGroup> group = LANSharedGroup::fromJson(groupObject);
        if (!group)
            return reading;
        snapshot.groups.append(std::move(*group));
    }
    reading.snapshot = std::move(snapshot);
    return reading;
}

namespace {

// Cuts a written object at the empty list of `key`: what comes before the list's "]" and
// what follows from it. Within a JSON string every quote is escaped, so `"key":[]` is found
// only where the key itself was written.
LANJSONShell cutAtEmptyList(const QByteArray& written, QByteArrayView key) {
    // The marker has no spaces, so the object must have been written compact, with `key` holding
    // an empty list.
    const QByteArray marker = '"' + key.toByteArray() + "\":[]";
    const qsizetype at = written.indexOf(marker);
    Q_ASSERT(at >= 0);
    // Cuts between the brackets: {"id":"a","messages":[],"name":"b"} has the 13-byte marker at 10,
    // so the cut is at 22, giving {"id":"a","messages":[ and ],"name":"b"}.
    const qsizetype cut = at + marker.size() - 1;
    return {written.first(cut), written.sliced(cut)};
}

}  // namespace

// Writes one message as it would stand in a group's list, ready to go between the two halves of
// that group's shell.
std::optional<QByteArray> lanMessageJSON(const LANSharedMessage& message) {
    if (!isFinite(message.channelColor))
        return std::nullopt;
    return QJsonDocument(message.toJson()).toJson(QJsonDocument::Compact);
}

// Only channel colours are checked: the messages are cleared from the copy before it is written,
// and lanMessageJSON() checks each message's own colour.
std::optional<LANJSONShell> lanGroupJSONShell(const LANSharedGroup& group) {
    for (const LANSharedChannel& channel : group.channels) {
        if (!isFinite(channel.color))
            return std::nullopt;
    }
    LANSharedGroup head = group;
    head.messages.clear();
    return cutAtEmptyList(QJsonDocument(head.toJson()).toJson(QJsonDocument::Compact), "messages");
}

LANJSONShell lanSnapshotJSONShell(const LANSharedSnapshot& snapshot) {
    LANSharedSnapshot head = snapshot;
    head.groups.clear();
    // Nothing in an empty snapshot can be out of range: encode() only fails on its groups or
    // its length.
    return cutAtEmptyList(*head.encode(), "groups");
}

// m_size must grow with every piece, since frame() reserves by it and writes it as the length.
// Copying a QByteArray shares its bytes, so they are joined only in frame().
void LANSnapshotPieces::append(const QByteArray& piece) {
    m_pieces.append(piece);
    m_size += piece.size();
}

// Separators are the caller's task: append() puts nothing between two list elements.
void LANSnapshotPieces::appendComma() {
    static const QByteArray comma(",");
    append(comma);
}

QByteArray LANSnapshotPieces::frame() const {
    QByteArray frame = lanFrame(QByteArrayView());
    frame.reserve(frame.size() + m_size);
    for (const QByteArray& piece : m_pieces)
        frame += piece;
    // Overwrites the first four bytes of the empty body's frame with the real length, which does
    // not count the header: pieces of 22, 1 and 5 bytes give 28, written as 00 00 00 1C.
    qToBigEndian(quint32(m_size), frame.data());
    return frame;
}
