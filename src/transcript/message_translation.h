#pragma once

class MessageList;
struct TranslationNotice;

// Stores a translation that arrived for a message. The message the notice names by id
// takes it; without an id, or when that message is gone, the newest message with the
// notice's text that has no translation yet, else the newest with that text (replacing its
// translation). A text no message has is dropped. Returns whether a message changed; the
// list announces only such a change.
//
// Thread rules: main thread only.
bool applyTranslation(MessageList& messages, const TranslationNotice& notice);
