#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "platform/clock.h"

struct AutomationActionStep;
struct AutomationRule;

// The look and rhythm of one screen flash, from a rule and its flashScreen step: the step's
// opacity, pulse length and count replace the rule's where the step sets them. Values that
// are out of range, not finite or absurdly large are brought into range here, so a rule
// from an old or foreign file cannot make an invisible or endless flash.
struct FlashPlan {
    static constexpr double kMinOpacity = 0.05;
    static constexpr double kMaxOpacity = 1.0;
    static constexpr double kMinPulseSeconds = 0.05;
    static constexpr double kMaxPulseSeconds = 10.0;
    static constexpr int kMaxPulseCount = 100;
    static constexpr double kMinTextSize = 10;
    static constexpr double kMaxTextSize = 400;

    // White unless the rule sets all three components (each 0…1).
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double opacity = kMinOpacity;            // the colour's alpha at the peak of a pulse
    double pulseSeconds = kMinPulseSeconds;  // each fade in and each fade out
    int pulseCount = 1;
    std::optional<QString> text;  // trimmed; none when blank
    double textSize = kMinTextSize;

    static FlashPlan make(const AutomationRule& rule, const AutomationActionStep& step);

    // Every pulse in and out: 2 × count × pulse length.
    Clock::Duration totalDuration() const;
    Clock::Duration pulseDuration() const;
};

// Drives the pulses of one flash on the clock: fadeIn at once, fadeOut one pulse length
// later, the next fadeIn after another, and finished() after the last fade out. The overlay
// animates its alpha over each announced length; it never decides when the flash ends.
//
// Thread rules: main thread (the owner's); the clock's timers fire on it.
class FlashPulse : public QObject {
    Q_OBJECT

public:
    FlashPulse(Clock& clock, FlashPlan plan, QObject* parent = nullptr);
    ~FlashPulse() override;

    const FlashPlan& plan() const { return m_plan; }
    // Starts the first pulse; later calls do nothing.
    void start();
    // Ends the flash early (its overlay went away): finished() follows at once.
    void stop();
    bool isRunning() const { return m_running; }

signals:
    // Fade to full strength over `seconds`; `pulse` counts from 1. The overlay re-fits its
    // window here, so a moved window is covered at the next pulse.
    void fadeIn(int pulse, double seconds);
    void fadeOut(int pulse, double seconds);
    void finished();

private:
    void step();

    Clock& m_clock;
    FlashPlan m_plan;
    std::unique_ptr<Timer> m_timer;
    int m_phase = 0;  // 0 before start; odd: fading in; even: fading out
    bool m_running = false;
    bool m_started = false;
};
