#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>

#include "recognition/translation_job.h"

class TranslationManager;

// Serves the translation job queue: a non-visual object owned by each transcript window.
// It watches the queue's active job, keeps one translation session for the job's
// source→target pair, and runs a loop that translates the active job and reports the
// outcome with TranslationManager::completeTranslationJob(). A new session is made only
// when the pair changes; while the queue is idle the loop polls every kPollInterval.
// Several bridges may serve the one queue; the first completion of a job counts.
//
// Thread rules: main thread only. The manager must outlive the bridge. A translation
// still running when the bridge is destroyed completes its job when it ends.
class TranslationBridgeHost : public QObject {
    Q_OBJECT

public:
    // The source and target locale of the session the loop runs with.
    struct Configuration {
        QString sourceLocale;
        QString targetLocale;
    };

    static constexpr std::chrono::milliseconds kPollInterval{200};

    explicit TranslationBridgeHost(TranslationManager& manager, QObject* parent = nullptr);
    ~TranslationBridgeHost() override;

    // Starts serving; the window calls it when it first appears. Later calls do nothing.
    void mount();

    const std::optional<Configuration>& configuration() const { return m_configuration; }
    const std::optional<QString>& activePairKey() const { return m_activePairKey; }

    // "<sourceLocale>-><targetLocale>", exactly as the job names them.
    static QString pairKey(const TranslationJob& job);

private:
    struct Loop;

    void onActiveJobChanged();
    void applyActiveJob();
    void startLoop();
    void runTranslationLoop(const std::shared_ptr<Loop>& loop);

    TranslationManager& m_manager;
    bool m_mounted = false;
    std::optional<QUuid> m_seenJobId;
    std::optional<Configuration> m_configuration;
    std::optional<QString> m_activePairKey;
    std::shared_ptr<Loop> m_loop;  // the loop of the current configuration
};
