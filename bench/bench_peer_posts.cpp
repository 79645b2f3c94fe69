// Peers' posts against the whole application root on loopback: the LAN share and the main
// window's feeds running (the dashboard fed, not listening), one group shared with text input, and
// a transcript list (model, auto-scroll and view, offscreen) over the transcript. Clients run on a
// queue of their own in the same process.
//   BM_PostCost/N          the main thread's processor time for one 10-character post, from
//                          its arrival to the delta that carries it, with N messages already
//                          in the transcript (median and p90 over 200 posts, 20 ms apart);
//                          the second size also prints the ratio of the medians (target at
//                          most 1.2)
//   BM_PostBurst           10,000 posts of 10 characters in one stream while a second client
//                          posts a marker every 20 ms: the longest main-thread stall (a probe
//                          thread posts a task every 2 ms and notes how late it runs; target
//                          at most 100 ms), the markers' round trip p50/p99/max (target p99
//                          at most 100 ms), and the heap in use per message once the burst
//                          has settled: the growth of the bytes the allocator has handed out
//                          and not taken back, so memory freed by earlier benchmarks and
//                          reused here cannot hide it (target at most 1 KiB beyond the text;
//                          printed with the reference: the text's bytes, the target and
//                          sizeof(Message), the least any message can take)
//   BM_SilentCrowd         300 posts of 10,000 × U+0001 (the "full" becomes about 18 MB),
//                          then 48 connections that never read: the peak resident memory
//                          above the idle process (target at most 300 MB)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_services.h"
#include "app/application_handlers.h"
#include "app/main_window_services.h"
#include "app/ui/view_services.h"
#include "bench_root.h"
#include "event_wait.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "network/lan_group_share_service.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/service_advertiser.h"
#include "platform/service_browser.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "posting_client.h"
#include "rank_percentile.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/chat_messages_view.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double statusMiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
    }
    return 0;
}
double residentMiB() {
    return statusMiB("VmRSS:");
}
// The bytes the allocator has handed out and not taken back, in every arena and in mapped
// blocks. Unlike the resident size, this grows with what is allocated even when the memory
// comes from blocks freed earlier in the process.
double heapInUseBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}
double peakResidentMiB() {
    return statusMiB("VmHWM:");
}
// Starts the peak anew from the current resident size.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The root on a private store and silent discovery, its main window's services running, a
// shared group with text input and the transcript list shown.
struct PostScene : BenchRoot {
    PostScene() {
        Channel stage;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage");
        services->channelManager().addChannel(stage);
        stageId = stage.id;
        Group crew;
        crew.id = QUuid::createUuid();
        crew.name = QStringLiteral("Crew");
        crew.channelIds = {stage.id};
        crew.lanShareEnabled = true;
        crew.lanTextInputEnabled = true;
        services->channelManager().addGroup(crew);
        groupId = uuidString(crew.id);
        services->windowAppeared();
        services->mainWindowServices().mainWindowAppeared();
        model = std::make_unique<SelectionMessageModel>(services->messages(),
                                                        services->channelManager());
        view = std::make_unique<ChatMessagesView>(*model, ViewServices::messageList(*services));
        view->resize(480, 800);
        view->show();
        // The view stands for the main window: LAN text is taken while one is open.
        services->handlers().addWindow(view.get(), {});
        waitForEvents([&] { return services->lanShareService().listeningPort().has_value(); },
                      10000);
    }
    ~PostScene() {
        services->handlers().removeWindow(view.get());
        view.reset();
        model.reset();
    }

    // Fills the transcript to `count` messages of the shared channel, as a restore would.
    void fill(int count) {
        QList<Message> list;
        list.reserve(count);
        for (int i = 0; i < count; ++i) {
            Message m;
            m.text = QStringLiteral("earlier %1").arg(i);
            m.channelId = stageId;
            m.isKeyboardInput = true;
            list << m;
        }
        services->messages().setMessages(list);
        waitForEvents([] { return false; }, 200);
    }

    std::unique_ptr<SelectionMessageModel> model;
    std::unique_ptr<ChatMessagesView> view;
    QUuid stageId;
    QString groupId;
};

double g_medianAt1000 = 0;

void BM_PostCost(benchmark::State& state) {
    const int transcript = int(state.range(0));
    PostScene scene;
    scene.fill(transcript);
    SerialQueue clients(QStringLiteral("bench.peer.clients"));
    PostingClient client(clients, scene.lanPort);
    if (!waitForEvents([&] { return client.frames() >= 1; }, 20000)) {
        state.SkipWithError("the client got no snapshot");
        return;
    }
    std::vector<double> cpu;
    std::vector<double> roundTrip;
    int sequence = 0;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            // Ten characters, unique per post.
            const QString text = QStringLiteral("p%1").arg(++sequence, 9, 10, QLatin1Char('0'));
            client.await(text.toUtf8());
            const double cpuStart = threadCpuMs();
            const qint64 sent = nowNs();
            client.post(scene.groupId, {text});
            if (!waitForEvents([&] { return client.arrivedNs() != 0; }, 10000)) {
                state.SkipWithError("a post did not come back");
                return;
            }
            // The feeds and views of this post are done once the loop is idle again.
            waitForEvents([] { return false; }, 20);
            cpu.push_back(threadCpuMs() - cpuStart);
            roundTrip.push_back(double(client.arrivedNs() - sent) / 1e6);
        }
    }
    const double median = rankPercentile(cpu, 0.5);
    state.counters["transcript"] = transcript;
    state.counters["main_cpu_median_ms"] = median;
    state.counters["main_cpu_p90_ms"] = rankPercentile(cpu, 0.9);
    state.counters["round_trip_p50_ms"] = rankPercentile(roundTrip, 0.5);
    if (transcript == 1000)
        g_medianAt1000 = median;
    else if (g_medianAt1000 > 0)
        state.counters["ratio_to_1000"] = median / g_medianAt1000;
}
BENCHMARK(BM_PostCost)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PostBurst(benchmark::State& state) {
    constexpr int kBurst = 10000;
    PostScene scene;
    SerialQueue clients(QStringLiteral("bench.peer.clients"));
    PostingClient flood(clients, scene.lanPort);
    PostingClient pinger(clients, scene.lanPort);
    if (!waitForEvents([&] { return flood.frames() >= 1 && pinger.frames() >= 1; }, 20000)) {
        state.SkipWithError("the clients got no snapshot");
        return;
    }
    waitForEvents([] { return false; }, 500);
    const double heapBefore = heapInUseBytes();
    const int countBefore = scene.services->messages().count();

    // The probe: a task every 2 ms; how late each one runs is how long the loop was busy.
    std::atomic<bool> probing{true};
    std::atomic<qint64> worstLateNs{0};
    QObject probeContext;
    std::thread probe([&] {
        while (probing.load()) {
            const qint64 posted = nowNs();
            MainThread::post(&probeContext, [&worstLateNs, posted] {
                const qint64 late = nowNs() - posted;
                qint64 worst = worstLateNs.load();
                while (late > worst && !worstLateNs.compare_exchange_weak(worst, late)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::vector<double> roundTrip;
    for (auto _ : state) {
        QStringList burst;
        burst.reserve(kBurst);
        for (int i = 0; i < kBurst; ++i)
            burst << QStringLiteral("b%1").arg(i, 9, 10, QLatin1Char('0'));
        flood.post(scene.groupId, burst);
        int marker = 0;
        while (scene.services->messages().count() < countBefore + kBurst + marker) {
            const QString text = QStringLiteral("m%1").arg(++marker, 9, 10, QLatin1Char('0'));
            pinger.await(text.toUtf8());
            const qint64 sent = nowNs();
            pinger.post(scene.groupId, {text});
            if (!waitForEvents([&] { return pinger.arrivedNs() != 0; }, 30000)) {
                state.SkipWithError("a marker did not come back");
                break;
            }
            roundTrip.push_back(double(pinger.arrivedNs() - sent) / 1e6);
            waitForEvents([] { return false; }, 20);
        }
    }
    probing = false;
    probe.join();
    waitForEvents([] { return false; }, 500);
    const int added = scene.services->messages().count() - countBefore;
    const double perMessage = (heapInUseBytes() - heapBefore) / added;
    // Ten UTF-16 characters.
    constexpr double kTextBytes = 10 * sizeof(char16_t);
    state.counters["posts"] = added;
    state.counters["stall_max_ms"] = double(worstLateNs.load()) / 1e6;
    state.counters["round_trips"] = double(roundTrip.size());
    state.counters["round_trip_p50_ms"] = rankPercentile(roundTrip, 0.5);
    state.counters["round_trip_p99_ms"] = rankPercentile(roundTrip, 0.99);
    state.counters["round_trip_max_ms"] = rankPercentile(roundTrip, 1.0);
    state.counters["heap_bytes_per_message"] = perMessage;
    state.counters["text_bytes_per_message"] = kTextBytes;
    state.counters["target_max_bytes_per_message"] = kTextBytes + 1024;
    state.counters["sizeof_Message"] = double(sizeof(Message));
}
BENCHMARK(BM_PostBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

// A connection that never reads, with the smallest receive buffer the kernel allows.
int silentConnection(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_SilentCrowd(benchmark::State& state) {
    constexpr int kPosts = 300;
    constexpr int kSilent = 48;
    PostScene scene;
    SerialQueue clients(QStringLiteral("bench.peer.clients"));
    PostingClient poster(clients, scene.lanPort);
    if (!waitForEvents([&] { return poster.frames() >= 1; }, 20000)) {
        state.SkipWithError("the client got no snapshot");
        return;
    }
    waitForEvents([] { return false; }, 200);
    const double idle = residentMiB();
    resetPeak();
    std::vector<int> silent;
    for (auto _ : state) {
        const QString body(10000, QChar(0x1));
        const int countBefore = scene.services->messages().count();
        for (int i = 0; i < kPosts; ++i)
            poster.post(scene.groupId, {body + QString::number(i)});
        waitForEvents([&] { return scene.services->messages().count() >= countBefore + kPosts; },
                      60000);
        for (int i = 0; i < kSilent; ++i)
            silent.push_back(silentConnection(scene.lanPort));
        waitForEvents(
            [&] { return scene.services->lanShareService().clientCount() >= kSilent + 1; }, 30000);
        // Every silent client has been handed its "full" and holds what it did not take.
        waitForEvents([] { return false; }, 3000);
    }
    state.counters["idle_MiB"] = idle;
    state.counters["peak_above_idle_MiB"] = peakResidentMiB() - idle;
    state.counters["clients"] = scene.services->lanShareService().clientCount();
    state.counters["full_encodings"] = double(scene.services->lanShareService().fullEncodings());
    for (int fd : silent)
        if (fd >= 0)
            ::close(fd);
}
BENCHMARK(BM_SilentCrowd)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
