#pragma once

#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "recognition/message_data.h"

class AutomationManager;
struct Channel;
class ChannelManager;
class KeywordManager;
class LanguageManager;
class TranslationManager;

// The steps every locally recognised segment takes once its text is final, in this order:
// the automation rules see the text, the keywords are found, the record is handed over
// (published), the automation's utterance state is reset, then the translation is asked
// for. Text from the LAN does not take this road.
//
// Each recognition path keeps its own console texts (the profile) and its own state
// around the call. A missing manager only removes its step.
//
// Thread rules: main thread only (the managers are main-thread objects). A road is a
// small value built for one call; it holds the managers weakly through the caller.
class FinishedSegmentRoad {
public:
    struct Collaborators {
        AutomationManager* automation = nullptr;
        KeywordManager* keywords = nullptr;
        ChannelManager* channels = nullptr;
        LanguageManager* languages = nullptr;
        TranslationManager* translation = nullptr;
    };

    // What a path prints and how it treats a channel it cannot find.
    struct Profile {
        QString finalizedLabel;           // before the text: "… text=<text> channel=…"
        QString translationRequestLabel;  // before the source locale
        QString translationCallbackLabel;
        // When set, a channel id that names no stored channel (deleted since its audio was
        // cut) gives no record; otherwise the record keeps the id without its settings.
        bool requireStoredChannel = false;

        static Profile singleChannel();
        static Profile multiChannel();
    };

    using HandOver = std::function<void(const MessageData& record)>;

    FinishedSegmentRoad(Collaborators collaborators, Profile profile);

    // Runs the steps for `text` on `channelId` (none: the text belongs to no channel) and
    // returns the record it handed to `handOver`; nullopt when the profile drops it.
    std::optional<MessageData> finish(const QString& text, const std::optional<QUuid>& channelId,
                                      const HandOver& handOver) const;

    // The translation target: the channel's own, else the global one; none: no request.
    static std::optional<QString> translationTarget(const std::optional<Channel>& channel,
                                                    const LanguageManager* languages);
    // The translation source: the channel's recognition locale, else the global one, else
    // the default recognition locale when there is no language manager.
    static QString translationSource(const std::optional<Channel>& channel,
                                     const LanguageManager* languages);

private:
    Collaborators m_collaborators;
    Profile m_profile;
};
