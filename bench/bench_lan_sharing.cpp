// LAN group sharing under load: 50 clients on loopback follow one shared group of 8 channels
// while one new message is published 10 times a second for 30 s, then 10,000 times as fast as
// the clients drain (at most a few publishes ahead of the slowest client). Prints the messages
// lost and duplicated per client (both must be 0), the cost of publish() on the main thread
// (median, p99), the latency from publish() to a client's decoded snapshot (p50, p99), and
// the process's resident memory at message 1,000 and 10,000 (growth must stay under
// 16 MiB). The clients run on their own thread of the same process and keep only counters.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "event_wait.h"
#include "model/message_list.h"
#include "network/advertised_service_profile.h"
#include "network/lan_frame_reader.h"
#include "network/lan_group_share_service.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "rank_percentile.h"
#include "silent_discovery.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kClients = 50;
constexpr int kChannels = 8;
constexpr int kSteadyRate = 10;
constexpr int kSteadySeconds = 30;
constexpr int kSteadyMessages = kSteadyRate * kSteadySeconds;
constexpr int kFastMessages = 10000;
// 300 steady messages plus 10,000 fast ones give 10,300 sequence numbers, 0 to 10,299. This sizes
// the publish times and each client's seen table, and is the count every client must reach.
constexpr int kTotal = kSteadyMessages + kFastMessages;
// Slack in the fast phase: message 300 goes out once the slowest client has counted at least 296
// messages.
constexpr int kAhead = 4;

// The steady clock never steps back and is shared by the process's threads, so a time stored on
// the main thread can be subtracted from one taken on the clients' thread.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

// Takes the number after "VmRSS:", which the kernel gives in kB, so 204800 becomes 200 MiB.
// Returns 0 if the file can't be opened or has no such line.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The publish time of every message by sequence number, written by the main thread before
// the publish that carries it.
std::vector<std::atomic<qint64>> g_publishedAt(kTotal);

// One client on the clients' queue: reads every frame, notes each message by the sequence
// number in its text.
struct BenchClient {
    QTcpSocket* socket = nullptr;
    std::unique_ptr<LANFrameReader> reader;
    // One flag per sequence number, set on first arrival. Flags still 0 at the end are the lost
    // messages.
    std::vector<quint8> seen = std::vector<quint8>(kTotal, 0);
    int duplicates = 0;
    // The one counter the main thread reads while the clients run. The other results stay on the
    // clients' thread until the final sync there.
    std::atomic<int> received{0};
    std::vector<double> latenciesMs;

    void read() {
        reader->readFrom(*socket, [this](QByteArray body) {
            // Taken once per frame, before decoding, so all messages in a frame share one arrival
            // time and the decoding cost stays out of the latency.
            const qint64 arrived = nowNs();
            const std::optional<LANSharedSnapshot> snapshot = LANSharedSnapshot::decode(body);
            // A body that can't be decoded is dropped without a count, so messages it carried show
            // up as lost unless they come again.
            if (!snapshot)
                return;
            for (const LANSharedGroup& group : snapshot->groups) {
                for (const LANSharedMessage& message : group.messages) {
                    // The text starts with its number: "42 stand by for..." gives 42.
                    const int sequence = message.text.section(QLatin1Char(' '), 0, 0).toInt();
                    if (sequence < 0 || sequence >= kTotal)
                        continue;
                    if (seen[sequence]) {
                        // A repeat does not raise the received count, so that count means distinct
                        // messages and a duplicate can't hide a loss from the pacing.
                        ++duplicates;
                        continue;
                    }
                    seen[sequence] = 1;
                    latenciesMs.push_back(double(arrived - g_publishedAt[sequence].load()) / 1e6);
                    received.fetch_add(1, std::memory_order_release);
                }
            }
            // The main thread may be waiting for the slowest client's count to rise, so it is
            // woken after the frame's messages are counted.
            wakeMainThread();
        });
    }
};

void BM_LanSharing(benchmark::State& state) {
    QTemporaryDir folder;
    SettingsStore settings(folder.filePath(QStringLiteral("settings.json")));
    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // this block, before the service is told to use that number.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::lanSharing();
    settings.setValue(profile.portKey, port);
    settings.setValue(profile.broadcastNameKey, QStringLiteral("Bench"));
    NotificationCenter center;
    SilentDiscovery discovery;
    LANGroupShareService service(
        LANGroupShareService::Dependencies{settings, center, discovery, discovery, Clock::system(),
                                           ComputerNameSource::system(), QHostAddress::LocalHost});
    service.applySettings();
    if (!service.listeningPort()) {
        state.SkipWithError("the sharing service did not start");
        return;
    }

    QList<Channel> channels;
    Group group;
    group.id = QUuid::createUuid();
    group.name = QStringLiteral("Stage");
    group.lanShareEnabled = true;
    for (int i = 0; i < kChannels; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Channel %1").arg(i + 1);
        channels << channel;
        group.channelIds << channel.id;
    }
    const QList<Group> groups{group};
    MessageList messages;
    // Publishes the group with no messages yet, so that sequence 0 is the first one a client can
    // note.
    service.publish(groups, channels, messages.messages());

    SerialQueue clientQueue(QStringLiteral("bench.lan.clients"));
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<BenchClient>());
    // The sockets are created on the clients' thread because a QTcpSocket belongs to the thread
    // that makes it; readyRead is then handled there too.
    clientQueue.sync([&] {
        for (auto& client : clients) {
            client->reader = std::make_unique<LANFrameReader>(LANSharedSnapshot::kMaxBodyLength);
            client->socket = new QTcpSocket();
            // The client is heap-allocated and outlives its socket, so the handler can keep a
            // plain pointer to it.
            BenchClient* raw = client.get();
            QObject::connect(client->socket, &QTcpSocket::readyRead, client->socket,
                             [raw] { raw->read(); });
            client->socket->connectToHost(QHostAddress::LocalHost, port);
        }
    });
    // All clients must be connected before message 0, or a late one could not be held to the full
    // count.
    if (!waitForEvents([&] { return service.clientCount() == kClients; }, 30000)) {
        state.SkipWithError("the clients did not connect");
        return;
    }

    std::vector<double> publishUs;
    publishUs.reserve(kTotal);
    double rssAt1000 = 0;
    double rssAt10000 = 0;
    auto slowest = [&] {
        int least = kTotal;
        for (auto& client : clients)
            least = std::min(least, client->received.load(std::memory_order_acquire));
        return least;
    };
    auto publishOne = [&](int sequence) {
        Message message;
        message.text = QStringLiteral("%1 stand by for the next cue, lights and sound on my mark")
                           .arg(sequence);
        // Messages go round the channels in turn: sequence 10 lands in channel index 2.
        message.channelId = channels[sequence % kChannels].id;
        messages.append(message);
        // Stored before publish() because a client may receive the message before that call
        // returns. The latency therefore includes the time spent publishing.
        g_publishedAt[sequence].store(nowNs());
        const qint64 start = nowNs();
        service.publish(groups, channels, messages.messages());
        publishUs.push_back(double(nowNs() - start) / 1e3);
        if (sequence + 1 == 1000)
            rssAt1000 = residentMiB();
        if (sequence + 1 == kTotal)
            rssAt10000 = residentMiB();
    };

    for (auto _ : state) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < kSteadyMessages; ++i) {
            publishOne(i);
            // Each due time is counted from the start, so delays don't add up: message 0 is
            // followed by a wait until 100 ms, message 299 until 30,000 ms. When late, the wait is
            // 0 and the next message goes out at once.
            const auto due = start + std::chrono::milliseconds(1000 / kSteadyRate) * (i + 1);
            const int waitMs =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(due - SteadyClock::now())
                        .count());
            // The condition is never true, so this just runs the event loop until the next message
            // is due.
            waitForEvents([] { return false; }, std::max(0, waitMs));
        }
        for (int i = kSteadyMessages; i < kTotal; ++i) {
            waitForEvents([&] { return slowest() >= i - kAhead; }, 60000);
            publishOne(i);
        }
        // Lets the last frames arrive. Whatever is still missing after 60 s counts as lost.
        waitForEvents([&] { return slowest() >= kTotal; }, 60000);
    }

    int worstLost = 0;
    int worstDuplicated = 0;
    std::vector<double> latencies;
    // Runs on the clients' thread, so no read handler is changing the tables meanwhile and each
    // socket is deleted on the thread it belongs to.
    clientQueue.sync([&] {
        for (auto& client : clients) {
            worstLost = std::max(
                worstLost, int(std::count(client->seen.begin(), client->seen.end(), quint8(0))));
            worstDuplicated = std::max(worstDuplicated, client->duplicates);
            // Pools the clients' samples, so the percentiles cover every delivery, up to 515,000
            // of them.
            latencies.insert(latencies.end(), client->latenciesMs.begin(),
                             client->latenciesMs.end());
            delete client->socket;
            client->socket = nullptr;
        }
    });
    state.counters["lost_per_client_max"] = worstLost;
    state.counters["duplicated_per_client_max"] = worstDuplicated;
    state.counters["publish_median_us"] = rankPercentile(publishUs, 0.5);
    state.counters["publish_p99_us"] = rankPercentile(publishUs, 0.99);
    state.counters["latency_p50_ms"] = rankPercentile(latencies, 0.5);
    state.counters["latency_p99_ms"] = rankPercentile(latencies, 0.99);
    state.counters["rss_at_1000_MiB"] = rssAt1000;
    state.counters["rss_at_10000_MiB"] = rssAt10000;
    std::printf(
        "LAN sharing, %d clients: lost per client (worst) %d, duplicated per client (worst) %d; "
        "publish on the main thread median %.1f us, p99 %.1f us; publish-to-client latency "
        "p50 %.2f ms, p99 %.2f ms; resident memory %.1f MiB at message 1,000, %.1f MiB at "
        "message 10,000 (growth %.1f MiB, limit 16)\n",
        kClients, worstLost, worstDuplicated, rankPercentile(publishUs, 0.5),
        rankPercentile(publishUs, 0.99), rankPercentile(latencies, 0.5),
        rankPercentile(latencies, 0.99), rssAt1000, rssAt10000, rssAt10000 - rssAt1000);
    // Checked after the figures are printed, so a failed run still shows them.
    if (worstLost != 0 || worstDuplicated != 0)
        state.SkipWithError("messages were lost or duplicated");
}
// A single iteration, since a second would reuse the same sequence numbers and count them all as
// duplicates. Real time is used because the run mostly waits.
BENCHMARK(BM_LanSharing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
