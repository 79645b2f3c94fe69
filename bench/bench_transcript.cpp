// A transcript window over a long shared list: 10,000 messages over 50 channels. Switching
// the selection (the message model refilters) and appending a message (the model inserts a
// row, the window's unread tracker counts it) must each stay within one 16 ms frame; one
// automatic-clearing tick that removes nothing within 2 ms. Median and p95 are printed.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "bench_signals.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "platform/settings_store.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/selection_message_model.h"
#include "transcript/transcript_scope.h"

namespace {

constexpr int kChannels = 50;
constexpr int kMessages = 10000;

// Members are built in the order they are declared and destroyed in reverse: the store needs the
// path inside dir, and channels refers to the store, so this order must stay.
struct Transcript {
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("settings.json"))};
    ChannelManager channels{store};
    MessageList messages;
    QList<QUuid> ids;
    QUuid group = QUuid::createUuid();

    Transcript() {
        QList<Channel> list;
        for (int i = 0; i < kChannels; ++i) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QStringLiteral("Channel %1").arg(i);
            list.append(channel);
            ids.append(channel.id);
        }
        channels.setChannels(list);
        Group g;
        g.id = group;
        g.name = QStringLiteral("Half");
        // The group takes the first 25 of the 50 channels, so selecting it matches half of the
        // messages.
        g.channelIds = ids.mid(0, kChannels / 2);
        channels.setGroups({g});
        QList<Message> all;
        for (int i = 0; i < kMessages; ++i) {
            Message message;
            message.text = QStringLiteral("message %1 with some words in it").arg(i);
            // Messages go round the channels in turn: message 0 and message 50 both land in
            // channel 0, giving each channel 200 of the 10,000, spread evenly through the list.
            message.channelId = ids.at(i % kChannels);
            all.append(message);
        }
        messages.setMessages(all);
    }
};

// Takes the samples in milliseconds. The limit only appears in the printed line; a run over it
// does not fail the benchmark.
void report(benchmark::State& state, const char* what, std::vector<double> ms, double limitMs) {
    const double median = percentile(ms, 0.5);
    const double p95 = percentile(ms, 0.95);
    state.counters["median_ms"] = median;
    state.counters["p95_ms"] = p95;
    std::printf("%s over %d messages / %d channels: median %.3f ms, p95 %.3f ms (limit %.0f ms)\n",
                what, kMessages, kChannels, median, p95, limitMs);
}

void BM_SelectionSwitch(benchmark::State& state) {
    Transcript transcript;
    SelectionMessageModel model(transcript.messages, transcript.channels);
    std::vector<double> ms;
    int turn = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Turns through group, single channel and no selection, so each iteration changes the
        // selection. The increment happens before the case body runs: turn 1 picks channel 2, turn
        // 4 channel 5. Steps of 3 over 50 channels reach every channel within 50 single-channel
        // turns.
        switch (turn++ % 3) {
            case 0:
                model.setSelection(transcript.group, std::nullopt);
                break;
            case 1:
                model.setSelection(std::nullopt, transcript.ids.at(turn % kChannels));
                break;
            default:
                model.setSelection(std::nullopt, std::nullopt);
                break;
        }
        // Reading the row count inside the timed span counts any work the model puts off until it
        // is asked, and keeps the result from being optimized away.
        benchmark::DoNotOptimize(model.rowCount());
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    report(state, "selection switch", ms, 16);
}

void BM_Append(benchmark::State& state) {
    Transcript transcript;
    SelectionMessageModel model(transcript.messages, transcript.channels);
    // The model and the scope get the same selection, as in one window. Channels 0 to 24 are in
    // the group and 25 to 49 are not, so appends come in alternating runs of 25 inside and 25
    // outside the selection.
    model.setSelection(transcript.group, std::nullopt);
    TranscriptScope scope(transcript.messages, transcript.channels, [] {});
    scope.setSelection(transcript.group, std::nullopt);
    std::vector<double> ms;
    int turn = 0;
    for (auto _ : state) {
        Message message;
        message.text = QStringLiteral("new message");
        message.channelId = transcript.ids.at(turn++ % kChannels);
        // Started after the message is built, so only the append and the unread count are timed.
        QElapsedTimer timer;
        timer.start();
        transcript.messages.append(message);
        benchmark::DoNotOptimize(scope.unreadCountOfCurrentScope());
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    report(state, "append", ms, 16);
}

void BM_AutoClearTick(benchmark::State& state) {
    Transcript transcript;
    TranscriptScope scope(transcript.messages, transcript.channels, [] {});
    // Taken once, so the passing of time during the run does not change what counts as expired
    // from one tick to the next.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(AutoClearPolicy::removeExpired(
            transcript.messages, scope.unreadManager(), now, 3600, true));
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    report(state, "auto-clear tick", ms, 2);
}

}  // namespace

// The fixed count gives 100 switches of each kind. The library's own time covers the whole loop
// body; the median and p95 counters cover only the timed span.
BENCHMARK(BM_SelectionSwitch)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoClearTick)->Iterations(300)->Unit(benchmark::kMillisecond);
