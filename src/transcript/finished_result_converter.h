#pragma once

#include <optional>

#include "model/message.h"
#include "recognition/message_data.h"

class ChannelManager;
class KeywordManager;

// Turns one finished recognition result into the message the transcript shows: the
// message takes the result's id, text (untrimmed), channel, keyword ids, translation and
// automation flag; the keyword manager records the detections (memory, newest first, and
// missed keywords) for the keyword ids it knows. The composition root runs it once per
// result, whichever windows are open.
//
// Thread rules: main thread only.
class FinishedResultConverter {
public:
    FinishedResultConverter(KeywordManager& keywords, const ChannelManager& channels);

    std::optional<Message> operator()(const MessageData& data) const;

    // The message of a finished result, recording nothing.
    static Message messageFor(const MessageData& data);

private:
    KeywordManager& m_keywords;
    const ChannelManager& m_channels;
};
