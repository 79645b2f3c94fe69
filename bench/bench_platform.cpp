// Costs of the platform primitives every subsystem leans on: a queue round trip, a typed
// settings read and one run of an external tool (all on paths that run per recognised
// segment). The tool run is measured against the reference of the same run made with
// QProcess (start, wait for the end, read both outputs) on the same do-nothing tool.
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>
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
