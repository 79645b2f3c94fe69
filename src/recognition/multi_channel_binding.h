#pragma once

#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>

#include "recognition/message_data.h"
#include "recognition/multi_channel_engine_kind.h"

class AutomationManager;
class ChannelManager;
class KeywordManager;
class LanguageManager;
class TranslationManager;

// What the speech recogniser gives the multi-channel recogniser: its managers, the engine
// for every channel and the five outward callbacks. Published whole and never changed
// afterwards, so any thread may read a bundle it holds while the owner publishes a new one.
// The managers are main-thread objects: only the channel store's lookups are used off
// the main thread.
struct MultiChannelBinding {
    QPointer<ChannelManager> channelManager;
    QPointer<AutomationManager> automationManager;
    QPointer<KeywordManager> keywordManager;
    QPointer<LanguageManager> languageManager;
    QPointer<TranslationManager> translationManager;
    MultiChannelEngineKind engine = MultiChannelEngineKind::whisper;

    // Called on the main thread for the offline engines' results and errors.
    std::function<void(const MessageData& record)> onMessageFinalized;
    std::function<void(const QString& message)> onError;
    // A message given to onError that no longer holds (its channel captures again).
    std::function<void(const QString& message)> onErrorCleared;
    std::function<void(const QString& line)> onWhisperStatus;
    std::function<void(const QUuid& channelId, const QString& text)> onPlatformLivePartial;
    std::function<void(const QUuid& channelId, const QString& text)> onWhisperLivePartial;
};
