#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "engines/offline_transcriber.h"

// Where the time of one text's road goes, step by step, from the stamps the transcriber
// takes on its road (OfflineTranscriber::SegmentTimings) and the times the stand-in tool
// records of its own run: from the block that ended the utterance to the text (and, when
// given, to a later record made of it). "Our own share" is all of it but the tool's own
// time (from its exec to its work done). Main thread.
class RoadSteps {
public:
    static constexpr double kGoalMs = 2.0;

    // One text's timings, the stand-in's run behind it (main entered, work done; steady
    // nanoseconds) and, for a road that goes on past onText, when the record arrived.
    void add(const OfflineTranscriber::SegmentTimings& timings, std::pair<qint64, qint64> toolRunNs,
             std::optional<std::chrono::steady_clock::time_point> recordArrived = std::nullopt);
    int count() const { return int(m_ours.size()); }
    double medianOursMs() const;

    // "<label>, median over N texts: <step> X ms; …; our own share (all but the tool's own)
    // median X ms, p95 Y ms (goal <= 2 ms: goal met|missed)"; `record` names the step past
    // onText when there is one.
    void print(const QString& label, const QString& record = QString()) const;
    // "<label>: our own share's median less the spawn reference's medians (...)": the share
    // without what a plain vfork + exec + waitpid of the same tool costs (`execDoneMs`,
    // `reapedMs`: the spawn reference's medians, from its own spawns), an estimate of the
    // road's own code and its thread hops; printed without a verdict.
    void printBeyondSpawn(const QString& label, double execDoneMs, double reapedMs) const;

private:
    std::vector<double> m_wake, m_cut, m_analysis, m_wav, m_handed, m_hop, m_spawn, m_tool, m_reap,
        m_result, m_back, m_main, m_record, m_ours;
};
