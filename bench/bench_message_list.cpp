// The message list at show size: 10,000 messages on 4 channels, 100 keywords, profanity
// masking on, in a 480×800 list offscreen. Prints the 95th-percentile frame while paging
// through the list, the time of one append with auto-scroll (the row's layout, the scroll
// and the frame), and the re-layout after a font size change (with the frame that follows).
// Then, at 1,000 and 100,000 messages of one channel: the main-thread time of one width
// change (820 to 1,590 px and back, with the frame that follows) and of the deletion of the
// channel that holds them (with the frame that follows), in wall time and in the main
// thread's CPU time; both should not grow with the transcript.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QScrollBar>
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "app/app_services.h"
#include "app/ui/desktop_file_dialog_service.h"
#include "app/ui/view_services.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "platform/settings_store.h"
#include "rank_percentile.h"
#include "transcript/bubble_content.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/chat_messages_view.h"

namespace {

constexpr int kMessages = 10000;
constexpr int kKeywords = 100;

// One root on a private home, its transcript filled, and a shown list over it.
struct ListScene {
    // `messages` messages, on 4 channels or all on the first.
    explicit ListScene(int messages = kMessages, bool oneChannel = false) {
        AppServices::Dependencies dependencies;
        dependencies.listenAddress = QHostAddress::LocalHost;
        dependencies.fileDialogs = &fileDialogs;
        services = std::make_unique<AppServices>(std::move(dependencies));
        ChannelManager& channels = services->channelManager();
        QList<QUuid> ids;
        for (int i = 0; i < 4; ++i) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QStringLiteral("Channel %1").arg(i);
            channel.icon = QStringLiteral("sf:mic.fill");
            channels.addChannel(channel);
            ids << channel.id;
        }
        for (int i = 0; i < kKeywords; ++i) {
            Keyword keyword;
            keyword.id = QUuid::createUuid();
            keyword.text = QStringLiteral("cue%1").arg(i);
            keyword.colorHighlightEnabled = true;
            services->keywordManager().addKeyword(keyword);
        }
        BubbleContent::kMaskProfanity.write(services->settings(), true);
        QList<Message> list;
        list.reserve(messages);
        for (int i = 0; i < messages; ++i) {
            Message m;
            m.text = QStringLiteral(
                         "Standby for cue%1, the shit cable is loose on stage %2 and "
                         "the follow spot waits for the call")
                         .arg(i % kKeywords)
                         .arg(i);
            m.channelId = oneChannel ? ids.first() : ids.at(i % ids.size());
            m.isKeyboardInput = i % 7 == 0;
            list << m;
        }
        services->messages().setMessages(list);
        model = std::make_unique<SelectionMessageModel>(services->messages(), channels);
        view = std::make_unique<ChatMessagesView>(*model, ViewServices::messageList(*services));
        view->resize(480, 800);
        view->show();
        settle();
        first = channels.channels().first();
    }
    ~ListScene() {
        view.reset();
        model.reset();
        services.reset();
    }
    void settle() {
        view->doItemsLayout();
        QCoreApplication::processEvents();
    }
    double frameMs() {
        QElapsedTimer timer;
        timer.start();
        view->viewport()->repaint();
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }

    DesktopFileDialogService fileDialogs;
    Channel first;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<SelectionMessageModel> model;
    std::unique_ptr<ChatMessagesView> view;
};

ListScene& scene() {
    static ListScene* const shared = new ListScene();
    return *shared;
}

// The scene of `messages` messages of one channel (one at a time: the previous one goes; the
// last one outlives the application object, as the shared scene does).
ListScene& sizedScene(int messages) {
    static ListScene* shared = nullptr;
    static int made = -1;
    if (made != messages) {
        delete shared;
        shared = new ListScene(messages, true);
        made = messages;
    }
    return *shared;
}

double elapsedMs(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The CPU time of the calling (main) thread, in ms: what the work itself costs, whatever
// else the machine runs.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_PageThroughList(benchmark::State& state) {
    ListScene& s = scene();
    QScrollBar* bar = s.view->verticalScrollBar();
    std::vector<double> frames;
    for (auto _ : state) {
        bar->setValue(0);
        for (int value = 0; value < bar->maximum() && frames.size() < 4000;
             value += bar->pageStep()) {
            bar->setValue(value);
            frames.push_back(s.frameMs());
        }
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["frame_p95_ms"] = floorRankPercentile(frames, 0.95);
    state.counters["frame_max_ms"] = floorRankPercentile(frames, 1.0);
}
BENCHMARK(BM_PageThroughList)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AppendWithAutoScroll(benchmark::State& state) {
    ListScene& s = scene();
    std::vector<double> times;
    for (auto _ : state) {
        Message m;
        m.text = QStringLiteral("A new line for cue7 as the show goes on");
        m.channelId = s.services->channelManager().channels().first().id;
        QElapsedTimer timer;
        timer.start();
        s.services->messages().append(m);
        QCoreApplication::processEvents();  // the list's own layout of the new row
        s.view->scrollTo(s.view->rowIndex(m.id.toString(QUuid::WithoutBraces)),
                         QAbstractItemView::PositionAtBottom);
        s.view->viewport()->repaint();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["append_p95_ms"] = floorRankPercentile(times, 0.95);
    state.counters["append_median_ms"] = floorRankPercentile(times, 0.5);
}
BENCHMARK(BM_AppendWithAutoScroll)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_FontSizeRelayout(benchmark::State& state) {
    ListScene& s = scene();
    s.view->scrollToBottom();
    s.settle();
    std::vector<double> times;
    double size = 14;
    for (auto _ : state) {
        size = size == 14 ? 15 : 14;
        QElapsedTimer timer;
        timer.start();
        s.view->setFontSize(size);
        s.settle();
        s.view->viewport()->repaint();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["relayout_median_ms"] = floorRankPercentile(times, 0.5);
    state.counters["relayout_max_ms"] = floorRankPercentile(times, 1.0);
}
BENCHMARK(BM_FontSizeRelayout)->Iterations(6)->Unit(benchmark::kMillisecond);

// One change of the list's width, read from the newest messages: the resize, the rows it
// measures and the frame after it.
void BM_WidthChange(benchmark::State& state) {
    ListScene& s = sizedScene(static_cast<int>(state.range(0)));
    s.view->resize(820, 800);
    s.view->scrollToBottom();
    s.settle();
    std::vector<double> times;
    std::vector<double> cpu;
    int width = 820;
    for (auto _ : state) {
        width = width == 820 ? 1590 : 820;
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        s.view->resize(width, 800);
        QCoreApplication::processEvents();
        s.view->viewport()->repaint();
        cpu.push_back(threadCpuMs() - cpuStart);
        times.push_back(elapsedMs(timer));
    }
    state.counters["width_change_median_ms"] = floorRankPercentile(times, 0.5);
    state.counters["width_change_max_ms"] = floorRankPercentile(times, 1.0);
    state.counters["width_change_cpu_median_ms"] = floorRankPercentile(cpu, 0.5);
    state.counters["width_change_cpu_max_ms"] = floorRankPercentile(cpu, 1.0);
}
BENCHMARK(BM_WidthChange)->Arg(1000)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);

// The deletion of the channel that holds every message: what it costs the list until the
// frame after it. The channel is put back between deletions, untimed.
void BM_ChannelDeletion(benchmark::State& state) {
    ListScene& s = sizedScene(static_cast<int>(state.range(0)));
    s.view->resize(820, 800);
    s.view->scrollToBottom();
    s.settle();
    ChannelManager& channels = s.services->channelManager();
    std::vector<double> times;
    std::vector<double> cpu;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        channels.deleteChannel(s.first.id);
        QCoreApplication::processEvents();
        s.view->viewport()->repaint();
        cpu.push_back(threadCpuMs() - cpuStart);
        times.push_back(elapsedMs(timer));
        state.PauseTiming();
        channels.addChannel(s.first);
        QCoreApplication::processEvents();
        s.view->viewport()->repaint();
        state.ResumeTiming();
    }
    state.counters["deletion_median_ms"] = floorRankPercentile(times, 0.5);
    state.counters["deletion_max_ms"] = floorRankPercentile(times, 1.0);
    state.counters["deletion_cpu_median_ms"] = floorRankPercentile(cpu, 0.5);
    state.counters["deletion_cpu_max_ms"] = floorRankPercentile(cpu, 1.0);
}
BENCHMARK(BM_ChannelDeletion)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
