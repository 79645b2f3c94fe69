// Removing messages from the shared list, and marking them read, in the application's own
// windows (the root over a private store, the main window with its sidebar and toolbar, and
// with three windows two chat windows beside it; offscreen): the main thread's time from the
// action to the end of the frame after it (every posted event delivered, so every window has
// painted what changed), in its processor time and in wall time, at 1,000, 10,000 and
// 100,000 messages of two channels A and B, the reader in the middle of each list. The list is
// filled anew, untimed, before each action; every message is unread then, except where a
// pattern says otherwise.
//
//   BM_RemoveMessages/pattern/messages/windows
//     0 the clear button of the main window, whose scope is A, while A's messages are the
//       older half; 1 the same while A and B took turns; 2 automation's clearing of every
//       channel (every window acts); 3 the automatic clearing of the older half (every window
//       ticks); 4 the same with "read only", A read in every window, A and B taking turns
//   BM_MarkRead/pattern/messages/windows (A and B taking turns)
//     0 the mark-read button of the main window, whose scope is the group of A and B; 1 a
//       click on that group's row in the sidebar; 2 automation's marking of the current
//       scope (every window marks its own: the group twice, A once); 3 automation's marking
//       of every channel (every window)
//   BM_FirstOfAProcess/kind/pattern/windows
//     the same action at 100,000 messages as the first of a process (kind 0 removal, 1 mark),
//     each run in a process of its own: memory touched for the first time costs a page fault
//     there, which a process that has done it once does not pay again
//   BM_AfterALongRun/kind/pattern/history/windows
//     at 100,000 messages, in a process of its own, after `history` read messages went
//     before (a read-only automatic clearing over a long run: lists of 100,000 messages
//     come, every window marks them read, and they go): marking (the mark-read button,
//     kind 1 pattern 0) or a removal of 40 % or 60 % of the list, scattered over it (kind 0,
//     patterns 5 and 6, as an automatic clearing of one channel's older messages may); with
//     rss_mib, the memory the process holds after its actions
//
// Counters: medians and maxima of the processor and wall time, and the most page faults of
// one action; load_1min and load_5min, the machine's load averages when it ended; then_cpu: the
// processor time of what the change asks for 0.1 s later (the scroll to the newest message,
// auto-scroll being on as it is by default) and its frame. The application's clock is a stand-in
// that moves when told (the automatic clearing ticks when it moves a second); message times are of
// the local zone, as the program makes them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_services.h"
#include "app/main_window_services.h"
#include "app/ui/application_windows.h"
#include "app/ui/desktop_file_dialog_service.h"
#include "app/ui/main_window.h"
#include "bench_root.h"
#include "fake_clock.h"
#include "free_port.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "network/api_settings_manager.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "rank_percentile.h"
#include "silent_discovery.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/sidebar_actions.h"
#include "transcript/sidebar_model.h"
#include "transcript/transcript_scope.h"
#include "transcript/ui/chat_messages_view.h"
#include "transcript/ui/sidebar_view.h"
#include "transcript/ui/transcript_view.h"

namespace {

enum Kind { removal, mark };
enum Removal {
    clearOneBlock,
    clearTakingTurns,
    clearAll,
    autoClear,
    readOnlyAutoClear,
    scatteredForty,
    scatteredSixty
};
enum Mark { markButton, rowClick, automationMarksScope, automationMarksAll };

// Set in the processes BM_FirstOfAProcess starts: "kind,pattern,windows".
constexpr const char* kOneActionVariable = "MURMELOT_BENCH_ONE_ACTION";
constexpr qint64 kFirstOfAProcessMessages = 100000;
// Set in the processes BM_AfterALongRun starts: "kind,pattern,windows,history".
constexpr const char* kLongRunVariable = "MURMELOT_BENCH_AFTER_A_LONG_RUN";

// Page faults of the calling thread so far: memory touched for the first time.
double threadPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// The memory the process holds, in MiB.
double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(getpagesize()) / (1024.0 * 1024.0) : 0;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QToolButton* buttonNamed(QWidget* window, const QString& accessibleName) {
    for (QToolButton* button : window->findChildren<QToolButton*>())
        if (button->accessibleName() == accessibleName && button->isVisibleTo(window))
            return button;
    return nullptr;
}

struct Figures {
    double cpuMs = 0;
    double wallMs = 0;
    double pageFaults = 0;
};

// The root on a private store, with channels A and B, the group of both, and its windows.
struct AppScene {
    AppScene() {
        store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en"));
        AppServices::Dependencies dependencies =
            benchRootDependencies(store, discovery, fileDialogs, freePort());
        dependencies.clock = &clock;
        dependencies.notificationCenter = &notifications;
        services = std::make_unique<AppServices>(std::move(dependencies));
        services->apiSettings().setIsEnabled(false);
        ChannelManager& channels = services->channelManager();
        QList<Channel> list;
        for (QUuid* id : {&a, &b}) {
            *id = QUuid::createUuid();
            Channel channel;
            channel.id = *id;
            channel.name = id == &a ? QStringLiteral("A") : QStringLiteral("B");
            list.append(channel);
        }
        channels.setChannels(list);
        channels.setActiveChannelId(a);
        Group both;
        both.id = group = QUuid::createUuid();
        both.name = QStringLiteral("A and B");
        both.channelIds = {a, b};
        channels.setGroups({both});
        windows = std::make_unique<ApplicationWindows>(*services);
        shown.append(windows->showMainWindow());
    }
    ~AppScene() {
        windows.reset();
        services->mainWindowServices().stopServices();
        services.reset();
    }

    void setWindows(int count) {
        // The chat windows show the group and everything; the main window is the first.
        const std::array<ChatWindowSelection, 2> selections{
            ChatWindowSelection{group, std::nullopt}, ChatWindowSelection{}};
        while (shown.size() < count)
            shown.append(windows->openChatWindow(selections[shown.size() - 1]));
        while (shown.size() > count)
            shown.takeLast()->close();
    }
    MainWindow* main() const { return static_cast<MainWindow*>(shown.first()); }
    TranscriptScope& scope(int window) const { return shown[window]->transcriptView()->scope(); }

    void setAutoClear(bool enabled, bool readOnly) {
        store.setValue(AutoClearPolicy::kEnabled.key(), enabled);
        store.setValue(AutoClearPolicy::kIntervalSeconds.key(), 30.0);
        store.setValue(AutoClearPolicy::kReadOnly.key(), readOnly);
    }

    // `count` messages; A's first and B's after them, or the two taking turns. The older
    // half is a minute old. Their times are of the local zone, as the program's clock gives
    // them.
    void fill(int count, bool turns) {
        const qint64 now = clock.now().toMSecsSinceEpoch();
        QList<Message> list;
        list.reserve(count);
        for (int i = 0; i < count; ++i) {
            Message m;
            m.text =
                QStringLiteral("Standby for cue %1, the follow spot waits for the call").arg(i);
            m.channelId = (turns ? i % 2 == 0 : i < count / 2) ? a : b;
            m.timestamp = QDateTime::fromMSecsSinceEpoch(now - (i < count / 2 ? 60000 : 0));
            list << m;
        }
        services->messages().setMessages(list);
    }

    // The reader in the middle of every window's list, and every window painted.
    void settle() {
        for (TranscriptWindow* window : std::as_const(shown))
            window->transcriptView()->messageList()->doItemsLayout();
        QCoreApplication::processEvents();
        for (TranscriptWindow* window : std::as_const(shown)) {
            ChatMessagesView* list = window->transcriptView()->messageList();
            QScrollBar* bar = list->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            window->repaint();
        }
        QCoreApplication::processEvents();
    }

    // Untimed: the list, the selections and the settings the action needs.
    void prepare(Kind kind, int pattern, int count) {
        setAutoClear(false, false);
        if (kind == removal && (pattern == clearOneBlock || pattern == clearTakingTurns))
            scope(0).setSelection(std::nullopt, a);
        else if (kind == mark)
            scope(0).setSelection(group, std::nullopt);
        else
            scope(0).setSelection(std::nullopt, std::nullopt);
        fill(count, !(kind == removal && pattern == clearOneBlock));
        if (kind == removal && pattern == readOnlyAutoClear)
            for (int w = 0; w < shown.size(); ++w)
                scope(w).markChannelRead(a);
        // What the new list asks for later (auto-scroll to the newest) is done before.
        clock.advance(std::chrono::milliseconds(500));
        settle();
        setAutoClear(kind == removal && (pattern == autoClear || pattern == readOnlyAutoClear),
                     kind == removal && pattern == readOnlyAutoClear);
    }

    // `count` read messages come and go, a list of 100,000 at a time: each window marks every
    // channel read, and the list is cleared.
    void passReadMessages(qint64 count) {
        constexpr int kBatch = 100000;
        for (qint64 passed = 0; passed < count; passed += kBatch) {
            fill(kBatch, true);
            for (int w = 0; w < shown.size(); ++w)
                scope(w).markAllRead();
            services->messages().clear();
        }
        QCoreApplication::processEvents();
    }

    void postAutomation(const char* action, const QVariantMap& more) {
        QVariantMap info = more;
        info.insert(QStringLiteral("action"), QString::fromLatin1(action));
        notifications.post(QStringLiteral("AutomationUIActionTriggered"), {}, info);
    }

    void act(Kind kind, int pattern) {
        if (kind == removal) {
            switch (pattern) {
                case clearOneBlock:
                case clearTakingTurns:
                    buttonNamed(main(), QStringLiteral("Clear messages"))->click();
                    break;
                case clearAll:
                    postAutomation("clearMessages",
                                   {{QStringLiteral("clearUseCurrentSelection"), false}});
                    break;
                case scatteredForty:
                case scatteredSixty: {
                    const int share = pattern == scatteredForty ? 2 : 3;
                    int position = 0;
                    services->messages().removeIf(
                        [&](const Message&) { return position++ % 5 < share; });
                    break;
                }
                default:
                    clock.advance(std::chrono::seconds(1));
                    break;
            }
            return;
        }
        switch (pattern) {
            case markButton:
                buttonNamed(main(), QStringLiteral("Mark current scope as read"))->click();
                break;
            case rowClick: {
                SidebarView* sidebar = main()->transcriptView()->sidebar();
                sidebar->actions().activateRow(*sidebar->model().rowOf(group));
                break;
            }
            case automationMarksScope:
                postAutomation("markMessagesRead", {});
                break;
            default:
                postAutomation("markMessagesRead",
                               {{QStringLiteral("markReadUseCurrentSelection"), false}});
                break;
        }
    }

    // `step`, then the frame after it.
    template <typename Step>
    Figures timed(Step step) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const double faultsStart = threadPageFaults();
        step();
        // The posted events: what the change asks for, and the paint of whatever it changed.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return {threadCpuMs() - cpuStart, static_cast<double>(timer.nsecsElapsed()) / 1e6,
                threadPageFaults() - faultsStart};
    }
    // The action and its frame; then what the change asks for 0.1 s later (auto-scroll to
    // the newest message) and its frame.
    std::pair<Figures, Figures> timed(Kind kind, int pattern) {
        const Figures action = timed([&] { act(kind, pattern); });
        const Figures after = timed([&] { clock.advance(std::chrono::milliseconds(200)); });
        return {action, after};
    }

    QTemporaryDir folder;
    SettingsStore store{folder.filePath(QStringLiteral("settings.json"))};
    FakeClock clock{QDateTime::currentDateTime()};
    NotificationCenter notifications;
    SilentDiscovery discovery;
    DesktopFileDialogService fileDialogs;
    QUuid a;
    QUuid b;
    QUuid group;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ApplicationWindows> windows;
    QList<TranscriptWindow*> shown;
};

AppScene& scene() {
    static AppScene* const shared = new AppScene();
    return *shared;
}

void report(benchmark::State& state, const std::vector<Figures>& runs,
            const std::vector<Figures>& afterwards) {
    std::vector<double> cpu;
    std::vector<double> wall;
    std::vector<double> faults;
    for (const Figures& run : runs) {
        cpu.push_back(run.cpuMs);
        wall.push_back(run.wallMs);
        faults.push_back(run.pageFaults);
    }
    state.counters["cpu_median_ms"] = floorRankPercentile(cpu, 0.5);
    state.counters["cpu_max_ms"] = floorRankPercentile(cpu, 1.0);
    state.counters["wall_median_ms"] = floorRankPercentile(wall, 0.5);
    state.counters["wall_max_ms"] = floorRankPercentile(wall, 1.0);
    state.counters["page_faults_max"] = floorRankPercentile(faults, 1.0);
    std::vector<double> afterCpu;
    for (const Figures& run : afterwards)
        afterCpu.push_back(run.cpuMs);
    state.counters["then_cpu_median_ms"] = floorRankPercentile(afterCpu, 0.5);
    state.counters["then_cpu_max_ms"] = floorRankPercentile(afterCpu, 1.0);
    // The machine's load while it ran (as `uptime` prints it): figures of a busy machine are
    // read against it.
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        state.counters["load_1min"] = load[0];
        state.counters["load_5min"] = load[1];
    }
}

// The action on a list of `count` messages prepared anew, once per iteration, and the
// figures reported.
void timeActions(benchmark::State& state, AppScene& s, Kind kind, int pattern, int count) {
    std::vector<Figures> runs;
    std::vector<Figures> afterwards;
    for (auto _ : state) {
        state.PauseTiming();
        s.prepare(kind, pattern, count);
        state.ResumeTiming();
        const auto [action, after] = s.timed(kind, pattern);
        runs.push_back(action);
        afterwards.push_back(after);
    }
    report(state, runs, afterwards);
}

// Runs this program again, with `variable` set to `value`, for the benchmark `name` alone:
// the counters of its result, or none (the state skipped, saying why).
std::optional<QJsonObject> countersOfAChild(benchmark::State& state, const char* variable,
                                            const QString& value, const QString& name,
                                            int timeoutMs) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), value);
    child.setProcessEnvironment(environment);
    // The figures go to a file of their own: the program writes lines of its own to the
    // standard output.
    QTemporaryDir out;
    const QString figures = out.filePath(QStringLiteral("figures.json"));
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--benchmark_filter=^") + name,
                 QStringLiteral("--benchmark_out_format=json"),
                 QStringLiteral("--benchmark_out=") + figures});
    if (!child.waitForFinished(timeoutMs) || child.exitCode() != 0) {
        state.SkipWithError("the child process failed");
        return std::nullopt;
    }
    QFile file(figures);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the child process wrote no figures");
        return std::nullopt;
    }
    const QJsonArray results = QJsonDocument::fromJson(file.readAll())
                                   .object()
                                   .value(QStringLiteral("benchmarks"))
                                   .toArray();
    if (results.isEmpty()) {
        state.SkipWithError("the child process reported nothing");
        return std::nullopt;
    }
    return results.first().toObject();
}

void runAction(benchmark::State& state, Kind kind) {
    AppScene& s = scene();
    s.setWindows(static_cast<int>(state.range(2)));
    timeActions(state, s, kind, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    state.counters["messages_left"] = s.services->messages().count();
}

void BM_RemoveMessages(benchmark::State& state) {
    runAction(state, removal);
}
BENCHMARK(BM_RemoveMessages)
    ->ArgNames({"pattern", "messages", "windows"})
    ->ArgsProduct({{clearOneBlock, clearTakingTurns, clearAll, autoClear, readOnlyAutoClear},
                   {1000, 10000, 100000},
                   {1}})
    ->ArgsProduct({{clearOneBlock, clearTakingTurns, clearAll, autoClear, readOnlyAutoClear},
                   {100000},
                   {3}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_MarkRead(benchmark::State& state) {
    runAction(state, mark);
}
BENCHMARK(BM_MarkRead)
    ->ArgNames({"pattern", "messages", "windows"})
    ->ArgsProduct({{markButton, rowClick, automationMarksScope, automationMarksAll},
                   {1000, 10000, 100000},
                   {1}})
    ->ArgsProduct({{markButton, rowClick, automationMarksScope, automationMarksAll}, {100000}, {3}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// What a child process is asked to do, from `variable`: "kind,pattern,windows[,…]"; the scene
// has its windows then.
struct ChildAction {
    Kind kind;
    int pattern;
    QStringList args;  // all of them, for what follows the windows
};
ChildAction childActionOnTheScene(const char* variable) {
    const QStringList args = qEnvironmentVariable(variable).split(QLatin1Char(','));
    scene().setWindows(args.value(2).toInt());
    return {static_cast<Kind>(args.value(0).toInt()), args.value(1).toInt(), args};
}

// Started by BM_FirstOfAProcess with kOneActionVariable set: the scene, then one action.
void oneActionInThisProcess(benchmark::State& state) {
    const ChildAction action = childActionOnTheScene(kOneActionVariable);
    timeActions(state, scene(), action.kind, action.pattern, kFirstOfAProcessMessages);
}
const bool g_oneActionRegistered = [] {
    if (qEnvironmentVariableIsSet(kOneActionVariable))
        benchmark::RegisterBenchmark("BM_OneActionInThisProcess", oneActionInThisProcess)
            ->Iterations(1);
    return true;
}();

void BM_FirstOfAProcess(benchmark::State& state) {
    constexpr int kProcesses = 3;
    const QString action =
        QStringLiteral("%1,%2,%3").arg(state.range(0)).arg(state.range(1)).arg(state.range(2));
    std::vector<Figures> runs;
    std::vector<Figures> afterwards;
    for (auto _ : state) {
        for (int i = 0; i < kProcesses; ++i) {
            const std::optional<QJsonObject> counters =
                countersOfAChild(state, kOneActionVariable, action,
                                 QStringLiteral("BM_OneActionInThisProcess/"), 300000);
            if (!counters)
                return;
            const auto read = [&](const char* name) {
                return counters->value(QString::fromLatin1(name)).toDouble();
            };
            runs.push_back({read("cpu_max_ms"), read("wall_max_ms"), read("page_faults_max")});
            afterwards.push_back({read("then_cpu_max_ms"), 0, 0});
        }
    }
    report(state, runs, afterwards);
}
BENCHMARK(BM_FirstOfAProcess)
    ->ArgNames({"kind", "pattern", "windows"})
    ->ArgsProduct({{removal},
                   {clearOneBlock, clearTakingTurns, clearAll, autoClear, readOnlyAutoClear},
                   {1, 3}})
    ->ArgsProduct({{mark},
                   {markButton, rowClick, automationMarksScope, automationMarksAll},
                   {1, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Started by BM_AfterALongRun with kLongRunVariable set: the scene, the read messages that
// went before, then the action five times.
void actionsAfterALongRunInThisProcess(benchmark::State& state) {
    const ChildAction action = childActionOnTheScene(kLongRunVariable);
    AppScene& s = scene();
    s.passReadMessages(action.args.value(3).toLongLong());
    timeActions(state, s, action.kind, action.pattern, kFirstOfAProcessMessages);
    state.counters["rss_mib"] = residentMiB();
}
const bool g_longRunRegistered = [] {
    if (qEnvironmentVariableIsSet(kLongRunVariable))
        benchmark::RegisterBenchmark("BM_ActionsAfterALongRunInThisProcess",
                                     actionsAfterALongRunInThisProcess)
            ->Iterations(5);
    return true;
}();

void BM_AfterALongRun(benchmark::State& state) {
    const QString action = QStringLiteral("%1,%2,%3,%4")
                               .arg(state.range(0))
                               .arg(state.range(1))
                               .arg(state.range(3))
                               .arg(state.range(2));
    for (auto _ : state) {
        const std::optional<QJsonObject> counters =
            countersOfAChild(state, kLongRunVariable, action,
                             QStringLiteral("BM_ActionsAfterALongRunInThisProcess"), 1800000);
        if (!counters)
            return;
        // The child's counters, with the load as it is now.
        for (const char* name :
             {"cpu_median_ms", "cpu_max_ms", "wall_median_ms", "wall_max_ms", "page_faults_max",
              "then_cpu_median_ms", "then_cpu_max_ms", "rss_mib"})
            state.counters[name] = counters->value(QString::fromLatin1(name)).toDouble();
    }
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        state.counters["load_1min"] = load[0];
        state.counters["load_5min"] = load[1];
    }
}
BENCHMARK(BM_AfterALongRun)
    ->ArgNames({"kind", "pattern", "history", "windows"})
    ->ArgsProduct({{removal}, {scatteredForty, scatteredSixty}, {0, 2000000}, {1, 3}})
    ->ArgsProduct({{mark}, {markButton}, {0, 2000000}, {1, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
