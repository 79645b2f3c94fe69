// A start of the settings store on a damaged file: 0, 1,000, 10,000 and 100,000 entries no
// parser takes (each 17 bytes, "k0000001": 1e400) beside one good entry. Times the store's
// construction (reading, setting aside) and the first window's notice of what was set aside,
// and counts the files the start leaves beside the settings file. The load averages are
// printed beside the figures.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "app/settings_file_notice.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "support/load_average.h"

namespace {

QByteArray damagedFile(int unreadable) {
    QByteArray file = R"({"format": "murmelot-settings", "version": 1, "values": {)"
                      R"("good": {"type": "integer", "value": "7"})";
    for (int i = 0; i < unreadable; ++i)
        file += ",\"k" + QByteArray::number(i).rightJustified(7, '0') + "\":1e400";
    return file + "}}";
}

void BM_StartOnDamagedFile(benchmark::State& state) {
    const int unreadable = int(state.range(0));
    const QByteArray bytes = damagedFile(unreadable);
    ConsoleDiscard drain;  // the start's lines are not what is timed
    double storeMs = 0, noticeMs = 0;
    qsizetype files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        SettingsStore store(path);
        storeMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const auto alert = SettingsFileNotice::alert(SettingsFileNotice::Findings::of(store), true);
        benchmark::DoNotOptimize(alert);
        noticeMs = double(timer.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size();
        state.ResumeTiming();
    }
    state.counters["store_ms"] = storeMs;
    state.counters["notice_ms"] = noticeMs;
    state.counters["files"] = double(files);
    state.counters["file_bytes"] = double(bytes.size());
    state.SetLabel(loadAverage().toStdString());
}
BENCHMARK(BM_StartOnDamagedFile)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
