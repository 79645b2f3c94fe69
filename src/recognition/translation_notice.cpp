/*
 * Carries a finished translation from the manager to notification observers. request() hands the
 * manager a callback, which builds a notice from the result and posts it; userInfo() packs the
 * fields into a map and read() unpacks them on the receiving side. Those two have to agree on the
 * keys and on every value being a string, the id included.
 */
#include "recognition/translation_notice.h"

#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/uuid_text.h"
#include "recognition/translation_manager.h"

namespace {
const QString kText = QStringLiteral("text");
const QString kTranslated = QStringLiteral("translated");
const QString kMessageId = QStringLiteral("messageId");
}  // namespace

QVariantMap TranslationNotice::userInfo() const {
    QVariantMap info{{kText, text}, {kTranslated, translated}};
    // Without an id the key is left out altogether, and read() then leaves messageId empty.
    if (messageId)
        info.insert(kMessageId, uuidString(*messageId));
    return info;
}

void TranslationNotice::post() const {
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kName), {}, userInfo());
}

std::optional<TranslationNotice> TranslationNotice::read(const QVariantMap& userInfo) {
    const QVariant text = userInfo.value(kText);
    const QVariant translated = userInfo.value(kTranslated);
    // Checks the exact type without converting: a missing key yields an invalid QVariant and a
    // number stays a number, so both are refused. An empty string passes.
    if (text.typeId() != QMetaType::QString || translated.typeId() != QMetaType::QString)
        return std::nullopt;
    TranslationNotice notice{text.toString(), translated.toString(), std::nullopt};
    const QVariant id = userInfo.value(kMessageId);
    if (id.typeId() == QMetaType::QString)
        notice.messageId = parseUuid(id.toString());
    return notice;
}

// The callback captures its values by copy because it runs after this function has returned.
void TranslationNotice::request(TranslationManager& manager, const QString& text,
                                const QUuid& messageId, const QString& source,
                                const QString& target, const QString& callbackLabel) {
    // No owner: the message deserves its translation even if the recogniser is gone.
    manager.translate(
        text, source, target, nullptr,
        [text, messageId, callbackLabel](const std::optional<QString>& result) {
            Console::line(QStringLiteral("📬 %1 callback text=%2 hasResult=%3")
                              .arg(callbackLabel, Console::outsideText(text),
                                   result ? QStringLiteral("true") : QStringLiteral("false")));
            // Tests for presence, not content, so an empty translation is still posted. With equal
            // source and target the manager returns the text itself, and the notice then carries
            // it twice.
            if (result)
                TranslationNotice{text, *result, messageId}.post();
        });
}
