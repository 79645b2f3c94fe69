/*
 * Converts the group and channel pair that a chat window is opened for to and from JSON, picks the
 * pair a window starts with, and hashes it. Reading goes through one helper per key, which leaves
 * an absent id empty and reports a bad one through the caller's error object. The hash covers the
 * same two fields as the defaulted equality, so equal selections hash alike.
 */
#include "model/chat_window_selection.h"

#include <QHashFunctions>
#include <QJsonValue>

#include "platform/uuid_text.h"

namespace {

constexpr const char* kDomain = "ChatWindowSelection";
constexpr int kNotAUuid = 1;

// True with `field` untouched when the key is absent or null. `error` may be null and is written
// only on failure.
bool readId(const QJsonObject& object, const char* key, std::optional<QUuid>& field,
            MurmelotError* error) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    // A value of another JSON type takes the same path as malformed text: no id, hence the error
    // below.
    const std::optional<QUuid> id =
        value.isString() ? parseUuid(value.toString()) : std::optional<QUuid>();
    if (!id) {
        if (error)
            *error = MurmelotError(QString::fromLatin1(kDomain), kNotAUuid,
                                   QStringLiteral("\"%1\" is not a UUID").arg(QLatin1String(key)));
        return false;
    }
    field = *id;
    return true;
}

}  // namespace

QJsonObject ChatWindowSelection::toJson() const {
    QJsonObject object;
    if (groupId)
        object.insert(QStringLiteral("groupId"), uuidString(*groupId));
    if (channelId)
        object.insert(QStringLiteral("channelId"), uuidString(*channelId));
    return object;
}

std::optional<ChatWindowSelection> ChatWindowSelection::fromJson(const QJsonObject& object,
                                                                 MurmelotError* error) {
    ChatWindowSelection selection;
    // The `||` stops at the first failure, so with two bad ids the error names "groupId".
    if (!readId(object, "groupId", selection.groupId, error) ||
        !readId(object, "channelId", selection.channelId, error))
        return std::nullopt;
    return selection;
}

ChatWindowSelection ChatWindowSelection::initialSelection() const {
    // With group G and channel C both set, the result is {none, C}.
    if (channelId)
        return {std::nullopt, channelId};
    if (groupId)
        return {groupId, std::nullopt};
    return {};
}

size_t qHash(const ChatWindowSelection& selection, size_t seed) {
    // An absent field hashes apart from every UUID: a presence flag goes in first.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, selection.groupId.has_value());
    if (selection.groupId)
        seed = combine(seed, *selection.groupId);
    seed = combine(seed, selection.channelId.has_value());
    if (selection.channelId)
        seed = combine(seed, *selection.channelId);
    return seed;
}
