// The message list holding a peer's longest text: 300 messages on 2 channels, one of them
// an unbroken text at the length a peer's text is cut to, in a 480×800 list offscreen.
//   BM_PaintVisibleRows   every frame while paging through the whole list, the long row
//                         among the shown ones on many frames: p99 and max (target p99
//                         at most 16 ms)
//   BM_AppendMessage      one new message appended with the long row on screen: the row's
//                         layout, the scroll to it and the frame (target at most 16 ms)
// Each figure is given as wall time and as the main thread's own CPU time (the "cpu_"
// counters), which other work on a busy machine does not inflate.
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
#include "model/message_list.h"
#include "platform/peer_text.h"
#include "rank_percentile.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/chat_messages_view.h"

namespace {

constexpr int kMessages = 300;
constexpr int kLongRow = 150;

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct ListScene {
    ListScene() {
        AppServices::Dependencies dependencies;
        dependencies.listenAddress = QHostAddress::LocalHost;
        dependencies.fileDialogs = &fileDialogs;
        services = std::make_unique<AppServices>(std::move(dependencies));
        ChannelManager& channels = services->channelManager();
        for (int i = 0; i < 2; ++i) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QStringLiteral("Channel %1").arg(i);
            channels.addChannel(channel);
            ids << channel.id;
        }
        QList<Message> list;
        for (int i = 0; i < kMessages; ++i) {
            Message m;
            m.text = i == kLongRow ? QString(PeerText::kMaxMessageLength, QLatin1Char('B'))
                                   : QStringLiteral("Standby for cue %1 on stage").arg(i);
            m.channelId = ids.at(i % ids.size());
            m.isKeyboardInput = i == kLongRow;
            list << m;
        }
        longId = list.at(kLongRow).id;
        services->messages().setMessages(list);
        model = std::make_unique<SelectionMessageModel>(services->messages(), channels);
        view = std::make_unique<ChatMessagesView>(*model, ViewServices::messageList(*services));
        view->resize(480, 800);
        view->show();
        view->doItemsLayout();
        QCoreApplication::processEvents();
    }
    ~ListScene() {
        view.reset();
        model.reset();
        services.reset();
    }
    // Wall and CPU milliseconds of one frame.
    std::pair<double, double> frameMs() {
        QElapsedTimer timer;
        const double cpu = threadCpuMs();
        timer.start();
        view->viewport()->repaint();
        return {static_cast<double>(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpu};
    }

    DesktopFileDialogService fileDialogs;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<SelectionMessageModel> model;
    std::unique_ptr<ChatMessagesView> view;
    QList<QUuid> ids;
    QUuid longId;
};

ListScene& scene() {
    static ListScene* const shared = new ListScene();
    return *shared;
}

void BM_PaintVisibleRows(benchmark::State& state) {
    ListScene& s = scene();
    QScrollBar* bar = s.view->verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> cpu;
    const int step = std::max(bar->pageStep() / 4, 1);
    for (auto _ : state) {
        for (int value = 0; value <= bar->maximum(); value += step) {
            bar->setValue(value);
            QCoreApplication::processEvents();  // rows measured on the way are placed
            const auto [wall, own] = s.frameMs();
            frames.push_back(wall);
            cpu.push_back(own);
        }
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["frame_p99_ms"] = floorRankPercentile(frames, 0.99);
    state.counters["frame_max_ms"] = floorRankPercentile(frames, 1.0);
    state.counters["cpu_frame_p99_ms"] = floorRankPercentile(cpu, 0.99);
}
BENCHMARK(BM_PaintVisibleRows)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AppendMessage(benchmark::State& state) {
    ListScene& s = scene();
    std::vector<double> times;
    std::vector<double> cpu;
    int round = 0;
    for (auto _ : state) {
        // The long row in view, then a new message below it.
        s.view->scrollTo(s.view->rowIndex(s.longId.toString(QUuid::WithoutBraces)),
                         QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        s.view->viewport()->repaint();
        Message m;
        m.text = QStringLiteral("A new line %1 as the show goes on").arg(++round);
        m.channelId = s.ids.first();
        QElapsedTimer timer;
        const double cpuStart = threadCpuMs();
        timer.start();
        s.services->messages().append(m);
        QCoreApplication::processEvents();
        s.view->viewport()->repaint();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    state.counters["cpu_append_p99_ms"] = floorRankPercentile(cpu, 0.99);
    state.counters["append_p99_ms"] = floorRankPercentile(times, 0.99);
    state.counters["append_max_ms"] = floorRankPercentile(times, 1.0);
    state.counters["append_median_ms"] = floorRankPercentile(times, 0.5);
}
BENCHMARK(BM_AppendMessage)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
