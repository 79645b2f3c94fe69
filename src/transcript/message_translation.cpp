#include "transcript/message_translation.h"

#include "model/message_list.h"
#include "recognition/translation_notice.h"

bool applyTranslation(MessageList& messages, const TranslationNotice& notice) {
    // A copy: it stays as it is while the call below replaces the message it names.
    const MessageSequence all = messages.messages();
    const auto store = [&](const Message& message) {
        // Copies: the call below writes the very message these come from.
        const QUuid id = message.id;
        const std::optional<QString> source = message.sourceLocale;
        const std::optional<QString> target = message.targetLocale;
        return messages.setTranslation(id, notice.translated, source, target);
    };
    if (notice.messageId)
        if (const std::optional<Message> message = messages.message(*notice.messageId))
            return store(*message);
    const Message* newest = nullptr;
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->text != notice.text)
            continue;
        if (!it->translatedText || it->translatedText->isEmpty())
            return store(*it);
        if (!newest)
            newest = &*it;
    }
    return newest ? store(*newest) : false;
}
