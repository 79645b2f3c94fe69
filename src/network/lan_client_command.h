#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

#include "network/lan_shared_snapshot.h"

// A command a LAN client sends to the host. Only "postText" has an effect; whether a command
// is accepted is the host's decision, not the reader's. Read by the same strict rules as a
// snapshot: "kind", "groupId" and "text" are required, the rest optional. Read text is cut
// to PeerText::kMaxMessageLength and the sender name to PeerText::kMaxNameLength.
struct LANClientCommand {
    static inline const QString kPostText = QStringLiteral("postText");

    QString kind;
    QString groupId;
    QString text;
    std::optional<QString> messageId;
    std::optional<QDateTime> timestamp;
    std::optional<QString> senderName;
    std::optional<LANSharedColor> senderColor;

    QByteArray encode() const;
    static std::optional<LANClientCommand> decode(QByteArrayView body);
    friend bool operator==(const LANClientCommand&, const LANClientCommand&) = default;
};
