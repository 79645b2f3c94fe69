/*
 * Runs the steps as a small state machine on the event loop. resume() performs steps until one
 * needs a wait, arms a timer through wait() and returns; the timer then calls resume() again.
 * m_nextStep and m_delayDone record where to pick up, so they are updated before control leaves
 * the loop. Normal completion and cancel() both finish in end(), which reports through m_finished.
 */
#include "automation/automation_rule_run.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/main_thread.h"

AutomationRuleRun::AutomationRuleRun(Clock& clock, QObject* context, AutomationRule rule,
                                     QUuid token, PerformStep performStep, Finished finished)
    : m_clock(clock),
      m_context(context),
      m_rule(std::move(rule)),
      m_token(token),
      m_performStep(std::move(performStep)),
      m_finished(std::move(finished)) {}

Clock::Duration AutomationRuleRun::maximumWait() {
    // The system clock's timers count whole milliseconds in an int.
    return std::chrono::milliseconds(std::numeric_limits<int>::max());
}

Clock::Duration AutomationRuleRun::delayBefore(const AutomationActionStep& step) {
    const qint64 maxMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(maximumWait()).count();
    // A delayMs of -5 gives 0 and 250 gives 250 ms.
    return std::chrono::milliseconds(std::clamp<qint64>(step.delayMs, 0, maxMs));
}

Clock::Duration AutomationRuleRun::waitAfterFlash(const AutomationActionStep& step) {
    const double count = static_cast<double>(std::max<qint64>(1, step.flashCount));
    // NaN takes the floor; an infinite pulse is cut to the longest wait below.
    const double pulse = std::isnan(step.flashDuration) ? 0.01 : std::max(0.01, step.flashDuration);
    // A count of 2 with a pulse of 0.15 s gives 2 * 0.15 * 2 = 0.6 s.
    const double seconds = count * pulse * 2.0;
    const double maxSeconds = std::chrono::duration<double>(maximumWait()).count();
    // Compared as doubles before the cast, because converting a double that does not fit the
    // integer duration is undefined.
    if (!(seconds < maxSeconds))
        return maximumWait();
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

void AutomationRuleRun::start() {
    std::weak_ptr<AutomationRuleRun> weak = weak_from_this();
    MainThread::post(m_context, [weak] {
        if (const std::shared_ptr<AutomationRuleRun> run = weak.lock())
            run->resume();
    });
}

void AutomationRuleRun::cancel() {
    if (m_cancelled)
        return;
    m_cancelled = true;
    end();
}

void AutomationRuleRun::wait(Clock::Duration duration) {
    std::weak_ptr<AutomationRuleRun> weak = weak_from_this();
    m_timer = m_clock.singleShot(duration, m_context, [weak] {
        if (const std::shared_ptr<AutomationRuleRun> run = weak.lock())
            run->resume();
    });
}

void AutomationRuleRun::resume() {
    // Keeps the run alive while a step's observers may cancel it and drop the owner's hold.
    const std::shared_ptr<AutomationRuleRun> self = shared_from_this();
    while (!m_ended) {
        if (m_cancelled || m_nextStep >= m_rule.actionSequence.size()) {
            end();
            return;
        }
        const AutomationActionStep& step = m_rule.actionSequence[m_nextStep];
        if (!m_delayDone) {
            // Set before waiting, so the resume() made by the timer goes on to the step instead of
            // starting the same delay again.
            m_delayDone = true;
            const Clock::Duration delay = delayBefore(step);
            if (delay > Clock::Duration::zero()) {
                wait(delay);
                return;
            }
        }
        if (m_cancelled)
            continue;
        // Both fields move on before the callback, so the state already points at the following
        // step whatever the callback does.
        ++m_nextStep;
        m_delayDone = false;
        m_performStep(step, m_rule);
        // The callback may have cancelled the run, and no timer may be armed after end(). A flash
        // in last place still waits, which puts m_finished after its pulses.
        if (step.operation == AutomationActionType::flashScreen && !m_ended) {
            wait(waitAfterFlash(step));
            return;
        }
    }
}

void AutomationRuleRun::end() {
    if (m_ended)
        return;
    // Set before m_finished is called, so a cancel() made from inside it cannot report a second
    // time.
    m_ended = true;
    m_timer.reset();
    if (m_finished)
        m_finished(m_rule.id, m_token);
}
