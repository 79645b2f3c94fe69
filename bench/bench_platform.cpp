// Costs of the platform primitives every subsystem leans on: a queue round trip and a
// typed settings read (both are on paths that run per recognised segment).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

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
