#pragma once

#include <QObject>
#include <chrono>
#include <memory>

class Clock;
class Timer;

// The one pulse of a sidebar's flashing rings: while active, the phase flips every 0.45 s
// on the injected clock, the first time at once; every active ring follows the same phase,
// so the rows pulse together and a sidebar runs at most one timer. Inactive: no timer and
// the phase is false (the ring hidden behind the fixed one).
//
// Phase true: the ring is drawn grown by 1.22 and faded; false: the ring sits on the fixed
// ring.
//
// Thread rules: main thread.
class RingPulse : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPhase{450};
    static constexpr double kGrownScale = 1.22;

    explicit RingPulse(Clock& clock, QObject* parent = nullptr);
    ~RingPulse() override;

    bool isActive() const { return m_timer != nullptr; }
    bool phase() const { return m_phase; }
    // Starts (phase true at once) or stops (phase false at once); the same state again
    // changes nothing, so a running pulse keeps its rhythm.
    void setActive(bool active);

signals:
    void phaseChanged(bool phase);

private:
    void setPhase(bool phase);

    Clock& m_clock;
    std::unique_ptr<Timer> m_timer;
    bool m_phase = false;
};
