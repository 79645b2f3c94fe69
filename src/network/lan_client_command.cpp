/*
 * Turns a command into compact JSON and back. Decoding pulls the fields one by one through a
 * single reader, which gathers the verdict on all of them, and bounds the free text on the way.
 */
#include "network/lan_client_command.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "network/lan_json_reader.h"
#include "platform/peer_text.h"

QByteArray LANClientCommand::encode() const {
    QJsonObject object{{QStringLiteral("kind"), kind},
                       {QStringLiteral("groupId"), groupId},
                       {QStringLiteral("text"), text}};
    // An unset optional leaves its key out instead of writing null; one that is set but empty is
    // still written.
    if (messageId)
        object.insert(QStringLiteral("messageId"), *messageId);
    if (timestamp)
        object.insert(QStringLiteral("timestamp"), lanSecondsFromDate(*timestamp));
    if (senderName)
        object.insert(QStringLiteral("senderName"), *senderName);
    if (senderColor)
        object.insert(QStringLiteral("senderColor"), senderColor->toJson());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<LANClientCommand> LANClientCommand::decode(QByteArrayView body) {
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray());
    // Malformed JSON gives a null document, which is no object, so it ends here just as a
    // top-level array does.
    if (!document.isObject())
        return std::nullopt;
    LANJsonReader reader(document.object());
    LANClientCommand command;
    command.kind = reader.string("kind");
    command.groupId = reader.string("groupId");
    // What a client posts becomes a message and a channel name here: bounded on entry.
    const QString source = QStringLiteral("局域网客户端");
    command.text = PeerText::message(reader.string("text"), source);
    command.messageId = reader.optionalString("messageId");
    if (const std::optional<double> seconds = reader.optionalNumber("timestamp"))
        command.timestamp = lanDateFromSeconds(*seconds);
    command.senderName = reader.optionalString("senderName");
    if (command.senderName)
        command.senderName = PeerText::name(*command.senderName, source);
    command.senderColor = reader.optionalRecord<LANSharedColor>("senderColor");
    // Asked only after the last field, so one bad field discards the whole command.
    return reader.ok() ? std::optional(command) : std::nullopt;
}
