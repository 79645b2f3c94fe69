#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

// A finished segment of recognised speech as the recognition subsystem hands it over;
// the main window's transcript turns each one into a message. Its translation is not
// part of it: that arrives later through "MessageTranslated" (see TranslationNotice).
struct MessageData {
    QString text;                           // as recognised, not trimmed
    std::optional<QUuid> channelId;         // none when the text belongs to no channel
    QList<QUuid> detectedKeywords;          // in the keyword manager's order
    std::optional<QString> translatedText;  // always none when a record is made
    bool triggeredAutomation = false;       // a rule ran for the final text

    // The id of the message this record becomes, fresh for every record. The record's
    // translation names it, so a translation reaches its own message even when two
    // messages hold the same words. Identity, not content: equality ignores it.
    QUuid messageId = QUuid::createUuid();

    // Compares the five content fields; the keyword ids element by element, in order.
    friend bool operator==(const MessageData& a, const MessageData& b);
};
Q_DECLARE_METATYPE(MessageData)
