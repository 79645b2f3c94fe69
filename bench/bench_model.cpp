// Keyword highlighting and unread counting, the two model paths that run for every
// message and every sidebar refresh. Each benchmark reports its median over repetitions.
// Beside them, what one keyword changed costs the store at 100 keywords and at the bound.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "automation/midi_controller.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/unread_message_manager.h"
#include "platform/midi_backend.h"
#include "platform/settings_store.h"

namespace {
// No MIDI system: the keyword manager's controller stays without a client.
class NoMIDI : public MIDIBackend {
public:
    int createClient(const QString&) override { return -1; }
    int createOutputPort(const QString&) override { return -1; }
    int createInputPort(const QString&, ReceiveHandler) override { return -1; }
    quint32 openVirtualOutput(const QString&) override { return 0; }
    QList<MIDIEndpoint> sources() const override { return {}; }
    QList<MIDIEndpoint> destinations() const override { return {}; }
    int connectSource(quint32, const void*) override { return -1; }
    void disconnectSource(quint32) override {}
    int send(quint32, std::span<const quint8>) override { return -1; }
    void disposeInputPort() override {}
    void disposeOutputPort() override {}
    void disposeClient() override {}
};

// 200 keywords on a 500-character message, ten of which occur in it (some replaced).
void BM_HighlightKeywords200On500Chars(benchmark::State& state) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.json")));
    KeywordManager manager(store, std::make_unique<MIDIController>(std::make_unique<NoMIDI>()));
    QList<Keyword> keywords;
    for (int i = 0; i < 200; ++i) {
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = QStringLiteral("cue%1x").arg(i);
        k.colorHighlightEnabled = true;
        if (i % 20 == 0)
            k.replacement = QStringLiteral("CUE-%1").arg(i);
        keywords.append(k);
    }
    manager.setKeywords(keywords);
    QString text;
    for (int i = 0; text.size() < 500; ++i)
        text += (i % 2 == 0 && i < 40) ? QStringLiteral("cue%1x ").arg(i * 5)
                                       : QStringLiteral("stand by ");
    text.truncate(500);

    for (auto _ : state) {
        KeywordManager::Highlight result = manager.highlightKeywords(text, std::nullopt, 14);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_HighlightKeywords200On500Chars)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// 50 channels, a group of all of them and 10,000 messages spread over the channels, a
// third of them read.
struct UnreadFixture {
    UnreadFixture() {
        for (int i = 0; i < 50; ++i)
            ids.append(QUuid::createUuid());
        all.id = QUuid::createUuid();
        all.channelIds = ids;
        channels.setGroups({all});
        messages.reserve(10000);
        for (int i = 0; i < 10000; ++i) {
            Message m;
            m.channelId = ids[i % ids.size()];
            if (i % 3 == 0)
                unread.markMessageRead(m.id, m.channelId);
            messages.append(m);
        }
    }

    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("s.json"))};
    ChannelManager channels{store};
    QList<QUuid> ids;
    Group all;
    UnreadMessageManager unread;
    QList<Message> messages;
};

// A sidebar refresh recounted over the list: the unread count of every one of 50 channels
// and of a group of all of them, over 10,000 messages, a third of them read.
void BM_UnreadCounts10000Messages50Channels(benchmark::State& state) {
    UnreadFixture f;

    for (auto _ : state) {
        int total = 0;
        for (const QUuid& id : f.ids)
            total += f.unread.unreadCountForChannel(f.messages, id);
        total += f.unread.unreadCountForGroup(f.all.id, f.messages, f.channels);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_UnreadCounts10000Messages50Channels)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
// One new message on 10,000 over 50 channels, a third of them read, with counts kept per
// channel: reporting the message and then the sidebar refresh (every channel and the group),
// and taking the message away again so that every iteration starts from the same list.
void BM_UnreadCountsAfterOneNewMessage10000Messages50Channels(benchmark::State& state) {
    UnreadFixture f;
    f.unread.resetMessages(f.messages);
    QList<Message> arrivals;
    for (int i = 0; i < 64; ++i) {
        Message m;
        m.channelId = f.ids[(i * 7) % f.ids.size()];
        arrivals.append(m);
    }

    qsizetype next = 0;
    for (auto _ : state) {
        const Message& arrival = arrivals[next++ % arrivals.size()];
        f.unread.messageAdded(arrival);
        int total = 0;
        for (const QUuid& id : f.ids)
            total += f.unread.unreadCountForChannel(id);
        total += f.unread.unreadCountForGroup(f.all.id, f.channels);
        benchmark::DoNotOptimize(total);
        f.unread.messageRemoved(arrival);
    }
}
BENCHMARK(BM_UnreadCountsAfterOneNewMessage10000Messages50Channels)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// One keyword changed in a store of N keywords: what the store costs a change (encoding, size
// accounting, storing) and the matchers made anew, at 100 and at the bound.
void BM_OneKeywordChangedInTheStore(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.json")));
    KeywordManager manager(store, std::make_unique<MIDIController>(std::make_unique<NoMIDI>()));
    QList<Keyword> keywords;
    for (int i = 0; i < count; ++i) {
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = QStringLiteral("cue%1x").arg(i);
        k.colorHighlightEnabled = true;
        keywords.append(k);
    }
    manager.setKeywords(keywords);
    Keyword keyword = keywords.at(count / 2);
    int round = 0;
    for (auto _ : state) {
        keyword.replacement = QStringLiteral("CUE-%1").arg(++round);
        if (manager.updateKeyword(keyword))
            state.SkipWithError("refused");
    }
}
BENCHMARK(BM_OneKeywordChangedInTheStore)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// Prints the table as usual, then the median of the kept counts beside its goal.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                run.run_name.function_name.find("AfterOneNewMessage") != std::string::npos)
                m_medianUs = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (m_medianUs >= 0)
            std::printf(
                "unread counts of 50 channels and their group after one new message, 10,000 "
                "messages: median %.2f us (goal <= 20 us)\n",
                m_medianUs);
    }

private:
    double m_medianUs = -1;  // in the benchmark's unit, microseconds
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
