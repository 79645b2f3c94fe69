// Costs of the platform primitives every subsystem leans on: a queue round trip, a typed
// settings read and one run of an external tool (all on paths that run per recognised
// segment). Also one settings change (a switch turned) in a store of 30 MiB: the time the
// changing thread spends in it (goal ≤ 10 ms), against the time the write itself takes. The tool
// run is measured against the reference of the same run made with QProcess (start, wait for the
// end, read both outputs) on the same do-nothing tool.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/process_runner.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"

static void BM_SerialQueueRoundTrip(benchmark::State& state) {
    SerialQueue queue(QStringLiteral("com.murmelot.bench"));
    int counter = 0;
    for (auto _ : state)
        queue.sync([&counter] { ++counter; });
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SerialQueueRoundTrip);

static void BM_SettingsTypedRead(benchmark::State& state) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    store.setValue(QStringLiteral("Murmelot.multiChannelEngine"), QStringLiteral("whisper"));
    for (auto _ : state)
        benchmark::DoNotOptimize(store.stringValue(QStringLiteral("Murmelot.multiChannelEngine")));
}
BENCHMARK(BM_SettingsTypedRead);

static void BM_SettingChangeIn30MiBStore(benchmark::State& state) {
    constexpr int kSamples = 21;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        // 30 MiB on disk: a 22.5 MiB value, as base64.
        SettingsStore store(path);
        store.setValue(QStringLiteral("bench.payload"), QByteArray((30 << 20) / 4 * 3, 'x'));
    }
    SettingsStore store(path);
    std::vector<double> changeMs, writeMs;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            QElapsedTimer timer;
            timer.start();
            store.setValue(QStringLiteral("Murmelot.autoScroll"), i % 2 == 0);
            changeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
            // The write the change started, and the one behind it, finish off the clock above.
            timer.restart();
            store.flush();
            writeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(changeMs.begin(), changeMs.end());
    std::sort(writeMs.begin(), writeMs.end());
    std::printf(
        "one settings change in a %.1f MiB store, %d samples: changing thread median %.3f ms, "
        "slowest %.3f ms (goal ≤ 10 ms); the file write (off that thread) median %.0f ms\n",
        double(QFileInfo(path).size()) / (1 << 20), kSamples, changeMs[changeMs.size() / 2],
        changeMs.back(), writeMs[writeMs.size() / 2]);
    state.counters["change_median_ms"] = changeMs[changeMs.size() / 2];
    state.counters["change_slowest_ms"] = changeMs.back();
    state.counters["write_median_ms"] = writeMs[writeMs.size() / 2];
}
BENCHMARK(BM_SettingChangeIn30MiBStore)->Iterations(1)->Unit(benchmark::kMillisecond);

// Memory this process holds while it starts the tool, in MiB: the application holds
// hundreds (models, transcripts), and copying the page tables of all of it is what a fork
// costs and a spawn does not.
static std::vector<char> residentBallast(benchmark::State& state) {
    std::vector<char> ballast(std::size_t(state.range(0)) * 1024 * 1024);
    for (std::size_t i = 0; i < ballast.size(); i += 4096)
        ballast[i] = 1;
    return ballast;
}

static void BM_ToolRunRoundTrip(benchmark::State& state) {
    const std::vector<char> ballast = residentBallast(state);
    ProcessRunner::Options options;
    options.program = QStringLiteral("/bin/true");
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessRunner::run(options).exitCode);
}
BENCHMARK(BM_ToolRunRoundTrip)->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond);

static void BM_ToolRunRoundTripQProcessReference(benchmark::State& state) {
    const std::vector<char> ballast = residentBallast(state);
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("/bin/true"), {});
        process.waitForFinished(10000);
        benchmark::DoNotOptimize(process.readAllStandardOutput());
        benchmark::DoNotOptimize(process.readAllStandardError());
    }
}
BENCHMARK(BM_ToolRunRoundTripQProcessReference)->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond);
