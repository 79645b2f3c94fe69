#include "network/lan_client_command.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "network/lan_json_reader.h"

QByteArray LANClientCommand::encode() const {
    QJsonObject object{{QStringLiteral("kind"), kind},
                       {QStringLiteral("groupId"), groupId},
                       {QStringLiteral("text"), text}};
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
    if (!document.isObject())
        return std::nullopt;
    LANJsonReader reader(document.object());
    LANClientCommand command;
    command.kind = reader.string("kind");
    command.groupId = reader.string("groupId");
    command.text = reader.string("text");
    command.messageId = reader.optionalString("messageId");
    if (const std::optional<double> seconds = reader.optionalNumber("timestamp"))
        command.timestamp = lanDateFromSeconds(*seconds);
    command.senderName = reader.optionalString("senderName");
    command.senderColor = reader.optionalRecord<LANSharedColor>("senderColor");
    return reader.ok() ? std::optional(command) : std::nullopt;
}
