#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/uuid_key.h"

// The channel selection of the multi-channel coordinator: every 0.14 s it decides what
// happens to the one live task. It suspends the task when the active channel has been
// silent for a second, resumes it on the loudest channel as soon as any channel speaks
// again and, when no utterance holds the task, moves it to a louder channel.
//
// A level is only seen at a tick, and no tick acts while the coordinator waits for a
// suspended task's final result or drains the backlog: speech that began and ended in such
// a stretch (seconds when the recogniser is slow to answer on a loaded machine) was queued
// but would wait for whoever speaks next. So a suspended session with no channel above its
// gate resumes on the channel whose queued speech has waited longest, and that speech is
// injected into the new live task as on any resume.
//
// planTick() is the whole decision, a pure function of one snapshot of the coordinator's
// state; the coordinator carries the plan out in order (suspend first, then resume or
// switch). The timer belongs to the coordinator's work queue.
//
// Thread rules: planTick() and the status lines from any thread; start() and stop() from
// the work queue, whose context the ticks run on.
class CoordinatorChannelSelection {
public:
    static constexpr Clock::Duration kFirstTickDelay = std::chrono::milliseconds(180);
    static constexpr Clock::Duration kTickInterval = std::chrono::milliseconds(140);
    static constexpr double kTickIntervalSec = 0.14;
    static constexpr double kSuspendSilenceSec = 1.0;
    static constexpr double kSwitchSilenceSec = 0.5;
    static constexpr double kMinSwitchIntervalSec = 0.45;
    static constexpr double kLouderFactor = 1.12;

    // The coordinator's state as one tick sees it, read under its state lock.
    struct TickInput {
        bool isDrainingBacklog = false;
        UuidHash<float> rmsByChannel;  // smoothed levels
        std::optional<QUuid> activeChannelId;
        UuidHash<double> silenceSecByChannel;
        bool isSessionSuspended = false;
        bool utteranceLocksChannelSwitch = false;
        double nowUptime = 0;                               // seconds of system uptime
        double lastSwitchUptime = 0;                        // of the last level-driven switch
        std::function<float(const QUuid&)> levelThreshold;  // a channel's gate
        // The channel whose closed speech segment has waited longest in the backlog, among
        // those a live task can start on; asked only when a suspended session finds no
        // channel above its gate.
        std::function<std::optional<QUuid>()> longestQueuedSpeech;
    };

    // What the tick does. `suspend` comes first; then at most one of `resume` and
    // `switchTo`. A switch sets the last switch time to the tick's uptime; a resume does not.
    struct TickPlan {
        bool suspend = false;
        std::optional<QUuid> resume;
        std::optional<QUuid> switchTo;

        bool operator==(const TickPlan&) const = default;
    };

    static TickPlan planTick(const TickInput& input);

    static QString suspendStatusLine();
    static QString resumeStatusLine(const QString& channelDisplayName);
    static QString switchStatusLine(const QString& channelDisplayName);

    // Runs `tick` on `queueContext`'s thread after 0.18 s, then every 0.14 s, until stop()
    // (a running timer is replaced). `clock` must outlive the timer.
    void start(Clock& clock, const QObject* queueContext, std::function<void()> tick);
    void stop();
    bool isRunning() const { return m_timer != nullptr; }

private:
    std::unique_ptr<Timer> m_timer;
};
