// Start-up of the built program against a bare Qt Widgets window, in the same run: from
// starting the process to the main window's first paint (the "main window painted" line),
// offscreen, in a fresh home (a new home, configuration and cache each start) and in a warm
// home (one home kept from start to start, started once before the rounds). Each round starts
// all four in an order that moves on by one each round, so a change of machine load falls
// on all of them alike. Prints the medians, the slowest and the ratio of the program to the
// bare window (goal ≤ 2.5× in both homes).
//
// Also the start with an outsized settings file, against a start in a fresh home in the same
// run: one list of a million records (a group of a million channel ids, a million channels)
// and all three lists together. Such a file is refused at the door (a list from its count, a
// file over the size bound whole); the start may take at most 2 s longer. And the start with
// a large file under the size bound: 35,000, 130,000 and 225,000 channels, a group of 570,000
// and of 620,000 ids (each list over its count bound, refused from its count), same goal.
//
// Also the start with a valid file of 28 MB whose lists are within their bounds: 2,500
// channels named with 8,400 characters each, all shown in the sidebar; same goal.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "private_session.h"

namespace {

constexpr int kRounds = 11;
constexpr double kGoalRatio = 2.5;

// The folders a start may write to, all inside one temporary directory.
class Home {
public:
    Home() : m_environment(privateSessionEnvironment(m_dir.path())) {
        QDir(m_dir.path()).mkpath(QStringLiteral("config/Murmelot"));
        m_environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                             QStringLiteral("murmelot.ui.windows.info=true"));
    }

    // A session of its own: a program the developer runs meanwhile is not the one timed.
    QProcessEnvironment environment() const { return m_environment; }

    // Puts `bytes` in place as the settings file.
    bool writeSettings(const QByteArray& bytes) const {
        QFile file(m_dir.filePath(QStringLiteral("config/Murmelot/settings.json")));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

// One start: milliseconds to "main window painted", or a negative value on failure. The
// program is ended (and waited for) before this returns, so a warm home is free for the next.
double timeOneStart(const QString& binary, const Home& home, int deadlineMs = 30000) {
    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    app.start(binary, {});
    QByteArray output;
    double elapsed = -1;
    const QDeadlineTimer deadline(deadlineMs);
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

// A settings file holding `lists` (key → compact JSON array), as the store writes it.
QByteArray settingsFile(const std::vector<std::pair<const char*, QByteArray>>& lists) {
    QByteArray values;
    for (const auto& [key, json] : lists) {
        if (!values.isEmpty())
            values += ",\n";
        values += QByteArray("    \"") + key + "\": {\"type\": \"data\", \"value\": \"" +
                  json.toBase64() + "\"}";
    }
    return "{\n  \"format\": \"murmelot-settings\",\n  \"version\": 1,\n  \"values\": {\n" +
           values + "\n  }\n}\n";
}

QByteArray uuidText() {
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

// One group listing `count` channel ids.
QByteArray memberGroup(int count) {
    QByteArray json = "[{\"id\":\"" + uuidText() + "\",\"name\":\"All\",\"channelIds\":[";
    for (int i = 0; i < count; ++i)
        json += (i ? ",\"" : "\"") + uuidText() + '"';
    return json + "],\"isActive\":true}]";
}

QByteArray channelList(int count) {
    QByteArray json = "[";
    for (int i = 0; i < count; ++i)
        json += (i ? "," : "") + QByteArray("{\"id\":\"") + uuidText() + "\",\"name\":\"Channel " +
                QByteArray::number(i) + "\",\"color\":\"blue\",\"wendrelEnabled\":false}";
    return json + ']';
}

// `count` channels, each named with `nameLength` characters (its number first, so no two are
// alike).
QByteArray longNamedChannelList(int count, int nameLength) {
    const QByteArray filler = "Stage left monitor mix, second balcony ";
    QByteArray json = "[";
    for (int i = 0; i < count; ++i) {
        QByteArray name = "Channel " + QByteArray::number(i) + ' ';
        while (name.size() < nameLength)
            name += filler;
        name.truncate(nameLength);
        json += (i ? "," : "") + QByteArray("{\"id\":\"") + uuidText() + "\",\"name\":\"" + name +
                "\",\"color\":\"blue\",\"wendrelEnabled\":false}";
    }
    return json + ']';
}

QByteArray millionKeywords() {
    QByteArray json = "[";
    for (int i = 0; i < 1000000; ++i)
        json += (i ? "," : "") + QByteArray("{\"id\":\"") + uuidText() + "\",\"text\":\"k" +
                QByteArray::number(i) + "\",\"color\":\"yellow\",\"colorHighlightEnabled\":true}";
    return json + ']';
}

// A start against a settings file: what it is called, the file (empty: a fresh home) and the
// milliseconds each start took.
struct SettingsFileCase {
    QString name;
    QByteArray file;
    std::vector<double> runs;
};

// Times `rounds` starts of the program on each case's settings file, the order turned by one
// each round so no case always follows the same one. False, with the benchmark's error set,
// when a file cannot be written or a start does not paint its main window.
bool timeStartsWithSettingsFiles(benchmark::State& state, std::vector<SettingsFileCase>& cases,
                                 int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) {
            SettingsFileCase& c = cases[(i + size_t(round)) % cases.size()];
            const Home home;
            if (!c.file.isEmpty() && !home.writeSettings(c.file)) {
                state.SkipWithError("could not write the settings file");
                return false;
            }
            const double ms = timeOneStart(QStringLiteral(MURMELOT_BINARY), home, 600000);
            if (ms < 0) {
                state.SkipWithError("the program did not paint its main window within 600 s");
                return false;
            }
            c.runs.push_back(ms);
        }
    }
    return true;
}

void BM_StartWithOutsizedSettingsFile(benchmark::State& state) {
    constexpr int kOutsizedRounds = 3;
    const QByteArray group = memberGroup(1000000);
    const QByteArray channels = channelList(1000000);
    const QByteArray keywords = millionKeywords();
    std::vector<SettingsFileCase> cases;
    cases.push_back({QStringLiteral("fresh home (normal start)"), {}, {}});
    cases.push_back({QStringLiteral("a group of a million ids"),
                     settingsFile({{"com.murmelot.groups", group}}),
                     {}});
    cases.push_back({QStringLiteral("a million channels"),
                     settingsFile({{"com.murmelot.channels", channels}}),
                     {}});
    cases.push_back({QStringLiteral("three lists of a million"),
                     settingsFile({{"com.murmelot.channels", channels},
                                   {"com.murmelot.groups", group},
                                   {"com.murmelot.keywords", keywords}}),
                     {}});
    for (auto _ : state) {
        if (!timeStartsWithSettingsFiles(state, cases, kOutsizedRounds))
            return;
    }
    const double normal = median(cases[0].runs);
    std::printf(
        "start to first painted main window with an outsized settings file, offscreen "
        "(median of %d rounds, against a fresh home in this run):\n",
        kOutsizedRounds);
    for (const SettingsFileCase& c : cases) {
        const double ms = median(c.runs);
        if (c.file.isEmpty()) {
            std::printf("  %-28s            median %6.0f ms\n", qPrintable(c.name), ms);
            continue;
        }
        std::printf(
            "  %-28s %6.1f MiB: median %6.0f ms, %+6.0f ms over the normal start "
            "(goal ≤ +2000 ms)\n",
            qPrintable(c.name), double(c.file.size()) / (1 << 20), ms, ms - normal);
    }
    state.counters["normal_ms"] = normal;
    state.counters["group_over_ms"] = median(cases[1].runs) - normal;
    state.counters["channels_over_ms"] = median(cases[2].runs) - normal;
    state.counters["three_over_ms"] = median(cases[3].runs) - normal;
}

// Settings files under the file bound whose lists are over their count bounds (or, the first,
// within them): each list is refused from its count before a record of it is decoded and
// moved out of the store; the start may take at most 2 s longer than a normal one.
void BM_StartWithLargeSettingsFile(benchmark::State& state) {
    constexpr int kLargeRounds = 3;
    std::vector<SettingsFileCase> cases;
    cases.push_back({QStringLiteral("fresh home (normal start)"), {}, {}});
    for (const int count : {35000, 130000, 225000})
        cases.push_back({QStringLiteral("%1 channels").arg(count),
                         settingsFile({{"com.murmelot.channels", channelList(count)}}),
                         {}});
    for (const int count : {570000, 620000})
        cases.push_back({QStringLiteral("a group of %1 ids").arg(count),
                         settingsFile({{"com.murmelot.groups", memberGroup(count)}}),
                         {}});
    for (auto _ : state) {
        if (!timeStartsWithSettingsFiles(state, cases, kLargeRounds))
            return;
    }
    const double normal = median(cases[0].runs);
    std::printf(
        "start to first painted main window with a large settings file under the %d MiB "
        "bound, offscreen (median of %d rounds, against a fresh home in this run):\n",
        32, kLargeRounds);
    for (const SettingsFileCase& c : cases) {
        const double ms = median(c.runs);
        const double slowest = *std::max_element(c.runs.begin(), c.runs.end());
        if (c.file.isEmpty()) {
            std::printf("  %-28s            median %6.0f ms\n", qPrintable(c.name), ms);
            continue;
        }
        std::printf(
            "  %-28s %6.1f MiB: median %6.0f ms (slowest %6.0f), %+6.0f ms over the normal "
            "start (goal ≤ +2000 ms)\n",
            qPrintable(c.name), double(c.file.size()) / (1 << 20), ms, slowest, ms - normal);
    }
    state.counters["normal_ms"] = normal;
    for (size_t i = 1; i < cases.size(); ++i)
        state.counters[cases[i].name.toStdString() + "_over_ms"] = median(cases[i].runs) - normal;
}

// A valid settings file of about 28 MB: 2,500 channels with names of 8,400 characters, every
// one a row of the sidebar. The start may take at most 2 s longer than a normal one.
void BM_StartWithLongChannelNames(benchmark::State& state) {
    constexpr int kLongNameRounds = 3;
    constexpr int kChannels = 2500;
    constexpr int kNameLength = 8400;
    std::vector<SettingsFileCase> cases;
    cases.push_back({QStringLiteral("fresh home (normal start)"), {}, {}});
    cases.push_back(
        {QStringLiteral("%1 channels, %2-character names").arg(kChannels).arg(kNameLength),
         settingsFile({{"com.murmelot.channels", longNamedChannelList(kChannels, kNameLength)}}),
         {}});
    for (auto _ : state) {
        if (!timeStartsWithSettingsFiles(state, cases, kLongNameRounds))
            return;
    }
    const double normal = median(cases[0].runs);
    std::printf(
        "start to first painted main window with long channel names, offscreen (median of %d "
        "rounds, against a fresh home in this run):\n",
        kLongNameRounds);
    for (const SettingsFileCase& c : cases) {
        const double ms = median(c.runs);
        const double slowest = *std::max_element(c.runs.begin(), c.runs.end());
        if (c.file.isEmpty()) {
            std::printf("  %-34s            median %6.0f ms (slowest %6.0f)\n", qPrintable(c.name),
                        ms, slowest);
            continue;
        }
        std::printf(
            "  %-34s %6.1f MB: median %6.0f ms (slowest %6.0f), %+6.0f ms over the normal "
            "start (goal ≤ +2000 ms)\n",
            qPrintable(c.name), double(c.file.size()) / 1e6, ms, slowest, ms - normal);
    }
    state.counters["normal_ms"] = normal;
    state.counters["long_names_ms"] = median(cases[1].runs);
    state.counters["long_names_over_ms"] = median(cases[1].runs) - normal;
}

}  // namespace

BENCHMARK(BM_StartWithLongChannelNames)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWithLargeSettingsFile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWithOutsizedSettingsFile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstPaintedMainWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
