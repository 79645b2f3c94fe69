/*
 * Turns typed text into a keyboard message: " hi " is stored as "hi", while blanks alone give
 * nullopt.
 */
#include "model/message.h"

std::optional<Message> Message::typed(const QString& text, std::optional<QUuid> channelId) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    Message message;
    message.text = trimmed;
    message.channelId = channelId;
    message.isKeyboardInput = true;
    return message;
}
