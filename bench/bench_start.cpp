// Start-up of the built program against a bare Qt Widgets window, in the same run: from
// starting the process to the main window's first paint (the "main window painted" line),
// offscreen, in a fresh home (a new home, configuration and cache each start) and in a warm
// home (one home kept from start to start, started once before the rounds). Each round starts
// all four in an order that moves on by one each round, so a change of machine load falls
// on all of them alike. Prints the medians, the slowest and the ratio of the program to the
// bare window (goal ≤ 2.5× in both homes).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 11;
constexpr double kGoalRatio = 2.5;

// The folders a start may write to, all inside one temporary directory.
class Home {
public:
    Home() {
        for (const char* dir : {"home", "config", "data", "cache", "tmp", "runtime"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(
            m_dir.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           m_dir.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
        // A session of its own: a program the developer runs meanwhile is not the one timed.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           m_dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("murmelot.ui.windows.info=true"));
        return environment;
    }

private:
    QTemporaryDir m_dir;
};

// One start: milliseconds to "main window painted", or a negative value on failure. The
// program is ended (and waited for) before this returns, so a warm home is free for the next.
double timeOneStart(const QString& binary, const Home& home) {
    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    app.start(binary, {});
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
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished();
    }
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Subject {
    const char* name;
    QString binary;
    bool fresh;
    std::unique_ptr<Home> warmHome;  // fresh subjects get a new home per start
    std::vector<double> runs;
};

void BM_StartToFirstPaintedMainWindow(benchmark::State& state) {
    std::array<Subject, 4> subjects{
        Subject{"Murmelot, fresh home", QStringLiteral(MURMELOT_BINARY), true, nullptr, {}},
        Subject{"Murmelot, warm home", QStringLiteral(MURMELOT_BINARY), false, nullptr, {}},
        Subject{"bare window, fresh home", QStringLiteral(BARE_WINDOW_BINARY), true, nullptr, {}},
        Subject{"bare window, warm home", QStringLiteral(BARE_WINDOW_BINARY), false, nullptr, {}},
    };
    for (auto _ : state) {
        for (Subject& subject : subjects) {
            subject.runs.clear();
            if (subject.fresh)
                continue;
            subject.warmHome = std::make_unique<Home>();
            if (timeOneStart(subject.binary, *subject.warmHome) < 0) {
                state.SkipWithError("a program did not paint its main window within 30 s");
                return;
            }
        }
        for (int round = 0; round < kRounds; ++round) {
            for (size_t i = 0; i < subjects.size(); ++i) {
                Subject& subject = subjects[(i + size_t(round)) % subjects.size()];
                const Home freshHome;
                const double ms =
                    timeOneStart(subject.binary, subject.fresh ? freshHome : *subject.warmHome);
                if (ms < 0) {
                    state.SkipWithError("a program did not paint its main window within 30 s");
                    return;
                }
                subject.runs.push_back(ms);
            }
        }
    }
    std::printf("start to first painted main window, offscreen (median of %d rounds):\n", kRounds);
    for (const Subject& subject : subjects) {
        std::printf("  %-24s median %5.0f ms, slowest %5.0f ms\n", subject.name,
                    median(subject.runs),
                    *std::max_element(subject.runs.begin(), subject.runs.end()));
    }
    const double freshRatio = median(subjects[0].runs) / median(subjects[2].runs);
    const double warmRatio = median(subjects[1].runs) / median(subjects[3].runs);
    std::printf(
        "  against the bare window: fresh home %.1f×, warm home %.1f× (goal ≤ %.1f× both)\n",
        freshRatio, warmRatio, kGoalRatio);
    state.counters["fresh_ms"] = median(subjects[0].runs);
    state.counters["warm_ms"] = median(subjects[1].runs);
    state.counters["bare_fresh_ms"] = median(subjects[2].runs);
    state.counters["bare_warm_ms"] = median(subjects[3].runs);
    state.counters["fresh_ratio"] = freshRatio;
    state.counters["warm_ratio"] = warmRatio;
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
