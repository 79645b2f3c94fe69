#pragma once

#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <optional>

class TranslationManager;

// The in-process notification "MessageTranslated": the translation of a finished record,
// posted on the default centre with no object, only when a translation came back.
// User info: "text" (the text that was translated), "translated" (its translation) and,
// when the translation belongs to a record, "messageId" (the record's messageId as
// upper-case UUID text). Receivers match the message by id first and fall back to the
// text when the id is absent or names no message.
struct TranslationNotice {
    static constexpr const char* kName = "MessageTranslated";

    QString text;
    QString translated;
    std::optional<QUuid> messageId;

    QVariantMap userInfo() const;

    // Posts on the default centre; from any thread, observers run on the main thread.
    void post() const;

    // The notice carried by a notification's user info; nullopt when "text" or
    // "translated" is missing or not a string. A missing or unreadable "messageId"
    // reads as none.
    static std::optional<TranslationNotice> read(const QVariantMap& userInfo);

    // What a recogniser does for a finished record with a target language: asks `manager`
    // for the translation of `text` without waiting, then logs "📬 <callbackLabel>
    // callback text=… hasResult=…" and, with a translation, posts the notice for
    // `messageId`. Any thread.
    static void request(TranslationManager& manager, const QString& text, const QUuid& messageId,
                        const QString& source, const QString& target, const QString& callbackLabel);
};
