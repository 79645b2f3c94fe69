/*
 * Splits the way of each text into steps by subtracting neighbouring stamps, and keeps one list
 * per step. add() joins two sources, the transcriber's stamps and the tool run's own "work done"
 * time, which falls between the tool's start and its end. print() gives the median of each list,
 * and printBeyondSpawn() then sets our own share against the spawn reference.
 */
#include "road_steps.h"

#include <cstdio>

#include "bench_signals.h"

namespace {

// Goes through a floating-point duration, so fractions survive: 1500 microseconds become 1.5.
double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}

}  // namespace

void RoadSteps::add(const OfflineTranscriber::SegmentTimings& t,
                    std::pair<qint64, qint64> toolRunNs,
                    std::optional<std::chrono::steady_clock::time_point> recordArrived) {
    using TimePoint = std::chrono::steady_clock::time_point;
    // The tool's stamp is a bare count of nanoseconds from another process. Reading it as a
    // steady-clock time point lets it be subtracted from the transcriber's stamps, which holds
    // because both count from the same origin.
    const TimePoint toolDone{std::chrono::nanoseconds(toolRunNs.second)};
    // Each step starts at the stamp where the one before it ended, so for one text the steps from
    // here to m_main add up to delivered minus blockCaptured, with no gap or overlap.
    m_wake.push_back(ms(t.drainStarted - t.blockCaptured));
    m_cut.push_back(ms(t.cut - t.drainStarted));
    m_analysis.push_back(ms(t.analysed - t.cut));
    m_wav.push_back(ms(t.wavWritten - t.analysed));
    m_handed.push_back(ms(t.handedOn - t.wavWritten));
    m_hop.push_back(ms(t.toolQueueStarted - t.handedOn));
    m_spawn.push_back(ms(t.toolStarted - t.toolQueueStarted));
    // The tool's own: from its exec (loading included) to its work done.
    m_tool.push_back(ms(toolDone - t.toolStarted));
    m_reap.push_back(ms(t.toolEnded - toolDone));
    m_result.push_back(ms(t.recognized - t.toolEnded));
    m_back.push_back(ms(t.finished - t.recognized));
    m_main.push_back(ms(t.delivered - t.finished));
    const TimePoint end = recordArrived.value_or(t.delivered);
    // Filled only for texts that came with a record time, so this list can be shorter than the
    // others.
    if (recordArrived)
        m_record.push_back(ms(*recordArrived - t.delivered));
    // m_tool.back() is the value pushed above for this same text, so that push has to come first.
    // With the block captured at 0 ms, the tool started at 10, its work done at 60 and the text
    // delivered at 64, our share is 64 - 50 = 14 ms.
    m_ours.push_back(ms(end - t.blockCaptured) - m_tool.back());
}

double RoadSteps::medianOursMs() const {
    return median(m_ours);
}

void RoadSteps::print(const QString& label, const QString& record) const {
    if (m_ours.empty()) {
        std::printf("%s: no stamped text\n", qPrintable(label));
        std::fflush(stdout);
        return;
    }
    // The step past onText is printed only if at least one text had a record.
    const QString past = m_record.empty()
                             ? QString()
                             : QStringLiteral("; onText -> %1 %2 ms")
                                   .arg(record, QString::number(median(m_record), 'f', 2));
    std::printf(
        "%s, median over %zu texts: hangover-ending block -> queue woken %.2f ms; -> segment cut "
        "%.2f ms; analysis %.2f ms; WAV write %.2f ms; -> handed on %.2f ms; hop to the tool "
        "queue %.2f ms; -> tool's exec done %.2f ms; tool's own (loading and run) %.2f ms; its "
        "work done -> reaped %.2f ms; -> result %.2f ms; -> channel queue %.2f ms; -> onText on "
        "the main thread %.2f ms%s; our own share (all but the tool's own) median %.2f ms, p95 "
        "%.2f ms (goal <= %.0f ms: %s)\n",
        qPrintable(label), m_ours.size(), median(m_wake), median(m_cut), median(m_analysis),
        median(m_wav), median(m_handed), median(m_hop), median(m_spawn), median(m_tool),
        median(m_reap), median(m_result), median(m_back), median(m_main), qPrintable(past),
        median(m_ours), percentile(m_ours, 0.95), kGoalMs,
        median(m_ours) <= kGoalMs ? "goal met" : "goal missed");
    std::fflush(stdout);
}

void RoadSteps::printBeyondSpawn(const QString& label, double execDoneMs, double reapedMs) const {
    // A negative median is how SpawnReference::Steps says that it measured no run, so there is
    // nothing to subtract.
    if (m_ours.empty() || execDoneMs < 0 || reapedMs < 0)
        return;
    // Medians are subtracted here, not times of single texts: a share of 5 ms less 1.5 and 0.5
    // leaves 3. The result can fall below zero.
    const double left = median(m_ours) - execDoneMs - reapedMs;
    // The reference's medians come from other spawns than the texts' tool runs: the
    // difference is an estimate, so it carries no verdict.
    std::printf(
        "%s: our own share's median less the medians of the spawn reference's own spawns "
        "(exec done %.2f ms + work done -> reaped %.2f ms): %.2f ms (an estimate from separate "
        "measurements, no goal)\n",
        qPrintable(label), execDoneMs, reapedMs, left);
    std::fflush(stdout);
}
