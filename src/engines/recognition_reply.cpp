/*
 * Takes the recognised text out of a reply in three attempts: each line from the last to the
 * first, then the whole reply as one JSON object, then the reply as plain text, with
 * stripModelTags() applied to whichever is taken.
 */
#include "engines/recognition_reply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <optional>

#include "engines/transcript_text_filters.h"

namespace {

// The "text" member of `candidate` when it is a JSON object holding a string there.
std::optional<QString> jsonText(const QString& candidate) {
    // Log lines are turned away before the parser sees them. Both callers trim first, since a
    // leading space would fail this test.
    if (!candidate.startsWith(QLatin1Char('{')))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(candidate.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(QLatin1String("text"));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

}  // namespace

QString parseRecognitionReply(const QString& text) {
    const QString trimmed = text.trimmed();
    const QStringList lines = trimmed.split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (const auto found = jsonText(line->trimmed()))
            return stripModelTags(*found);
    }
    // Catches an object spread over several lines, none of which parses alone.
    if (const auto found = jsonText(trimmed))
        return stripModelTags(*found);
    return stripModelTags(trimmed);
}
