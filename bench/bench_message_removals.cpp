// Removing messages from the shared list while a list of all of them is shown (820×800,
// offscreen), on the whole root: the main thread's time from the removal to the end of the
// frame after it, in wall time and in the thread's CPU time, at 1,000, 10,000 and 100,000
// messages of two channels. Patterns: clearing one channel whose messages form one block
// (the older half), clearing one channel while the two took turns, clearing all, and the
// read-only auto-clear of the older half of one channel's messages (read in the window)
// while the two took turns. At 100,000 messages also with three windows open, each with its
// own read marks and shown list, all repainted. The list is filled again between removals,
// untimed. The most page faults of one removal say how much of its time went to memory
// touched first.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
#include "platform/clock.h"
#include "rank_percentile.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/selection_message_model.h"
#include "transcript/transcript_scope.h"
#include "transcript/ui/chat_messages_view.h"

namespace {

enum Pattern { oneBlock, takingTurns, all, readOnlyAutoClear };

// Page faults of the calling thread so far: memory touched for the first time.
double threadPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// What one window adds: its scope (read marks) and a shown list of all messages.
struct RemovalWindow {
    RemovalWindow(AppServices& services, const QUuid& channel) {
        scope = std::make_unique<TranscriptScope>(services.messages(), services.channelManager(),
                                                  [] {});
        scope->setSelection(std::nullopt, channel);
        model =
            std::make_unique<SelectionMessageModel>(services.messages(), services.channelManager());
        view = std::make_unique<ChatMessagesView>(*model, ViewServices::messageList(services));
        view->setAutoScrollEnabled(false);
        view->resize(820, 800);
        view->show();
    }
    ~RemovalWindow() {
        view.reset();
        model.reset();
        scope.reset();
    }

    std::unique_ptr<TranscriptScope> scope;
    std::unique_ptr<SelectionMessageModel> model;
    std::unique_ptr<ChatMessagesView> view;
};

// One root on a private home with two channels and its windows.
struct RemovalScene {
    RemovalScene() {
        AppServices::Dependencies dependencies;
        dependencies.listenAddress = QHostAddress::LocalHost;
        dependencies.fileDialogs = &fileDialogs;
        services = std::make_unique<AppServices>(std::move(dependencies));
        ChannelManager& channels = services->channelManager();
        for (Channel* channel : {&a, &b}) {
            channel->id = QUuid::createUuid();
            channel->name = channel == &a ? QStringLiteral("A") : QStringLiteral("B");
            channels.addChannel(*channel);
        }
    }
    ~RemovalScene() {
        windows.clear();
        services.reset();
    }

    void setWindows(int count) {
        while (int(windows.size()) > count)
            windows.pop_back();
        while (int(windows.size()) < count)
            windows.push_back(std::make_unique<RemovalWindow>(*services, a.id));
    }
    TranscriptScope& scope() { return *windows.front()->scope; }

    // `count` messages; A's first and B's after them, or the two taking turns. The older half
    // is a minute old and A's are read in the window (for the read-only auto-clear).
    void fill(int count, bool turns) {
        const QDateTime now = services->clock().now();
        QList<Message> list;
        list.reserve(count);
        for (int i = 0; i < count; ++i) {
            Message m;
            m.text =
                QStringLiteral("Standby for cue %1, the follow spot waits for the call").arg(i);
            m.channelId = (turns ? i % 2 == 0 : i < count / 2) ? a.id : b.id;
            m.timestamp = now.addSecs(i < count / 2 ? -60 : 0);
            list << m;
        }
        services->messages().setMessages(list);
        for (const auto& window : windows) {
            window->scope->markChannelRead(a.id);
            window->view->doItemsLayout();
        }
        QCoreApplication::processEvents();
        // The reader is in the middle.
        for (const auto& window : windows) {
            QScrollBar* bar = window->view->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            window->view->viewport()->repaint();
        }
        QCoreApplication::processEvents();
    }

    void repaint() {
        for (const auto& window : windows)
            window->view->viewport()->repaint();
    }

    void remove(Pattern pattern) {
        switch (pattern) {
            case oneBlock:
            case takingTurns:
                scope().clearMessagesInCurrentScope();
                break;
            case all:
                scope().clearAllMessages();
                break;
            case readOnlyAutoClear:
                AutoClearPolicy::removeExpired(services->messages(), scope().unreadManager(),
                                               services->clock().now(), 30, true);
                break;
        }
    }

    DesktopFileDialogService fileDialogs;
    Channel a;
    Channel b;
    std::unique_ptr<AppServices> services;
    std::vector<std::unique_ptr<RemovalWindow>> windows;
};

RemovalScene& scene() {
    static RemovalScene* const shared = new RemovalScene();
    return *shared;
}

void BM_RemoveMessages(benchmark::State& state) {
    const auto pattern = static_cast<Pattern>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    RemovalScene& s = scene();
    s.setWindows(static_cast<int>(state.range(2)));
    std::vector<double> times;
    std::vector<double> cpu;
    std::vector<double> faults;
    for (auto _ : state) {
        state.PauseTiming();
        s.fill(count, pattern != oneBlock);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const double faultsStart = threadPageFaults();
        s.remove(pattern);
        QCoreApplication::processEvents();
        s.repaint();
        cpu.push_back(threadCpuMs() - cpuStart);
        faults.push_back(threadPageFaults() - faultsStart);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["removal_median_ms"] = floorRankPercentile(times, 0.5);
    state.counters["removal_max_ms"] = floorRankPercentile(times, 1.0);
    state.counters["removal_cpu_median_ms"] = floorRankPercentile(cpu, 0.5);
    state.counters["removal_cpu_max_ms"] = floorRankPercentile(cpu, 1.0);
    state.counters["page_faults_max"] = floorRankPercentile(faults, 1.0);
    state.counters["messages_left"] = s.services->messages().count();
}
BENCHMARK(BM_RemoveMessages)
    ->ArgNames({"pattern", "messages", "windows"})
    ->ArgsProduct({{oneBlock, takingTurns, all, readOnlyAutoClear}, {1000, 10000, 100000}, {1}})
    ->ArgsProduct({{oneBlock, takingTurns, all, readOnlyAutoClear}, {100000}, {3}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
