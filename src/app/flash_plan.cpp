/*
 * Turns an automation rule and one of its steps into a bounded flash plan, then plays that plan as
 * alternating fades on a clock. FlashPlan::make() does all the range checks, so FlashPulse uses
 * its numbers without testing them again. A FlashPulse runs once: start() enters step(), which
 * re-arms itself for each phase until the count is used up or stop() is called.
 */
#include "app/flash_plan.h"

#include <algorithm>
#include <cmath>

#include "automation/automation_action_step.h"
#include "automation/automation_rule.h"

namespace {

// A value that is not finite counts as unset.
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

FlashPlan FlashPlan::make(const AutomationRule& rule, const AutomationActionStep& step) {
    FlashPlan plan;
    // A partly set colour is ignored as a whole. Within a full one, a non-finite component becomes
    // 1.0.
    if (rule.flashColorRed && rule.flashColorGreen && rule.flashColorBlue) {
        plan.red = std::clamp(finiteOr(*rule.flashColorRed, 1.0), 0.0, 1.0);
        plan.green = std::clamp(finiteOr(*rule.flashColorGreen, 1.0), 0.0, 1.0);
        plan.blue = std::clamp(finiteOr(*rule.flashColorBlue, 1.0), 0.0, 1.0);
    }

    const double stepOpacity = finiteOr(step.flashOpacity, 0);
    // Zero, negative and non-finite step values mean unset, so a step at 0 with a rule at 0.4
    // gives 0.4. With both unset, the 0 is clamped up to kMinOpacity.
    const double opacity = stepOpacity > 0 ? stepOpacity : finiteOr(rule.flashOpacity, 0);
    plan.opacity = std::clamp(opacity, kMinOpacity, kMaxOpacity);

    const double stepDuration = finiteOr(step.flashDuration, 0);
    const double duration = stepDuration > 0 ? stepDuration : finiteOr(rule.flashDuration, 0);
    plan.pulseSeconds = std::clamp(duration, kMinPulseSeconds, kMaxPulseSeconds);

    const qint64 count = step.flashCount >= 1 ? step.flashCount : rule.flashCount;
    // Clamped as a 64-bit number before the cast: 5,000,000,000 becomes 100 instead of being cut
    // to an arbitrary int.
    plan.pulseCount = static_cast<int>(std::clamp<qint64>(count, 1, kMaxPulseCount));

    if (rule.flashText) {
        const QString text = rule.flashText->trimmed();
        if (!text.isEmpty())
            plan.text = text;
    }
    plan.textSize =
        std::clamp(finiteOr(rule.flashTextFontSize, kMinTextSize), kMinTextSize, kMaxTextSize);
    return plan;
}

Clock::Duration FlashPlan::pulseDuration() const {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(pulseSeconds));
}

Clock::Duration FlashPlan::totalDuration() const {
    return pulseDuration() * (2 * pulseCount);
}

FlashPulse::FlashPulse(Clock& clock, FlashPlan plan, QObject* parent)
    : QObject(parent), m_clock(clock), m_plan(std::move(plan)) {}

FlashPulse::~FlashPulse() = default;

void FlashPulse::start() {
    // m_started stays set after the end, so a finished flash cannot be restarted.
    if (m_started)
        return;
    m_started = true;
    m_running = true;
    step();
}

void FlashPulse::stop() {
    // This guard keeps finished() to one emission, whether the flash runs out or is stopped early.
    if (!m_running)
        return;
    m_running = false;
    m_timer.reset();
    emit finished();
}

void FlashPulse::step() {
    if (!m_running)
        return;
    ++m_phase;
    // Two phases per pulse: with a count of 2, phases 1 to 4 fade in, out, in, out, and phase 5
    // ends the flash.
    if (m_phase > 2 * m_plan.pulseCount) {
        stop();
        return;
    }
    // Phases 1 and 2 both give pulse 1, phases 3 and 4 pulse 2.
    const int pulse = (m_phase + 1) / 2;
    // Armed before the signal: a receiver that stops the flash cancels it.
    m_timer = m_clock.singleShot(m_plan.pulseDuration(), this, [this] { step(); });
    if (m_phase % 2 == 1)
        emit fadeIn(pulse, m_plan.pulseSeconds);
    else
        emit fadeOut(pulse, m_plan.pulseSeconds);
}
