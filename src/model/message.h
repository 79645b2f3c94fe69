#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

#include "model/styled_text.h"

// One entry of the transcript, held in memory only (one application-wide list shared by
// every window). A plain value with identity by `id`. A default-made message has a fresh
// id and the current time; every optional field is absent and every flag false.
struct Message {
    QUuid id = QUuid::createUuid();
    QString text;
    QDateTime timestamp = QDateTime::currentDateTime();
    std::optional<QUuid> channelId;
    std::optional<QUuid> groupId;
    std::optional<QString> channelDisplayNameOverride;
    std::optional<StyledText> highlightedText;
    QList<QUuid> detectedKeywords;  // in keyword-list order
    std::optional<QString> translatedText;
    std::optional<QString> sourceLocale;
    std::optional<QString> targetLocale;
    bool isKeyboardInput = false;
    bool isGestureInput = false;
    bool triggeredAutomation = false;

    // A message the operator typed for `channelId`: the text trimmed of white space and
    // line breaks; nullopt when nothing is left.
    static std::optional<Message> typed(const QString& text, std::optional<QUuid> channelId);

    friend bool operator==(const Message&, const Message&) = default;
};
Q_DECLARE_METATYPE(Message)
