/*
 * Decides from one snapshot whether the live task is suspended, resumed or moved, and runs the
 * timer that asks for the decision. planTick() goes through its rules in order and returns at the
 * first that settles the matter; an empty plan means nothing changes. It keeps no state, so the
 * caller must carry the suspension flag, silences and last switch time from tick to tick.
 */
#include "recognition/coordinator_channel_selection.h"

#include <algorithm>
#include <vector>

CoordinatorChannelSelection::TickPlan CoordinatorChannelSelection::planTick(
    const TickInput& input) {
    TickPlan plan;
    if (input.isDrainingBacklog)
        return plan;

    const std::optional<QUuid>& active = input.activeChannelId;
    // With no active channel, or none listed in the silences, the silence counts as unknown: that
    // alone neither suspends the task nor frees an active channel for a switch.
    const auto activeSilence =
        active ? input.silenceSecByChannel.constFind(*active) : input.silenceSecByChannel.cend();
    const bool hasActiveSilence = activeSilence != input.silenceSecByChannel.cend();
    plan.suspend =
        !input.isSessionSuspended && hasActiveSilence && *activeSilence >= kSuspendSilenceSec;

    // The suspension ends the live task and with it the utterance lock.
    const bool locked = plan.suspend ? false : input.utteranceLocksChannelSwitch;
    if (locked)
        return plan;

    // Without a threshold function the gate is 0, so a channel with level 0 is a candidate too.
    auto gate = [&input](const QUuid& channel) {
        return input.levelThreshold ? input.levelThreshold(channel) : 0.0f;
    };
    std::vector<std::pair<QUuid, float>> candidates;
    for (auto it = input.rmsByChannel.cbegin(); it != input.rmsByChannel.cend(); ++it) {
        if (it.value() >= gate(it.key()))
            candidates.emplace_back(it.key(), it.value());
    }
    if (candidates.empty()) {
        if ((input.isSessionSuspended || plan.suspend) && input.longestQueuedSpeech)
            plan.resume = input.longestQueuedSpeech();
        return plan;
    }
    const auto best =
        std::max_element(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });

    // One plan may hold both steps: an active channel silent for 1.0 s while another speaks gives
    // suspend and resume together. The minimum switch interval doesn't apply to a resume.
    if (input.isSessionSuspended || plan.suspend) {
        plan.resume = best->first;
        return plan;
    }

    if (active && best->first == *active)
        return plan;
    // A louder channel can't take over until the active one has been silent for 0.5 s.
    if (active && !(hasActiveSilence && *activeSilence >= kSwitchSilenceSec))
        return plan;
    if (input.nowUptime - input.lastSwitchUptime < kMinSwitchIntervalSec)
        return plan;
    // With no active channel the best candidate is taken at once, but the interval check above
    // still holds.
    bool switchNow = !active;
    if (active) {
        const auto activeLevel = input.rmsByChannel.constFind(*active);
        // An active channel with no level or below its gate gives way to any candidate. Otherwise
        // the factor prevents flipping between similar levels: against 0.10 a channel needs about
        // 0.112, so 0.11 stays and 0.12 switches.
        switchNow = activeLevel == input.rmsByChannel.cend() || *activeLevel < gate(*active) ||
                    double(best->second) >= kLouderFactor * double(*activeLevel);
    }
    if (switchNow)
        plan.switchTo = best->first;
    return plan;
}

QString CoordinatorChannelSelection::suspendStatusLine() {
    return QStringLiteral("系统识别：优先通道静音超 ") +
           QString::asprintf("%.1f", kSuspendSilenceSec) + QStringLiteral("s，已挂起实时识别");
}

QString CoordinatorChannelSelection::resumeStatusLine(const QString& channelDisplayName) {
    return QStringLiteral("系统识别：检测到发言，恢复实时通道 → ") + channelDisplayName;
}

QString CoordinatorChannelSelection::switchStatusLine(const QString& channelDisplayName) {
    return QStringLiteral("系统识别：优先通道 → ") + channelDisplayName;
}

void CoordinatorChannelSelection::start(Clock& clock, const QObject* queueContext,
                                        std::function<void()> tick) {
    // Ends the earlier timer first, so two never tick side by side.
    stop();
    m_timer = clock.repeating(kFirstTickDelay, kTickInterval, queueContext, std::move(tick));
}

void CoordinatorChannelSelection::stop() {
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
}
