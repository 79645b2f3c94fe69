#pragma once

struct AutomationActionStep;
struct AutomationRule;

// Draws the flash of a flashScreen step over the transcript window. The automation engine
// only calls it; the window side implements it.
//
// Thread rules: called on the main thread, on a turn of the event loop after the step was
// performed. It returns at once; the flash pulses on its own and ends by itself, whatever
// becomes of the run that started it. The colour, opacity, pulse length and count, text
// and text size come from the rule, and from the step where the step sets them.
class ScreenFlasher {
public:
    virtual ~ScreenFlasher() = default;
    virtual void flashWindowForRule(const AutomationRule& rule,
                                    const AutomationActionStep& step) = 0;
};
