/*
 * Works out what a road adds to a text's latency by taking out the time the tool itself used. The
 * constructor names the times file in the environment, runTimesNs() looks a run up in it by
 * process id, and pidOfText() gets that id from the text. The caller turns the stamps into the
 * tool's own time and hands it to RoadOverhead, which keeps one overhead per result and prints the
 * median and p95.
 */
#include "road_overhead.h"

#include <QDir>
#include <QFile>
#include <cstdio>

#include "bench_signals.h"
#include "engines/engine_tuning.h"
#include "engines/wav_writer.h"
#include "engines/whisper_cli_transcriber.h"

namespace {

// pid -> (main entered, work done), in nanoseconds.
QHash<qint64, std::pair<qint64, qint64>> readTimes(const QString& path) {
    QHash<qint64, std::pair<qint64, qint64>> runs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The empty piece after the last newline has one field and is skipped. A process id seen
        // twice keeps its later line, since insert() replaces.
        if (fields.size() == 3)
            runs.insert(fields[0].toLongLong(), {fields[1].toLongLong(), fields[2].toLongLong()});
    }
    return runs;
}

}  // namespace

StandInToolTimes::StandInToolTimes(const QString& dir, double speechSeconds)
    : m_timesPath(QDir(dir).filePath(QStringLiteral("tool-times.txt"))) {
    // A child takes its environment when it starts, so this object has to exist before the first
    // tool run that is to be looked up.
    qputenv("FAKE_WHISPER_TIMES", m_timesPath.toLocal8Bit());
    constexpr double kRate = 16000;
    std::vector<float> speech(std::size_t(speechSeconds * kRate));
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = speechLikeSample(std::int64_t(i), kRate);
    const QString wav = QDir(dir).filePath(QStringLiteral("tool-time.wav"));
    // A result that tests true ends construction here: the tool path and arguments stay empty,
    // while the times file is already set.
    if (writeMonoPCM16WAV(speech, qint64(kRate), wav))
        return;
    m_toolPath = qEnvironmentVariable("MURMELOT_WHISPER_CLI_PATH");
    m_toolArguments = WhisperCLITranscriber::arguments(
        qEnvironmentVariable("MURMELOT_WHISPER_MODEL_PATH"), wav,
        WhisperCLITranscriber::outputBase(wav), QStringLiteral("en-US"));
}

std::optional<std::pair<qint64, qint64>> StandInToolTimes::runTimesNs(qint64 pid) const {
    // The file is read anew on each call, so runs recorded since the last call are found.
    const auto times = readTimes(m_timesPath);
    const auto it = times.constFind(pid);
    if (it == times.cend())
        return std::nullopt;
    return *it;
}

qint64 StandInToolTimes::pidOfText(const QString& text) {
    return text.section(QLatin1Char(' '), 0, 0).toLongLong();
}

void RoadOverhead::add(double latencyMs, double toolOwnMs) {
    m_toolMs.push_back(toolOwnMs);
    // The hangover comes in seconds. Were it 0.3, a latency of 352 ms with 50 ms of the tool's own
    // would leave 2 ms.
    m_overheads.push_back(latencyMs - whisperVADHangoverSec() * 1000 - toolOwnMs);
}

double RoadOverhead::medianMs() const {
    return percentile(m_overheads, 0.5);
}

double RoadOverhead::medianToolMs() const {
    return percentile(m_toolMs, 0.5);
}

void RoadOverhead::print(const QString& label, const QString& result) const {
    // With no results the verdict is "goal missed", whatever the median of an empty list is.
    const bool measured = !m_overheads.empty();
    std::printf(
        "%s: end of speech -> %s beyond the hangover (%.0f ms) and the tool's own time, each "
        "from the stamps of its own run (tool start to its work done, loading included; median "
        "%.1f ms over %d results): median %.1f ms, p95 %.1f ms (goal <= %.0f ms: %s)\n",
        qPrintable(label), qPrintable(result), whisperVADHangoverSec() * 1000, medianToolMs(),
        count(), medianMs(), percentile(m_overheads, 0.95), kGoalMs,
        measured && medianMs() <= kGoalMs ? "goal met" : "goal missed");
    std::fflush(stdout);
}
