/*
 * Compares records by content; an absent translation differs from an empty one, as optionals
 * compare.
 */
#include "recognition/message_data.h"

bool operator==(const MessageData& a, const MessageData& b) {
    return a.text == b.text && a.channelId == b.channelId &&
           a.detectedKeywords == b.detectedKeywords && a.translatedText == b.translatedText &&
           a.triggeredAutomation == b.triggeredAutomation;
}
