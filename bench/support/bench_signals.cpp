#include "bench_signals.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <numbers>

float speechLikeSample(std::int64_t n, double sampleRate) {
    constexpr double kTwoPi = 2 * std::numbers::pi;
    const double t = double(n) / sampleRate;
    // The envelope swings between 0.10 and 1.00 four times a second, so the signal never falls
    // fully silent within a burst. With the voice sum at most 1.75, the output stays within 0.21.
    const double envelope = 0.55 + 0.45 * std::sin(kTwoPi * 4.0 * t);
    const double voice = std::sin(kTwoPi * 180 * t) + 0.5 * std::sin(kTwoPi * 360 * t) +
                         0.25 * std::sin(kTwoPi * 540 * t);
    return float(0.12 * envelope * voice);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For 10, 20, 30, 40 and p = 0.5 the rank is 1.5, so the result lies halfway between 20 and
    // 30: 25. A whole rank makes low and high equal and returns that value itself.
    const double rank = p * double(values.size() - 1);
    const auto low = std::size_t(std::floor(rank));
    const auto high = std::size_t(std::ceil(rank));
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

void useStandInWhisper(const QString& tool, const QString& dir, int delayMs) {
    const QString model = QDir(dir).filePath(QStringLiteral("ggml-bench.bin"));
    // Opening for writing is enough to create the empty file; the temporary closes it at once.
    QFile(model).open(QIODevice::WriteOnly);
    qputenv("MURMELOT_WHISPER_CLI_PATH", tool.toLocal8Bit());
    qputenv("MURMELOT_WHISPER_MODEL_PATH", model.toLocal8Bit());
    qputenv("MURMELOT_WHISPER_STREAM", "0");
    qputenv("FAKE_WHISPER_DELAY_MS", QByteArray::number(delayMs));
    qputenv("FAKE_WHISPER_TEXT", "stand by for the next cue");
    qputenv("FAKE_WHISPER_UNIQUE", "1");
}
