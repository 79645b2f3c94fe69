/*
 * Writes a group as a JSON object, reads one back, and makes the starting value for a new one.
 * Reading is strict about the id, name, member list and active flag, where one bad value rejects
 * the whole group. It is lenient about the rest, where a bad value falls back to absent or false.
 * Group values hold member ids only, and nothing here checks that a channel exists for them.
 */
#include "model/group.h"

#include <QJsonArray>

#include "model/json_fields.h"
#include "platform/uuid_text.h"

QJsonObject Group::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidString(id));
    o.insert(QStringLiteral("name"), name);
    if (icon)
        o.insert(QStringLiteral("icon"), *icon);
    // Order and repeats are kept. An empty group still writes an empty array, because fromJson()
    // refuses a record without one.
    QJsonArray ids;
    for (const QUuid& channelId : channelIds)
        ids.append(uuidString(channelId));
    o.insert(QStringLiteral("channelIds"), ids);
    o.insert(QStringLiteral("isActive"), isActive);
    o.insert(QStringLiteral("textInputEnabled"), textInputEnabled);
    o.insert(QStringLiteral("lanShareEnabled"), lanShareEnabled);
    o.insert(QStringLiteral("lanTextInputEnabled"), lanTextInputEnabled);
    // Trimming serves the test alone: " ab " is stored with its spaces, while "  " is left out and
    // so reads back as no password.
    if (accessPassword && !accessPassword->trimmed().isEmpty())
        o.insert(QStringLiteral("accessPassword"), *accessPassword);
    return o;
}

Group Group::blank() {
    Group group;
    group.id = QUuid::createUuid();
    group.isActive = true;
    return group;
}

std::optional<Group> Group::fromJson(const QJsonValue& value) {
    using namespace JSONFields;
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Group g;
    const auto id = uuid(o, QStringLiteral("id"));
    const auto name = string(o, QStringLiteral("name"));
    if (!id.ok() || !name.ok())
        return std::nullopt;
    g.id = id.value;
    g.name = name.value;
    if (const auto icon = string(o, QStringLiteral("icon")); icon.ok())
        g.icon = icon.value;

    const QJsonValue ids = o.value(QStringLiteral("channelIds"));
    if (!ids.isArray())
        return std::nullopt;
    // One element that is not a UUID string fails the group; dropping it instead would silently
    // shorten the member list at the next save.
    for (const QJsonValue& element : ids.toArray()) {
        if (!element.isString())
            return std::nullopt;
        const std::optional<QUuid> channelId = parseUuid(element.toString());
        if (!channelId)
            return std::nullopt;
        g.channelIds.append(*channelId);
    }

    const auto isActive = boolean(o, QStringLiteral("isActive"));
    if (!isActive.ok())
        return std::nullopt;
    g.isActive = isActive.value;
    // The status is not checked here: a missing or wrong field carries a value-initialized bool,
    // which is false.
    g.textInputEnabled = boolean(o, QStringLiteral("textInputEnabled")).value;
    g.lanShareEnabled = boolean(o, QStringLiteral("lanShareEnabled")).value;
    g.lanTextInputEnabled = boolean(o, QStringLiteral("lanTextInputEnabled")).value;
    if (const auto password = string(o, QStringLiteral("accessPassword")); password.ok())
        g.accessPassword = password.value;
    return g;
}
