#include "road_overhead.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <vector>

#include "bench_signals.h"
#include "engines/engine_tuning.h"
#include "engines/wav_writer.h"
#include "engines/whisper_cli_transcriber.h"

double standInWhisperRunMs(const QString& dir, double speechSeconds, int runs) {
    constexpr double kRate = 16000;
    std::vector<float> speech(std::size_t(speechSeconds * kRate));
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = speechLikeSample(std::int64_t(i), kRate);
    const QString wav = QDir(dir).filePath(QStringLiteral("tool-time.wav"));
    if (writeMonoPCM16WAV(speech, qint64(kRate), wav))
        return -1;
    const QString tool = qEnvironmentVariable("MURMELOT_WHISPER_CLI_PATH");
    const QString model = qEnvironmentVariable("MURMELOT_WHISPER_MODEL_PATH");
    const QStringList arguments = WhisperCLITranscriber::arguments(
        model, wav, WhisperCLITranscriber::outputBase(wav), QStringLiteral("en-US"));
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer elapsed;
        elapsed.start();
        process.start(tool, arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return -1;
        times.push_back(double(elapsed.nsecsElapsed()) / 1e6);
    }
    return percentile(times, 0.5);
}

double roadOverheadMs(double medianLatencyMs, double toolRunMs) {
    return medianLatencyMs - whisperVADHangoverSec() * 1000 - toolRunMs;
}

void printRoadOverhead(const QString& label, const QString& result, double medianLatencyMs,
                       double toolRunMs) {
    const double overhead = roadOverheadMs(medianLatencyMs, toolRunMs);
    std::printf(
        "%s: end of speech -> %s beyond the hangover (%.0f ms) and the tool's own time "
        "(%.1f ms): median %.1f ms (goal <= %.0f ms: %s)\n",
        qPrintable(label), qPrintable(result), whisperVADHangoverSec() * 1000, toolRunMs, overhead,
        kRoadOverheadGoalMs,
        toolRunMs >= 0 && overhead <= kRoadOverheadGoalMs ? "goal met" : "goal missed");
    std::fflush(stdout);
}
