#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

#include "model/channel.h"

class ChannelManager;
class LanguageManager;

// Recognition of every channel by the platform speech recogniser (the multi-channel
// coordinator), as the multi-channel recogniser drives it with the `appleSystem` engine.
//
// Thread rules: the owner sets the callbacks before start(); start(), stop() and
// appendExternalPCM() are called from the owner's registry queue, alivePipeCount() from
// any thread. onFinalText is called on the path's own work queue; onLivePartial, onError,
// onErrorCleared and onStatus on the main thread; onChannelRMS on any thread. Once stop() has
// returned no callback is called any more.
class PlatformRecognitionPath {
public:
    virtual ~PlatformRecognitionPath() = default;

    std::function<void(const QString& text, const QUuid& channelId)> onFinalText;
    std::function<void(const QUuid& channelId, const QString& text)> onLivePartial;
    std::function<void(const QString& message)> onError;
    // Withdraws a message given to onError, word for word, once it no longer holds.
    std::function<void(const QString& message)> onErrorCleared;
    std::function<void(const QString& line)> onStatus;
    std::function<void(const QUuid& channelId, float level)> onChannelRMS;

    virtual void start(const QList<Channel>& channels) = 0;
    virtual void stop() = 0;
    // One block of decoded plug-in audio for a channel (mono samples, rate in hertz).
    virtual void appendExternalPCM(const QUuid& channelId, std::vector<float> samples,
                                   double sampleRate) = 0;
    // The number of channels capturing now.
    virtual int alivePipeCount() const = 0;
};

// Makes the platform path for the channel store and the language manager; installed by
// the composition root. Both managers outlive the path.
using PlatformRecognitionPathFactory = std::function<std::unique_ptr<PlatformRecognitionPath>(
    ChannelManager* channelManager, LanguageManager* languageManager)>;
