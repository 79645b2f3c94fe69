// The settings window over a large store, against the whole root and its main window
// (offscreen) on loopback. Each family runs at 100 records and then at 10,000 in the same
// process; the larger size prints its figures beside those of the 100:
//   BM_SettingsWindowWithChannels/N  N channels (10,000 is the store's bound), one group
//   BM_SettingsWindowWithGroups/N    N groups of two channels each, 100 channels
//   BM_SettingsWindowWithMembers/N   N channels and three groups that list every one of them
//   BM_SettingsWindowWithKeywords/N  N keywords, 100 channels
//   BM_SettingsWindowWithRules/N     N automation rules, 100 channels
// The store also holds a shared group with text input (the stage and the poster's LAN source
// channel). For each size it prints
//   - the time to open the settings window (the call, the events it leaves and a paint), then
//     to show each page (the nine sections, the channels page's routing grid and membership
//     grid) and to open each sheet the pages open on a request (channel, group, network-source,
//     keyword and rule editors), with the longest the main thread was blocked while doing so:
//     a thread that hands the main thread a stamp every 2 ms notes the longest any waited;
//   - a LAN client's post round trip, post to the delta that carries its text (median, p90 and
//     max over 200 posts, or over those sent within 60 s, each 20 ms after the previous one
//     came back), first with the main window alone and then with the settings window open on
//     the family's page; each both from one sender and alternating two senders, so that
//     every post gives the group's LAN source channel another name (a change of the channel
//     list per post);
//   - the processor time of the main thread and of the whole process over 10 s of idle, with
//     the main window alone, with the settings window open on the family's page, and with it
//     open while a sink (and its monitor source) is added and removed every 250 ms: device
//     events after which the list of inputs is what it was.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/application_windows.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "automation/automation_manager.h"
#include "bench_root.h"
#include "event_wait.h"
#include "load_average.h"
#include "management/channels_page_state.h"
#include "management/routing_matrix_model.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "network/lan_group_share_service.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "posting_client.h"
#include "rank_percentile.h"
#include "stall_watch.h"

namespace {

constexpr int kPosts = 200;
// A phase of posts ends after this long even when not all were sent (a tree where each post
// waits seconds), and says how many it sent.
constexpr qint64 kPostPhaseNs = 60'000'000'000;
constexpr int kIdleMs = 10000;

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpuMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// What the store holds besides the shared group and its two channels.
struct Shape {
    int channels = 100;  // in all, the shared group's two included
    int groups = 0;      // of two channels each, besides the shared one
    int fullGroups = 0;  // groups listing every channel
    int keywords = 0;
    int rules = 0;
    SettingsSection page = SettingsSection::channels;  // the family's page
};

// The root on a private store with silent discovery, the records of `shape` and the main
// window shown.
struct Scene : BenchRoot {
    explicit Scene(const Shape& shape) {
        const ShowChannels show = showChannels(shape.channels);
        const QList<Channel>& channels = show.all;
        const Channel& stage = show.stage;
        services->channelManager().setChannels(channels);

        QList<QUuid> everyone;
        everyone.reserve(channels.size());
        for (const Channel& channel : channels)
            everyone.append(channel.id);
        QList<Group> groups;
        for (int i = 0; i < shape.groups; ++i) {
            Group g;
            g.id = QUuid::createUuid();
            g.name = QStringLiteral("Group %1").arg(i);
            g.channelIds = {stage.id, channels.at(i % std::max(1, shape.channels - 2)).id};
            groups.append(g);
        }
        for (int i = 0; i < shape.fullGroups; ++i) {
            Group g;
            g.id = QUuid::createUuid();
            g.name = QStringLiteral("Everyone %1").arg(i);
            g.channelIds = everyone;
            groups.append(g);
        }
        groups.append(sharedCrew(show));
        services->channelManager().setGroups(groups);
        groupId = uuidString(groups.last().id);

        QList<Keyword> keywords;
        for (int i = 0; i < shape.keywords; ++i) {
            Keyword k;
            k.id = QUuid::createUuid();
            k.text = QStringLiteral("cue%1").arg(i);
            keywords.append(k);
        }
        services->keywordManager().setKeywords(keywords);
        QList<AutomationRule> rules;
        for (int i = 0; i < shape.rules; ++i) {
            AutomationRule r;
            r.id = QUuid::createUuid();
            r.name = QStringLiteral("Rule %1").arg(i);
            r.triggerPhrase = QStringLiteral("go %1").arg(i);
            r.oscAddress = QStringLiteral("/cue/%1").arg(i);
            r.oscHost = QStringLiteral("127.0.0.1");
            r.oscPort = 9000;
            rules.append(r);
        }
        services->automationManager().setRules(rules);

        windows = std::make_unique<ApplicationWindows>(*services);
        windows->showMainWindow();
        waitForEvents([&] { return services->lanShareService().listeningPort().has_value(); },
                      20000);
        waitForEvents([] { return false; }, 300);
    }
    ~Scene() { windows.reset(); }

    std::unique_ptr<ApplicationWindows> windows;
    QString groupId;
};

// Runs the events an action left, then paints the window, as a screen would.
void settle(QWidget* window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    if (window)
        benchmark::DoNotOptimize(window->grab());
}

// Every open dialog of the settings window and its pages, cancelled.
void closeSheets() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    waitForEvents([] { return false; }, 50);
}

struct Step {
    std::string what;
    double ms = 0;
    double blockedMs = 0;
};

struct RoundTrips {
    double p50 = 0, p90 = 0, max = 0;
    int posts = 0;
};

struct Idle {
    double mainMs = 0, processMs = 0;
};

struct Figures {
    std::vector<Step> steps;
    RoundTrips postsAlone, renamesAlone, postsOpen, renamesOpen;
    Idle idleAlone, idleOpen, churnOpen;
};

// The figures of each family's 100, for the lines of its 10,000.
std::map<std::string, Figures> g_at100;

// `action`, then the events it left and a paint of `window` (read after the action).
Step timed(StallWatch& watch, const std::string& what, const std::function<QWidget*()>& window,
           const std::function<void()>& action) {
    watch.start();
    const qint64 start = nowNs();
    action();
    settle(window());
    const double ms = double(nowNs() - start) / 1e6;
    // Work the action left for later turns of the loop counts as a block too.
    waitForEvents([] { return false; }, 300);
    return {what, ms, watch.stop()};
}

// A sink, and with it its monitor source, added and removed every 250 ms through pactl while
// it lives: device events after which the list of inputs is what it was.
class MonitorChurn {
public:
    MonitorChurn()
        : m_thread([this] {
              while (!m_stop.load()) {
                  std::string index;
                  if (FILE* pipe = ::popen("pactl load-module module-null-sink "
                                           "sink_name=bench_churn 2>/dev/null",
                                           "r")) {
                      char line[64] = {};
                      if (std::fgets(line, sizeof line, pipe))
                          index = line;
                      ::pclose(pipe);
                  }
                  while (!index.empty() && (index.back() == '\n' || index.back() == ' '))
                      index.pop_back();
                  if (!index.empty())
                      std::system(("pactl unload-module " + index + " 2>/dev/null").c_str());
                  ++m_cycles;
                  std::unique_lock lock(m_mutex);
                  m_wake.wait_for(lock, std::chrono::milliseconds(250),
                                  [this] { return m_stop.load(); });
              }
          }) {}
    ~MonitorChurn() {
        m_stop.store(true);
        m_wake.notify_all();
        m_thread.join();
    }
    int cycles() const { return m_cycles.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_cycles{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

Idle idle(int ms) {
    const double main = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double process = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    waitForEvents([] { return false; }, ms);
    return {cpuMs(CLOCK_THREAD_CPUTIME_ID) - main, cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process};
}

// kPosts posts of one client, each sent 20 ms after the previous one came back; with
// `renaming`, the posts alternate between two senders, so that each one gives the group's LAN
// source channel the other sender's name (a change of the channel list per post).
std::optional<RoundTrips> postRoundTrips(Scene& scene, bool renaming) {
    waitForEvents([&] { return scene.services->lanShareService().listeningPort().has_value(); },
                  20000);
    SerialQueue clients(QStringLiteral("bench.settings.clients"));
    PostingClient client(clients, scene.lanPort);
    if (!waitForEvents([&] { return client.frames() >= 1; }, 20000))
        return std::nullopt;
    client.await("warm-up");
    client.post(scene.groupId, QStringLiteral("warm-up"));
    waitForEvents([&] { return client.arrivedNs() != 0; }, 20000);
    waitForEvents([] { return false; }, 200);
    static int sequence = 0;
    std::vector<double> roundTrip;
    const qint64 phaseStart = nowNs();
    for (int i = 0; i < kPosts && nowNs() - phaseStart < kPostPhaseNs; ++i) {
        const QString text = QStringLiteral("p%1").arg(++sequence, 9, 10, QLatin1Char('0'));
        const QString sender =
            renaming && i % 2 == 1 ? QStringLiteral("Booth") : QStringLiteral("Floor");
        client.await(text.toUtf8());
        const qint64 sent = nowNs();
        client.post(scene.groupId, text, sender);
        // However long one post takes, it is counted: the phase ends after it.
        if (!waitForEvents([&] { return client.arrivedNs() != 0; }, 600000))
            return std::nullopt;
        roundTrip.push_back(double(client.arrivedNs() - sent) / 1e6);
        waitForEvents([] { return false; }, 20);
    }
    waitForEvents([] { return false; }, 200);
    return RoundTrips{rankPercentile(roundTrip, 0.5), rankPercentile(roundTrip, 0.9),
                      rankPercentile(roundTrip, 1.0), int(roundTrip.size())};
}

void printRoundTrips(const char* what, const RoundTrips& now, const RoundTrips* at100) {
    std::printf("  %-28s p50 %7.2f ms, p90 %7.2f ms, max %8.2f ms", what, now.p50, now.p90,
                now.max);
    if (now.posts < kPosts)
        std::printf(" (%d posts in %lld s)", now.posts, kPostPhaseNs / 1'000'000'000);
    if (at100 && at100->p50 > 0)
        std::printf("   (at 100: p50 %.2f, p90 %.2f; p50 %.2f× that at 100)", at100->p50,
                    at100->p90, now.p50 / at100->p50);
    std::printf("\n");
}

void printIdle(const char* what, const Idle& now, const Idle* at100) {
    std::printf("  %-28s main thread %6.0f ms, process %6.0f ms", what, now.mainMs, now.processMs);
    if (at100)
        std::printf("   (at 100: %.0f ms, %.0f ms)", at100->mainMs, at100->processMs);
    std::printf("\n");
}

void run(benchmark::State& state, const char* family, const Shape& shape, int size) {
    auto scene = std::make_unique<Scene>(shape);
    Figures figures;
    StallWatch watch;
    const QString loadBefore = loadAverage();

    const auto roundTrips = [&](bool renaming, RoundTrips& into) {
        const std::optional<RoundTrips> measured = postRoundTrips(*scene, renaming);
        if (!measured)
            return false;
        into = *measured;
        return true;
    };
    if (!roundTrips(false, figures.postsAlone) || !roundTrips(true, figures.renamesAlone)) {
        state.SkipWithError("a post did not come back");
        return;
    }
    figures.idleAlone = idle(kIdleMs);

    SettingsWindow* window = nullptr;
    for (auto _ : state) {
        const auto shown = [&]() -> QWidget* { return window; };
        figures.steps.push_back(
            timed(watch, "open", shown, [&] { window = scene->windows->openSettingsWindow(); }));
        SettingsStore& store = scene->store;
        const auto show = [&](SettingsSection section, const std::string& what) {
            figures.steps.push_back(
                timed(watch, what, shown, [&] { window->state().select(section); }));
        };
        const auto request = [&](const char* notification, const std::string& what) {
            figures.steps.push_back(timed(watch, what, shown, [&] {
                scene->services->notificationCenter().post(QString::fromLatin1(notification));
            }));
            closeSheets();
        };
        for (SettingsSection section : allSettingsSections()) {
            if (section != SettingsSection::channels)
                show(section, settingsSectionKey(section).toStdString());
        }
        ChannelsPageState::kMatrixLayout.write(store, true);
        RoutingMatrixModel::kRowsAreGroups.write(store, false);
        show(SettingsSection::channels, "routing grid");
        figures.steps.push_back(timed(watch, "membership grid", shown, [&] {
            RoutingMatrixModel::kRowsAreGroups.write(store, true);
        }));
        ChannelsPageState::kMatrixLayout.write(store, false);
        RoutingMatrixModel::kRowsAreGroups.write(store, false);
        show(SettingsSection::general, "general");
        show(SettingsSection::channels, "channels");
        request(ChannelsPageState::kSettingsAddChannelMenu, "channel editor");
        request(ChannelsPageState::kSettingsAddGroupMenu, "group editor");
        request(ChannelsPageState::kSettingsAddNetworkSourceMenu, "import sheet");
        show(SettingsSection::keywords, "keywords");
        request("SettingsAddKeyword", "keyword editor");
        show(SettingsSection::automation, "automation");
        request("SettingsAddAutomation", "rule editor");
        show(shape.page, "family's page");
    }
    if (!roundTrips(false, figures.postsOpen) || !roundTrips(true, figures.renamesOpen)) {
        state.SkipWithError("a post did not come back");
        return;
    }
    figures.idleOpen = idle(kIdleMs);
    int churnCycles = 0;
    {
        MonitorChurn churn;
        figures.churnOpen = idle(kIdleMs);
        churnCycles = churn.cycles();
    }
    const QString loadAfter = loadAverage();

    const std::string key = family;
    const Figures* at100 = size == 100 ? nullptr : &g_at100[key];
    if (at100 && at100->steps.size() != figures.steps.size())
        at100 = nullptr;
    std::printf("%s, %d: [%s → %s]\n", family, size, qPrintable(loadBefore), qPrintable(loadAfter));
    double longest = 0;
    for (std::size_t i = 0; i < figures.steps.size(); ++i) {
        const Step& step = figures.steps[i];
        longest = std::max(longest, step.blockedMs);
        std::printf("  %-16s %9.1f ms, longest block %8.1f ms", step.what.c_str(), step.ms,
                    step.blockedMs);
        if (at100)
            std::printf("   (at 100: %7.1f ms, block %7.1f ms)", at100->steps[i].ms,
                        at100->steps[i].blockedMs);
        std::printf("\n");
    }
    std::printf("  post round trips (%d posts):\n", kPosts);
    printRoundTrips("main window alone", figures.postsAlone, at100 ? &at100->postsAlone : nullptr);
    printRoundTrips("renaming, main window alone", figures.renamesAlone,
                    at100 ? &at100->renamesAlone : nullptr);
    printRoundTrips("settings window open", figures.postsOpen, at100 ? &at100->postsOpen : nullptr);
    printRoundTrips("renaming, settings open", figures.renamesOpen,
                    at100 ? &at100->renamesOpen : nullptr);
    std::printf("  processor time over %d s idle:\n", kIdleMs / 1000);
    printIdle("main window alone", figures.idleAlone, at100 ? &at100->idleAlone : nullptr);
    printIdle("settings window open", figures.idleOpen, at100 ? &at100->idleOpen : nullptr);
    std::printf("  with a sink added and removed every 250 ms (%d times):\n", churnCycles);
    printIdle("settings window open", figures.churnOpen, at100 ? &at100->churnOpen : nullptr);
    std::fflush(stdout);

    state.counters["size"] = size;
    state.counters["longest_block_ms"] = longest;
    state.counters["post_p50_ms"] = figures.postsOpen.p50;
    state.counters["renaming_post_p50_ms"] = figures.renamesOpen.p50;
    state.counters["idle_main_cpu_ms"] = figures.idleOpen.mainMs;
    if (size == 100)
        g_at100[key] = figures;
    scene.reset();
}

// The families, each at 100 and then at 10,000 records (its Shape for that many).
struct Family {
    const char* name;
    std::function<Shape(int)> shape;
};

const bool g_registered = [] {
    const Family families[] = {
        {"channels", [](int n) { return Shape{.channels = n}; }},
        // The shared group counts: n groups in all.
        {"groups", [](int n) { return Shape{.groups = n - 1}; }},
        {"members", [](int n) { return Shape{.channels = n, .fullGroups = 3}; }},
        {"keywords", [](int n) { return Shape{.keywords = n, .page = SettingsSection::keywords}; }},
        {"rules", [](int n) { return Shape{.rules = n, .page = SettingsSection::automation}; }},
    };
    for (const Family& family : families) {
        QString name = QString::fromLatin1(family.name);
        name[0] = name[0].toUpper();
        benchmark::RegisterBenchmark(("BM_SettingsWindowWith" + name).toStdString().c_str(),
                                     [family](benchmark::State& state) {
                                         const int n = int(state.range(0));
                                         run(state, family.name, family.shape(n), n);
                                     })
            ->Arg(100)
            ->Arg(10000)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
