#pragma once

#include <QJsonObject>
#include <QUuid>
#include <QtGlobal>
#include <optional>

#include "platform/murmelot_error.h"

// The value a chat window is opened for: the group and the channel it shows. A chat window
// is identified by its value; opening a second window for an equal value raises the first.
//
// Encoded as a JSON object with the keys "groupId" and "channelId" (UUIDs in their standard
// string form, braces omitted); an absent field leaves its key out.
struct ChatWindowSelection {
    std::optional<QUuid> groupId;
    std::optional<QUuid> channelId;

    QJsonObject toJson() const;
    // A missing key or a null gives an absent field; other keys are ignored; a present
    // value that is not a UUID text is an error.
    static std::optional<ChatWindowSelection> fromJson(const QJsonObject& object,
                                                       MurmelotError* error = nullptr);

    // The selection a window starts with: a channel wins over a group (the group is then
    // cleared), a group alone is kept, neither leaves both empty.
    ChatWindowSelection initialSelection() const;

    friend bool operator==(const ChatWindowSelection&, const ChatWindowSelection&) = default;
};

size_t qHash(const ChatWindowSelection& selection, size_t seed = 0);
