/*
 * Takes one finished piece of text through the steps that follow recognition. finish() looks up
 * the channel, builds the message record with its automation and keyword results, hands it over,
 * resets the automation's utterance state and then requests a translation if a target is set.
 * Collaborators are optional: the step of a null one is skipped or falls back to a default. The
 * profile sets the log labels and whether the text must belong to a stored channel.
 */
#include "recognition/finished_segment_road.h"

#include "automation/automation_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/uuid_text.h"
#include "recognition/translation_manager.h"
#include "recognition/translation_notice.h"

namespace {

// The point size the keyword search is asked for; only the ids found are kept.
constexpr double kKeywordSearchFontSize = 14;

}  // namespace

// The closing false lets text through without a stored channel; locales then come from the global
// settings.
FinishedSegmentRoad::Profile FinishedSegmentRoad::Profile::singleChannel() {
    return {QStringLiteral("🗣️ Finalized text="),
            QStringLiteral("🧭 Translation request source="), QStringLiteral("Translation"),
            false};
}

// The closing true makes finish() drop text whose channel is missing or no longer stored.
FinishedSegmentRoad::Profile FinishedSegmentRoad::Profile::multiChannel() {
    return {QStringLiteral("🎙️ Multi finalized text="),
            QStringLiteral("🧭 Multi translation request source="),
            QStringLiteral("Multi translation"), true};
}

FinishedSegmentRoad::FinishedSegmentRoad(Collaborators collaborators, Profile profile)
    : m_collaborators(collaborators), m_profile(std::move(profile)) {}

// The channel's own locale wins over the global one. With neither there is nullopt, and finish()
// requests no translation.
std::optional<QString> FinishedSegmentRoad::translationTarget(const std::optional<Channel>& channel,
                                                              const LanguageManager* languages) {
    if (channel && channel->translationLocale)
        return channel->translationLocale;
    return languages ? languages->globalTranslationLocale() : std::nullopt;
}

// Unlike the target, the source has a last resort, the default recognition locale, so a request
// can name one even without a language manager.
QString FinishedSegmentRoad::translationSource(const std::optional<Channel>& channel,
                                               const LanguageManager* languages) {
    if (channel && channel->recognitionLocale)
        return *channel->recognitionLocale;
    return languages ? languages->globalRecognitionLocale()
                     : LanguageManager::kDefaultRecognitionLocale;
}

std::optional<MessageData> FinishedSegmentRoad::finish(const QString& text,
                                                       const std::optional<QUuid>& channelId,
                                                       const HandOver& handOver) const {
    const Collaborators& c = m_collaborators;
    std::optional<Channel> channel;
    if (channelId && c.channels)
        channel = c.channels->channel(*channelId);
    // Stands before the other steps, so a dropped text triggers no automation, isn't logged and
    // isn't handed over.
    if (m_profile.requireStoredChannel && !channel)
        return std::nullopt;

    MessageData record;
    record.text = text;
    record.channelId = channelId;
    // Checked before the hand-over because the record carries the outcome.
    record.triggeredAutomation =
        c.automation ? c.automation->checkRecognizedText(text, channelId, true) : false;
    if (c.keywords)
        record.detectedKeywords =
            c.keywords->highlightKeywords(text, std::nullopt, kKeywordSearchFontSize).found;

    const std::optional<QString> target = translationTarget(channel, c.languages);
    Console::line(m_profile.finalizedLabel + Console::outsideText(text) +
                  QStringLiteral(" channel=") +
                  (channelId ? uuidString(*channelId) : QStringLiteral("nil")) +
                  QStringLiteral(" targetTranslation=") +
                  (target ? Console::outsideText(*target) : QStringLiteral("nil")));

    // The receiver gets the record before the translation is requested, so it can already know the
    // messageId that the request refers to.
    if (handOver)
        handOver(record);
    // Must follow checkRecognizedText() above, which belongs to the utterance being closed. It
    // runs whether or not a translation follows.
    if (c.automation)
        c.automation->resetUtteranceState();

    // The source locale is worked out only here, since it serves the request alone. The request
    // carries the record's messageId, which links it to the message handed over above.
    if (target && c.translation) {
        const QString source = translationSource(channel, c.languages);
        Console::line(m_profile.translationRequestLabel + Console::outsideText(source) +
                      QStringLiteral(" target=") + Console::outsideText(*target));
        TranslationNotice::request(*c.translation, text, record.messageId, source, *target,
                                   m_profile.translationCallbackLabel);
    }
    return record;
}
