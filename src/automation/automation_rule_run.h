#pragma once

#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>

#include "automation/automation_rule.h"
#include "platform/clock.h"

// One run of a rule's action sequence: the steps in order, each after its own delay, and
// after a flash step a wait until the flash has pulsed. The run keeps its own copy of the
// rule, so later edits of the stored rule do not reach it.
//
// Cancellation is cooperative: a step that has begun completes; a pending delay or flash
// wait ends at once and no further step is performed.
//
// Thread rules: main thread only. All waits are timers of the injected Clock on `context`,
// so they stop when the context is destroyed. The owner keeps the run alive (shared_ptr)
// until `finished` has been called and handled; timers hold it only weakly.
class AutomationRuleRun : public std::enable_shared_from_this<AutomationRuleRun> {
public:
    using PerformStep = std::function<void(const AutomationActionStep&, const AutomationRule&)>;
    // Called once when the run ends, normally or by cancellation, from inside the run.
    using Finished = std::function<void(const QUuid& ruleId, const QUuid& token)>;

    AutomationRuleRun(Clock& clock, QObject* context, AutomationRule rule, QUuid token,
                      PerformStep performStep, Finished finished);
    AutomationRuleRun(const AutomationRuleRun&) = delete;
    AutomationRuleRun& operator=(const AutomationRuleRun&) = delete;

    // Begins the sequence on a later turn of the context's event loop.
    void start();
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    bool hasEnded() const { return m_ended; }
    const QUuid& token() const { return m_token; }

    // The wait before a step: its delayMs, never negative, at most what a timer can hold.
    static Clock::Duration delayBefore(const AutomationActionStep& step);
    // The wait after a flash step: one fade in and one fade out per pulse, from the step's
    // own count (at least 1) and pulse length (at least 0.01 s), at most what a timer holds.
    static Clock::Duration waitAfterFlash(const AutomationActionStep& step);
    // The longest wait a timer of every clock can hold.
    static Clock::Duration maximumWait();

private:
    void resume();
    void wait(Clock::Duration duration);
    void end();

    Clock& m_clock;
    QObject* m_context;
    const AutomationRule m_rule;
    const QUuid m_token;
    PerformStep m_performStep;
    Finished m_finished;
    std::unique_ptr<Timer> m_timer;
    qsizetype m_nextStep = 0;
    bool m_delayDone = false;  // the next step's delay has passed
    bool m_cancelled = false;
    bool m_ended = false;
};
