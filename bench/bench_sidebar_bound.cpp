// A peer's post against the whole root and its main window (sidebar, header and message
// list, offscreen) on loopback. The shared group holds two channels (the stage and the
// poster's LAN source); the store holds besides
//   - plain channels, up to 100, 1,000 or 10,000 channels in all (10,000 is the store's
//     bound), which the sidebar lists;
//   - or other groups, up to 100 or 10,000 groups in all (the bound), each listing the
//     posting channel and a plain one, or only plain ones (100 channels in the store).
// A client on a queue of its own posts 10 characters every 20 ms (after the previous one came
// back) and notes when the delta that carries the text arrives. Each family's larger size
// runs right after its 100 in the same process and prints the ratios of its median round trip
// and of its median main-thread time per post to those of the 100 (goal at most 1.5), with the
// load averages at the time.
//   BM_PostRoundTripWithChannels/N            N channels, one group
//   BM_PostRoundTripWithGroupsListingPoster/N N groups, each listing the posting channel
//   BM_PostRoundTripWithGroupsNotListing/N    N groups, none but the shared one listing it
// Each prints the round trip, post to delta (median, p90, max over 200 posts), the main
// thread's processor time per post (median, p90), and per post the sidebar's row-height
// computations, text layouts and row evaluations (a row made or recounted).
#include <benchmark/benchmark.h>

#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "app/app_services.h"
#include "app/ui/application_windows.h"
#include "app/ui/main_window.h"
#include "bench_root.h"
#include "event_wait.h"
#include "load_average.h"
#include "model/channel_manager.h"
#include "network/lan_group_share_service.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "posting_client.h"
#include "rank_percentile.h"
#include "transcript/sidebar_model.h"
#include "transcript/ui/sidebar_row_delegate.h"
#include "transcript/ui/sidebar_view.h"

namespace {

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// What the store holds besides the shared group and its two channels.
struct Store {
    int channels = 100;  // in all
    int groups = 1;      // in all, the shared one included
    bool groupsListPoster = false;
};

// The root on a private store and silent discovery with the channels and groups of `shape`,
// one shared group with text input holding the stage and the poster's LAN source channel, and
// the main window shown.
struct BoundScene : BenchRoot {
    explicit BoundScene(const Store& shape) {
        // The plain channels first: the shared ones come last.
        const ShowChannels show = showChannels(shape.channels);
        const QList<Channel>& channels = show.all;
        const Channel& stage = show.stage;
        const Channel& floor = show.floor;
        services->channelManager().setChannels(channels);
        // The other groups first, as with the channels: the shared one comes last.
        QList<Group> groups;
        groups.reserve(shape.groups);
        for (int i = 0; i < shape.groups - 1; ++i) {
            Group g;
            g.id = QUuid::createUuid();
            g.name = QStringLiteral("Group %1").arg(i);
            const QUuid plain = channels.at(i % std::max(1, shape.channels - 2)).id;
            g.channelIds = {shape.groupsListPoster ? floor.id : stage.id, plain};
            groups.append(g);
        }
        groups.append(sharedCrew(show));
        services->channelManager().setGroups(groups);
        groupId = uuidString(groups.last().id);

        windows = std::make_unique<ApplicationWindows>(*services);
        window = windows->showMainWindow();
        sidebar = window->findChild<SidebarView*>();
        waitForEvents([&] { return services->lanShareService().listeningPort().has_value(); },
                      20000);
        waitForEvents([] { return false; }, 200);
    }
    ~BoundScene() { windows.reset(); }

    std::unique_ptr<ApplicationWindows> windows;
    MainWindow* window = nullptr;
    SidebarView* sidebar = nullptr;
    QString groupId;
};

// The medians of the last family's 100 (round trip, main thread's processor time per post),
// for the ratios its larger sizes print.
double g_medianAt100 = 0;
double g_cpuMedianAt100 = 0;

void postRoundTrip(benchmark::State& state, const Store& shape, int size, const char* what) {
    constexpr int kPosts = 200;
    BoundScene scene(shape);
    if (!scene.sidebar) {
        state.SkipWithError("the main window shows no sidebar");
        return;
    }
    SerialQueue clients(QStringLiteral("bench.sidebar.clients"));
    PostingClient client(clients, scene.lanPort);
    if (!waitForEvents([&] { return client.frames() >= 1; }, 20000)) {
        state.SkipWithError("the client got no snapshot");
        return;
    }
    // One post first: whatever the first post makes once is not what every post costs.
    client.await("warm-up");
    client.post(scene.groupId, QStringLiteral("warm-up"));
    waitForEvents([&] { return client.arrivedNs() != 0; }, 20000);
    waitForEvents([] { return false; }, 200);

    const QString load = loadAverage();
    const SidebarRowDelegate::Counters before = SidebarRowDelegate::counters();
    const quint64 evaluationsBefore = scene.sidebar->model().rowEvaluations();
    std::vector<double> roundTrip;
    std::vector<double> cpu;
    int sequence = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            const QString text = QStringLiteral("p%1").arg(++sequence, 9, 10, QLatin1Char('0'));
            client.await(text.toUtf8());
            const double cpuStart = threadCpuMs();
            const qint64 sent = nowNs();
            client.post(scene.groupId, text);
            if (!waitForEvents([&] { return client.arrivedNs() != 0; }, 20000)) {
                state.SkipWithError("a post did not come back");
                return;
            }
            roundTrip.push_back(double(client.arrivedNs() - sent) / 1e6);
            // The views' share of this post (repaints) is done once the loop is idle again.
            waitForEvents([] { return false; }, 20);
            cpu.push_back(threadCpuMs() - cpuStart);
        }
    }
    const SidebarRowDelegate::Counters after = SidebarRowDelegate::counters();
    const double evaluations =
        double(scene.sidebar->model().rowEvaluations() - evaluationsBefore) / kPosts;
    const double median = rankPercentile(roundTrip, 0.5);
    const double cpuMedian = rankPercentile(cpu, 0.5);
    state.counters["size"] = size;
    state.counters["round_trip_p50_ms"] = median;
    state.counters["round_trip_p90_ms"] = rankPercentile(roundTrip, 0.9);
    state.counters["round_trip_max_ms"] = rankPercentile(roundTrip, 1.0);
    state.counters["main_cpu_p50_ms"] = cpuMedian;
    state.counters["main_cpu_p90_ms"] = rankPercentile(cpu, 0.9);
    state.counters["text_layouts_per_post"] =
        double(after.textLayouts - before.textLayouts) / kPosts;
    state.counters["size_hints_per_post"] = double(after.sizeHints - before.sizeHints) / kPosts;
    state.counters["row_evaluations_per_post"] = evaluations;
    if (size == 100) {
        g_medianAt100 = median;
        g_cpuMedianAt100 = cpuMedian;
    } else if (g_medianAt100 > 0) {
        state.counters["ratio_to_100"] = median / g_medianAt100;
        state.counters["main_cpu_ratio_to_100"] = cpuMedian / g_cpuMedianAt100;
    }
    std::printf(
        "%5d %s: round trip p50 %.2f ms, p90 %.2f ms, max %.2f ms; main thread p50 %.2f ms; "
        "per post %.1f row evaluations, %.1f size hints, %.1f text layouts",
        size, what, median, rankPercentile(roundTrip, 0.9), rankPercentile(roundTrip, 1.0),
        cpuMedian, evaluations, double(after.sizeHints - before.sizeHints) / kPosts,
        double(after.textLayouts - before.textLayouts) / kPosts);
    if (size != 100 && g_medianAt100 > 0)
        std::printf("; %.2f× the round trip and %.2f× the main thread's time at 100 (goal ≤ 1.5)",
                    median / g_medianAt100, cpuMedian / g_cpuMedianAt100);
    std::printf(" [%s]\n", qPrintable(load));
}

void BM_PostRoundTripWithChannels(benchmark::State& state) {
    const int channels = int(state.range(0));
    postRoundTrip(state, Store{channels, 1, false}, channels, "channels");
}
BENCHMARK(BM_PostRoundTripWithChannels)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_PostRoundTripWithGroupsListingPoster(benchmark::State& state) {
    const int groups = int(state.range(0));
    postRoundTrip(state, Store{100, groups, true}, groups, "groups listing the poster");
}
BENCHMARK(BM_PostRoundTripWithGroupsListingPoster)
    ->Arg(100)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_PostRoundTripWithGroupsNotListing(benchmark::State& state) {
    const int groups = int(state.range(0));
    postRoundTrip(state, Store{100, groups, false}, groups, "groups not listing the poster");
}
BENCHMARK(BM_PostRoundTripWithGroupsNotListing)
    ->Arg(100)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
