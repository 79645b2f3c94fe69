/*
 * Flips a phase on a repeating timer, whose existence is the active state.
 */
#include "transcript/ring_pulse.h"

#include "platform/clock.h"

RingPulse::RingPulse(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

RingPulse::~RingPulse() = default;

void RingPulse::setActive(bool active) {
    if (active == isActive())
        return;
    if (!active) {
        // The timer is changed before the phase here and below, so phaseChanged listeners already
        // see the new isActive.
        m_timer.reset();
        setPhase(false);
        return;
    }
    m_timer = m_clock.repeating(kPhase, kPhase, this, [this] { setPhase(!m_phase); });
    setPhase(true);
}

void RingPulse::setPhase(bool phase) {
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}
