#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// The stand-in whisper-cli's own time per run, told apart from the road's. Each run of the
// stand-in records when its main() began and when its work was done (FAKE_WHISPER_TIMES);
// what comes before main() (process start, loading) is measured here on runs started as
// the Whisper engine starts them. Needs useStandInWhisper() first. Main thread.
class StandInToolTimes {
public:
    // Points the stand-in at a times file in `dir`, then measures its start-up over `runs`
    // runs on a WAV of `speechSeconds`.
    StandInToolTimes(const QString& dir, double speechSeconds, int runs);

    // From the start of the process to its main(): the median of the runs measured.
    double startupMs() const { return m_startupMs; }
    // The tool's own time for the run with process id `pid`: the start-up plus that run's
    // time from main() to its work done; nullopt when the run is not recorded.
    std::optional<double> runMs(qint64 pid) const;

    // When the run with process id `pid` entered its main() and when its work was done,
    // steady-clock nanoseconds; nullopt when the run is not recorded.
    std::optional<std::pair<qint64, qint64>> runTimesNs(qint64 pid) const;

    // The process id a stand-in's text begins with (FAKE_WHISPER_UNIQUE); 0 without one.
    static qint64 pidOfText(const QString& text);

    // The stand-in and the arguments the Whisper engine gives it for the measured WAV.
    const QString& toolPath() const { return m_toolPath; }
    const QStringList& toolArguments() const { return m_toolArguments; }

private:
    QHash<qint64, double> readRuns() const;  // pid -> ms from main() to work done

    QString m_timesPath;
    QString m_toolPath;
    QStringList m_toolArguments;
    double m_startupMs = -1;
};

// End of speech -> result latencies less the voice detector's hangover and the tool's own
// time for the run that produced each result: what the road adds. Goal: at most
// kRoadOverheadGoalMs (median).
class RoadOverhead {
public:
    static constexpr double kGoalMs = 2.0;

    // One result `latencyMs` after its end of speech, made by the stand-in's run `pid`.
    void add(double latencyMs, qint64 pid, const StandInToolTimes& times);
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
