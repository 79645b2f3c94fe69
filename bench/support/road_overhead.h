#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// The stand-in whisper-cli's own stamps per run: each run of the stand-in records when its
// main() began and when its work was done (FAKE_WHISPER_TIMES), so a road's figures can take
// the tool's own time from the very run behind each text. Needs useStandInWhisper() first.
// Main thread.
class StandInToolTimes {
public:
    // Points the stand-in at a times file in `dir` and writes a WAV of `speechSeconds` for
    // the runs a reference starts itself (toolPath(), toolArguments()).
    StandInToolTimes(const QString& dir, double speechSeconds);

    // When the run with process id `pid` entered its main() and when its work was done,
    // steady-clock nanoseconds; nullopt when the run is not recorded.
    std::optional<std::pair<qint64, qint64>> runTimesNs(qint64 pid) const;

    // The process id a stand-in's text begins with (FAKE_WHISPER_UNIQUE); 0 without one.
    static qint64 pidOfText(const QString& text);

    // The stand-in and the arguments the Whisper engine gives it for the measured WAV.
    const QString& toolPath() const { return m_toolPath; }
    const QStringList& toolArguments() const { return m_toolArguments; }

private:
    QString m_timesPath;
    QString m_toolPath;
    QStringList m_toolArguments;
};

// End of speech -> result latencies less the voice detector's hangover and the tool's own
// time for the run that produced each result (from the transcriber's stamp of the tool's
// start to the stand-in's stamp of its work done, both in the run measured): what the road
// adds. Goal: at most kGoalMs (median).
class RoadOverhead {
public:
    static constexpr double kGoalMs = 2.0;

    // One result `latencyMs` after its end of speech, whose tool run took `toolOwnMs` from
    // its start (loading included) to its work done.
    void add(double latencyMs, double toolOwnMs);
    int count() const { return int(m_overheads.size()); }
    double medianMs() const;
    double medianToolMs() const;
    // "<label>: end of speech -> <result> beyond the hangover (H ms) and the tool's own time
    // (median T ms over N results): median X ms, p95 Y ms (goal <= 2 ms: goal met|missed)".
    void print(const QString& label, const QString& result) const;

private:
    std::vector<double> m_overheads;
    std::vector<double> m_toolMs;
};
