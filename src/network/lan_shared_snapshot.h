#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The records of the LAN group sharing protocol, as a host sends them to its clients. Each
// frame's body is one JSON object; dates are seconds (with fraction) since
// 2001-01-01T00:00:00Z. An optional field without a value is left out, never written as null.
//
// Reading is strict, except for the flags of a message: a missing required key, or any key
// of the wrong JSON type, makes the whole body unreadable. A null counts as an absent key.
// Identifiers are kept as the peer wrote them (other hosts write ids of other forms). Names
// read (the host's, groups', channels' and messages' channel names) are cut to
// PeerText::kMaxNameLength.

// Seconds since 2001-01-01T00:00:00Z, and back.
double lanSecondsFromDate(const QDateTime& date);
QDateTime lanDateFromSeconds(double seconds);

struct LANSharedColor {
    double r = 0;
    double g = 0;
    double b = 0;

    QJsonObject toJson() const;
    static std::optional<LANSharedColor> fromJson(const QJsonValue& value);
    friend bool operator==(const LANSharedColor&, const LANSharedColor&) = default;
};

struct LANSharedChannel {
    QString id;
    QString name;
    std::optional<LANSharedColor> color;

    QJsonObject toJson() const;
    static std::optional<LANSharedChannel> fromJson(const QJsonValue& value);
    friend bool operator==(const LANSharedChannel&, const LANSharedChannel&) = default;
};

struct LANSharedMessage {
    QString id;
    QString text;
    std::optional<QString> translatedText;
    QDateTime timestamp;
    std::optional<QString> channelId;
    std::optional<QString> channelName;
    std::optional<LANSharedColor> channelColor;
    bool isKeyboardInput = false;
    bool isGestureInput = false;

    QJsonObject toJson() const;
    static std::optional<LANSharedMessage> fromJson(const QJsonValue& value);
    friend bool operator==(const LANSharedMessage&, const LANSharedMessage&) = default;
};

struct LANSharedGroup {
    QString id;
    QString name;
    // A secret the host hands to every client in the clear; never logged.
    std::optional<QString> accessPassword;
    bool lanTextInputEnabled = false;
    QList<LANSharedChannel> channels;
    QList<LANSharedMessage> messages;

    QJsonObject toJson() const;
    static std::optional<LANSharedGroup> fromJson(const QJsonValue& value);
    friend bool operator==(const LANSharedGroup&, const LANSharedGroup&) = default;
};

struct LANSnapshotGroupsReading;

struct LANSharedSnapshot {
    static inline const QString kFull = QStringLiteral("full");
    static inline const QString kDelta = QStringLiteral("delta");
    // The largest snapshot body a host sends or a reader accepts.
    static constexpr qint64 kMaxBodyLength = qint64(64) * 1024 * 1024;

    QString kind;
    QString hostName;
    QDateTime sentAt;
    QStringList removedGroupIds;
    QList<LANSharedGroup> groups;

    // Compact JSON; nullopt when the body would exceed kMaxBodyLength or holds a number
    // that JSON cannot carry (such a body would be unreadable to every peer).
    std::optional<QByteArray> encode() const;
    static std::optional<LANSharedSnapshot> decode(QByteArrayView body);
    friend bool operator==(const LANSharedSnapshot&, const LANSharedSnapshot&) = default;

    // The counts a reader that keeps a host's groups accepts: what a host of this system can
    // share (its groups, the channels of one group), and for all groups together what its
    // lists can show.
    struct Bounds {
        qsizetype groups = 10000;
        qsizetype groupChannels = 10000;
        qsizetype channels = 100000;
    };
    using GroupsReading = LANSnapshotGroupsReading;
    // decode() for a reader that keeps the host's groups and channels only: the counts of
    // groups and channels are checked against `bounds` before any record is read, every
    // message is checked as decode() checks it but none is kept, and `body` is let go as
    // soon as it is parsed.
    static GroupsReading decodeGroups(QByteArray body, const Bounds& bounds);
};

struct LANSnapshotGroupsReading {
    std::optional<LANSharedSnapshot> snapshot;
    // Set when a count passed its bound (and no record was read): which, e.g.
    // "12001 groups (at most 10000)".
    QString overBound;
};

// A snapshot written in pieces that are each written once and then joined, so a change costs
// the pieces it changes, not the whole body. Joined in order, the pieces are byte for byte
// what encode() writes for the same snapshot:
//   snapshot head, then per group: (","), group head, its messages joined by ",", group tail;
//   then the snapshot tail.
// A head ends where its list begins ("groups":[ or "messages":[); a tail starts with the "]"
// that closes it.
struct LANJSONShell {
    QByteArray head;
    QByteArray tail;
};

// The compact JSON of one message as a snapshot carries it; nullopt when it holds a number
// JSON cannot carry.
std::optional<QByteArray> lanMessageJSON(const LANSharedMessage& message);
// A group written around its messages (its own `messages` are not written); nullopt as above.
std::optional<LANJSONShell> lanGroupJSONShell(const LANSharedGroup& group);
// A snapshot written around its groups (its own `groups` are not written).
LANJSONShell lanSnapshotJSONShell(const LANSharedSnapshot& snapshot);

// The pieces of one body, in order, and their length together. Pieces are shared, never
// copied, until frame() joins them.
class LANSnapshotPieces {
public:
    void append(const QByteArray& piece);
    // The separator between two groups or two messages of a group.
    void appendComma();
    qint64 size() const { return m_size; }
    // The length header followed by every piece.
    QByteArray frame() const;

private:
    QList<QByteArray> m_pieces;
    qint64 m_size = 0;
};
