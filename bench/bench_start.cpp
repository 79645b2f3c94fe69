// Start-up of the built program: from starting the process to the main window's first
// paint, offscreen, in a fresh home each run. Prints the median of 10 runs (goal: < 1 s)
// and the slowest.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 10;

// One start: milliseconds to "main window painted", or a negative value on failure.
double timeOneStart() {
    QTemporaryDir home;
    for (const char* dir : {"home", "config", "data", "cache", "tmp"}) {
        QDir(home.path()).mkpath(QString::fromLatin1(dir));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    // A session of its own: a program the developer runs meanwhile is not the one timed.
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("murmelot.ui.windows.info=true"));

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    app.start(QStringLiteral(MURMELOT_BINARY), {});
    QByteArray output;
    double elapsed = -1;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && app.state() != QProcess::NotRunning) {
        if (app.waitForReadyRead(100)) {
            output += app.readAll();
            if (output.contains("main window painted")) {
                elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                break;
            }
        }
    }
    app.terminate();
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished();
    }
    return elapsed;
}

void BM_StartToFirstPaintedMainWindow(benchmark::State& state) {
    std::vector<double> runs;
    for (auto _ : state) {
        runs.clear();
        for (int i = 0; i < kRuns; ++i) {
            const double ms = timeOneStart();
            if (ms < 0) {
                state.SkipWithError("the program did not paint its main window within 30 s");
                return;
            }
            runs.push_back(ms);
        }
    }
    std::sort(runs.begin(), runs.end());
    const double median = (runs[kRuns / 2 - 1] + runs[kRuns / 2]) / 2;
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = runs.back();
    std::printf(
        "start to first painted main window: median %.0f ms, slowest %.0f ms "
        "(%d runs, goal < 1000 ms)\n",
        median, runs.back(), kRuns);
}

}  // namespace

BENCHMARK(BM_StartToFirstPaintedMainWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
