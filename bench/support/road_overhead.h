#pragma once

#include <QString>

// The stand-in whisper-cli's own time for one run, as the Whisper engine starts it (its
// arguments, a WAV of `speechSeconds` of speech): the median wall time from the start of
// the process to its end over `runs` runs, in milliseconds. Needs useStandInWhisper()
// first; negative when the tool did not run.
double standInWhisperRunMs(const QString& dir, double speechSeconds, int runs);

// What the road adds to the end of speech -> result latency beyond the voice detector's
// hangover and the tool's own time; goal: at most kRoadOverheadGoalMs.
constexpr double kRoadOverheadGoalMs = 2.0;
double roadOverheadMs(double medianLatencyMs, double toolRunMs);

// One line: "<label>: end of speech -> <result> beyond hangover H ms and tool T ms:
// median X ms (goal <= 2 ms: goal met|goal missed)".
void printRoadOverhead(const QString& label, const QString& result, double medianLatencyMs,
                       double toolRunMs);
