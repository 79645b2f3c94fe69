#include "transcript/finished_result_converter.h"

#include "model/keyword_manager.h"

FinishedResultConverter::FinishedResultConverter(KeywordManager& keywords,
                                                 const ChannelManager& channels)
    : m_keywords(keywords), m_channels(channels) {}

Message FinishedResultConverter::messageFor(const MessageData& data) {
    Message message;
    // The result's translation names this id, so it reaches this message even when
    // another one holds the same words.
    message.id = data.messageId;
    message.text = data.text;
    message.channelId = data.channelId;
    message.detectedKeywords = data.detectedKeywords;
    message.translatedText = data.translatedText;
    message.triggeredAutomation = data.triggeredAutomation;
    return message;
}

std::optional<Message> FinishedResultConverter::operator()(const MessageData& data) const {
    Message message = messageFor(data);
    m_keywords.recordKeywordMemory(message, m_channels);
    return message;
}
