// The channels page and the channel editor's meter:
//   BM_MeterCallback       one 512-frame, 4-channel block through the meter's capture
//                          callback: time per block and heap allocations per block (target 0)
//   BM_EditorWakeUps       main-thread wake-ups per second while the editor is open and its
//                          input delivers 48 kHz in 512-frame blocks (target at most 35)
//   BM_PageWith200Channels building and showing the page with 200 channels and 50 groups
//                          (target under 100 ms)
//   BM_OneChannelChange    one channel renamed while that page is shown: the cards follow
//                          in place (target under 16 ms)
//   BM_ChannelsInGroup     ChannelManager::channelsInGroup for a group of 100,000 members
//                          among 100,000 channels (target at most 20 ms per call): the
//                          first call after the group list changed, which resolves every
//                          member (no record is copied), and a repeated call; and
//                          channelIdsInGroup, what the views that only test membership ask
//   BM_OneChannelRenamedInTheStore, BM_OneGroupRenamedInTheStore
//                          one record renamed in the store, no view open, at 100 records
//                          and at the bound (10,000)
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "bench_audio_hardware.h"
#include "fake_alert_presenter.h"
#include "fake_service_registry.h"
#include "fake_speech_service.h"
#include "management/channel_editor_state.h"
#include "management/channel_input_level_monitor.h"
#include "management/channels_page_state.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/channels_page.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/audio_hardware.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "recognition/audio_device_manager.h"

namespace {
constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kChannels = 4;

std::vector<float> signalBlock() {
    std::vector<float> block(std::size_t(kFrames) * kChannels);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.3f * float(std::sin(double(i) * 0.01));
    return block;
}

// The stores a page stands on, on a private settings file.
struct Stores {
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.json"))};
    ChannelManager channels{store};
    LanguageManager languages{store, std::make_shared<FakeSpeechService>()};
    BenchAudioHardware hardware{kChannels};
    FakeServiceRegistry registry;
    FakeAlertPresenter alerts;
    NotificationCenter center;

    ChannelsPageState::Dependencies dependencies() {
        return {channels, languages, store, hardware, registry, Clock::system(), alerts, center};
    }
};

void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_MeterCallback(benchmark::State& state) {
    BenchAudioHardware hardware{kChannels};
    ChannelInputLevelMonitor monitor(hardware, Clock::system());
    monitor.start(QStringLiteral("bench"), 3);
    AudioInputReceiver* receiver = hardware.receiver;
    if (!monitor.isCapturing() || !receiver) {
        state.SkipWithError("meter did not start");
        return;
    }
    const std::vector<float> block = signalBlock();
    for (int i = 0; i < 64; ++i)
        receiver->receiveFrames(block.data(), kFrames, kChannels);
    std::uint64_t allocations = 0;
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        AllocationCounter::Scope scope;
        receiver->receiveFrames(block.data(), kFrames, kChannels);
        allocations += scope.count();
        ++blocks;
    }
    state.counters["allocations_per_block"] = double(allocations) / double(blocks);
}
BENCHMARK(BM_MeterCallback)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_EditorWakeUps(benchmark::State& state) {
    Stores stores;
    ChannelsPage page(stores.dependencies());
    page.show();
    runLoopFor(100);
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = QStringLiteral("Bench");
    channel.audioDeviceUID = QStringLiteral("bench");
    channel.audioInputChannel = 3;
    channel.wendrelEnabled = false;
    stores.channels.addChannel(channel);
    page.state().requestEditChannel(channel);
    runLoopFor(200);
    if (!page.state().channelEditor() || !page.state().channelEditor()->monitor().isCapturing() ||
        !stores.hardware.receiver) {
        state.SkipWithError("editor did not open its meter");
        return;
    }
    // The sound server's thread: 48 kHz in 512-frame blocks.
    std::atomic<bool> running{true};
    AudioInputReceiver* receiver = stores.hardware.receiver;
    std::thread server([&] {
        const std::vector<float> block = signalBlock();
        auto next = std::chrono::steady_clock::now();
        while (running) {
            receiver->receiveFrames(block.data(), kFrames, kChannels);
            next += std::chrono::microseconds(1'000'000 * kFrames / 48000);
            std::this_thread::sleep_until(next);
        }
    });
    int wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &page,
                     [&] { ++wakeUps; });
    double seconds = 0;
    for (auto _ : state) {
        wakeUps = 0;
        QElapsedTimer timer;
        timer.start();
        runLoopFor(2000);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.counters["wakeups_per_second"] = double(wakeUps) / seconds;
    }
    running = false;
    server.join();
}
BENCHMARK(BM_EditorWakeUps)->Iterations(1)->Unit(benchmark::kMillisecond);

void fillStore(Stores& stores) {
    QList<Channel> channels;
    for (int i = 0; i < 200; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Channel %1").arg(i + 1);
        channel.color = ChannelColor(i % 8);
        channel.audioDeviceUID =
            i % 3 == 0 ? QStringLiteral("lan-source:host %1").arg(i) : QStringLiteral("bench");
        channel.audioInputChannel = i % 4 + 1;
        channels.append(channel);
    }
    QList<Group> groups;
    for (int i = 0; i < 50; ++i) {
        Group group = Group::blank();
        group.name = QStringLiteral("Group %1").arg(i + 1);
        for (int j = 0; j < 4; ++j)
            group.channelIds.append(channels.at((i * 4 + j) % channels.size()).id);
        groups.append(group);
    }
    stores.channels.setChannels(channels);
    stores.channels.setGroups(groups);
}

void BM_PageWith200Channels(benchmark::State& state) {
    Stores stores;
    fillStore(stores);
    for (auto _ : state) {
        ChannelsPage page(stores.dependencies());
        page.resize(800, 680);
        page.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(page.card(stores.channels.channels().first().id));
        state.PauseTiming();
        page.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageWith200Channels)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OneChannelChange(benchmark::State& state) {
    Stores stores;
    fillStore(stores);
    ChannelsPage page(stores.dependencies());
    page.resize(800, 680);
    page.show();
    QApplication::processEvents();
    Channel channel = stores.channels.channels().at(100);
    int round = 0;
    for (auto _ : state) {
        channel.name = QStringLiteral("Renamed %1").arg(++round);
        stores.channels.updateChannel(channel);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_OneChannelChange)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ChannelsInGroup(benchmark::State& state) {
    constexpr int kCount = 100000;
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    ChannelManager manager(store);
    QList<Channel> channels;
    channels.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Channel %1").arg(i + 1);
        channels.append(channel);
    }
    // Members in reverse order: the last channels are asked for first.
    Group group = Group::blank();
    for (int i = kCount - 1; i >= 0; --i)
        group.channelIds.append(channels.at(i).id);
    manager.setChannels(channels);
    manager.setGroups({group});
    std::vector<double> first;
    std::vector<double> again;
    std::vector<double> idsOnly;
    for (auto _ : state) {
        // A change of the group list (a restore, an edit): the next call resolves anew.
        state.PauseTiming();
        manager.setGroups({group});
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const GroupMembers members = manager.channelsInGroup(group.id);
        first.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const GroupMembers repeated = manager.channelsInGroup(group.id);
        again.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const QList<QUuid> memberIds = manager.channelIdsInGroup(group.id);
        idsOnly.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (memberIds.size() != kCount)
            state.SkipWithError("wrong member id count");
        if (members.size() != kCount || repeated.size() != kCount)
            state.SkipWithError("wrong member count");
        else if (members.at(0).id != channels.last().id || repeated.at(0).id != channels.last().id)
            state.SkipWithError("wrong first member");
        benchmark::DoNotOptimize(members);
        benchmark::DoNotOptimize(repeated);
    }
    std::sort(first.begin(), first.end());
    std::sort(again.begin(), again.end());
    state.counters["after_change_median_ms"] = first.at(first.size() / 2);
    state.counters["after_change_max_ms"] = first.back();
    state.counters["repeated_max_ms"] = again.back();
    std::sort(idsOnly.begin(), idsOnly.end());
    state.counters["ids_only_median_ms"] = idsOnly.at(idsOnly.size() / 2);
    state.counters["ids_only_max_ms"] = idsOnly.back();
}
BENCHMARK(BM_ChannelsInGroup)->Unit(benchmark::kMillisecond)->Iterations(20);

// `channelCount` channels and `groupCount` groups of two of them, stored.
struct StoredLists {
    StoredLists(int channelCount, int groupCount) {
        for (int i = 0; i < channelCount; ++i) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QStringLiteral("Channel %1").arg(i + 1);
            channel.audioDeviceUID = QStringLiteral("bench");
            channel.audioInputChannel = i % 4 + 1;
            channels.append(channel);
        }
        for (int i = 0; i < groupCount; ++i) {
            Group group = Group::blank();
            group.name = QStringLiteral("Group %1").arg(i + 1);
            group.channelIds = {channels.at(i % channelCount).id,
                                channels.at((i + 1) % channelCount).id};
            groups.append(group);
        }
        manager.setChannels(channels);
        manager.setGroups(groups);
    }
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.json"))};
    ChannelManager manager{store};
    QList<Channel> channels;
    QList<Group> groups;
};

// One channel renamed in a store of N channels and N groups of two, no view open: what the
// store itself costs a change (encoding, size accounting, storing) at 100 and at the bound.
void BM_OneChannelRenamedInTheStore(benchmark::State& state) {
    const int count = int(state.range(0));
    StoredLists lists(count, count);
    Channel channel = lists.channels.at(count / 2);
    int round = 0;
    for (auto _ : state) {
        channel.name = QStringLiteral("Renamed %1").arg(++round);
        if (lists.manager.updateChannel(channel))
            state.SkipWithError("refused");
    }
}
BENCHMARK(BM_OneChannelRenamedInTheStore)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// One group renamed in a store of N groups of two among 100 channels, no view open.
void BM_OneGroupRenamedInTheStore(benchmark::State& state) {
    const int count = int(state.range(0));
    StoredLists lists(100, count);
    Group group = lists.groups.at(count / 2);
    int round = 0;
    for (auto _ : state) {
        group.name = QStringLiteral("Renamed %1").arg(++round);
        if (lists.manager.updateGroup(group))
            state.SkipWithError("refused");
    }
}
BENCHMARK(BM_OneGroupRenamedInTheStore)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace
