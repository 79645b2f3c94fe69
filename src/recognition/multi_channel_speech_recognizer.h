#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/uuid_key.h"
#include "recognition/channel_recognizer.h"
#include "recognition/multi_channel_binding.h"
#include "recognition/platform_recognition_path.h"

class LanguageManager;
class SerialQueue;

// Recognises every channel of the channel store at once with the one engine of the
// binding: a channel recogniser per channel for the offline engines, the platform path for
// `appleSystem`. Takes the plug-in's decoded audio, keeps the sidebar's per-channel input
// levels, and turns each finished text into a MessageData after the automation check and
// keyword detection, then requests its translation.
//
// Thread rules: a main-thread QObject. The registry of channel recognisers and the platform
// path belong to the recogniser's own queue ("com.murmelot.channel.registry"):
// startAllChannels(), startChannel(), startPlatformCoordinator(), stopAllChannels() and
// appendExternalPCM() may be called from any thread and run there in call order.
// bind() and binding() are for any thread. Published state (sidebarInputLevels, the
// registry mirror) changes only on the main thread, where activeChannelCount() and
// handleFinalizedText() run. The finished-text path always runs on the main thread, for
// the platform path too.
class MultiChannelSpeechRecognizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        UuidHash<float> sidebarInputLevels READ sidebarInputLevels NOTIFY sidebarInputLevelsChanged)
    Q_PROPERTY(QList<QUuid> channelRecognizerIds READ channelRecognizerIds NOTIFY
                   channelRecognizersChanged)

public:
    static constexpr float kLevelSmoothing = 0.18f;

    explicit MultiChannelSpeechRecognizer(ChannelRecognizer::Environment environment = {},
                                          QObject* parent = nullptr);
    ~MultiChannelSpeechRecognizer() override;

    // Publishes a new bundle; work that starts later uses it.
    void bind(std::shared_ptr<const MultiChannelBinding> binding);
    std::shared_ptr<const MultiChannelBinding> binding() const;
    MultiChannelEngineKind recognitionEngine() const;

    // A channel whose audio comes over the LAN (a "lan-source:" or "lan-network:" device
    // that is not a plug-in channel): no engine captures it locally.
    static bool isLanChannel(const Channel& channel);

    // The platform path for `appleSystem`; without one that engine starts no channel.
    void setPlatformPathFactory(PlatformRecognitionPathFactory factory);

    // Follows the global recognition locale of `manager` (main thread), which channels
    // without a locale of their own are started with.
    void trackLanguageManager(LanguageManager* manager);
    // The copy of that locale ("zh-CN" before one is known); any thread.
    QString globalRecognitionLocale() const;

    void startAllChannels();
    void startPlatformCoordinator(const QList<Channel>& channels);
    void startChannel(const QUuid& channelId, MultiChannelEngineKind engine, bool external);
    void appendExternalPCM(const QUuid& channelId, std::vector<float> samples, double sampleRate);
    void stopAllChannels();

    void setSidebarLevel(const QUuid& channelId, float level);
    void publishSmoothedSidebarLevel(const QUuid& channelId, float level);

    // Main thread.
    int activeChannelCount() const;
    void handleFinalizedText(const QString& text, const QUuid& channelId);
    UuidHash<float> sidebarInputLevels() const { return m_sidebarInputLevels; }
    QList<QUuid> channelRecognizerIds() const { return uuidList(m_publishedRecognizers.keys()); }
    std::shared_ptr<ChannelRecognizer> channelRecognizer(const QUuid& channelId) const;

    // Waits until every registry operation requested so far has run. Not from the main
    // thread's point of view a published change: the mirror follows on the main loop.
    void waitForRegistry() const;

signals:
    void sidebarInputLevelsChanged();
    void channelRecognizersChanged();

private:
    using Registry = UuidHash<std::shared_ptr<ChannelRecognizer>>;

    // On the registry queue.
    void startAllOnRegistry();
    void startPlatformOnRegistry(const QList<Channel>& channels);
    void startChannelOnRegistry(const QUuid& channelId, MultiChannelEngineKind engine,
                                bool external);
    void appendOnRegistry(const QUuid& channelId, std::vector<float> samples, double sampleRate);
    void stopAllOnRegistry();
    void publishRegistry();
    QString recognitionLocaleFor(const Channel& channel, const MultiChannelBinding& binding) const;

    // Main thread.
    void applyLevel(const QUuid& channelId, float level, quint64 epoch, bool smoothed);

    const ChannelRecognizer::Environment m_environment;
    std::unique_ptr<SerialQueue> m_registryQueue;

    mutable std::mutex m_bindingMutex;  // guards the three fields below
    std::shared_ptr<const MultiChannelBinding> m_binding;
    PlatformRecognitionPathFactory m_platformPathFactory;
    QString m_globalRecognitionLocale;  // mirror of the tracked language manager

    // Bumped by every stop: level updates and registry mirrors made before it are dropped.
    std::atomic<quint64> m_epoch{0};

    // Owned by the registry queue.
    Registry m_recognizers;
    std::shared_ptr<PlatformRecognitionPath> m_platformPath;

    // Main thread.
    Registry m_publishedRecognizers;
    std::shared_ptr<PlatformRecognitionPath> m_publishedPlatformPath;
    UuidHash<float> m_sidebarInputLevels;
    UuidHash<float> m_sidebarSmoothedWhisper;
};
