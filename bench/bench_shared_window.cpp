// A new viewer's wait with the largest windows the peers can fill: one shared group whose
// 300 newest messages are each 10,000 × U+0001 (written as "\u0001", 6 bytes a character),
// the LAN share and the dashboard fed as the main window feeds them, and a post of the same
// size every 100 ms. A probe thread opens a new LAN client and a new "/api" request every
// 130 ms (out of step with the posts) and notes, from its connect, the first byte and the
// whole "full" or answer in hand (not parsed). Three cases, 40 probes each:
//   empty      the group shared with no message, published every 100 ms
//   full       the full window, a post every 100 ms
//   unchanged  the full window, no post: every "full" and answer ready-made (the bytes alone)
// Prints p50, p90 and max of each figure, the main thread's cost of one post (publish and
// dashboard snapshot), the ratios full/empty and full/unchanged, and the load average.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "event_wait.h"
#include "free_port.h"
#include "model/message_list.h"
#include "network/advertised_service_profile.h"
#include "network/dashboard_content.h"
#include "network/lan_group_share_service.h"
#include "network/web_dashboard_service.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "rank_percentile.h"
#include "silent_discovery.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kProbes = 40;
constexpr int kProbeEveryMs = 130;
constexpr int kPostEveryMs = 100;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).trimmed();
}

// A blocking loopback connection with generous time-outs, so a stuck server ends a probe
// instead of the benchmark.
int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = qToBigEndian(port);
    address.sin_addr.s_addr = qToBigEndian(quint32(INADDR_LOOPBACK));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Timing {
    double firstByteMs = -1;
    double wholeMs = -1;
    qint64 bytes = 0;
};

// Reads up to `wanted` bytes (all until the end when negative); notes the first byte.
bool readInto(int fd, qint64 wanted, Timing& timing, SteadyClock::time_point start,
              QByteArray* keep = nullptr) {
    static thread_local std::vector<char> buffer(1 << 20);
    qint64 got = 0;
    while (wanted < 0 || got < wanted) {
        const size_t ask = wanted < 0
                               ? buffer.size()
                               : size_t(std::min<qint64>(qint64(buffer.size()), wanted - got));
        const ssize_t n = ::recv(fd, buffer.data(), ask, 0);
        if (n < 0)
            return false;
        if (n == 0)
            return wanted < 0;
        if (timing.firstByteMs < 0)
            timing.firstByteMs = msSince(start);
        if (keep)
            keep->append(buffer.data(), n);
        got += n;
        timing.bytes += n;
    }
    return true;
}

Timing probeLAN(quint16 port) {
    Timing timing;
    const auto start = SteadyClock::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return timing;
    QByteArray header;
    if (readInto(fd, 4, timing, start, &header) && header.size() == 4) {
        const qint64 length = qFromBigEndian<quint32>(header.constData());
        if (readInto(fd, length, timing, start))
            timing.wholeMs = msSince(start);
    }
    ::close(fd);
    return timing;
}

Timing probeAPI(quint16 port) {
    Timing timing;
    const auto start = SteadyClock::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return timing;
    const QByteArray request =
        QStringLiteral("GET /api HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(port).toLatin1();
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size() &&
        readInto(fd, -1, timing, start))
        timing.wholeMs = msSince(start);
    ::close(fd);
    return timing;
}

struct CaseResult {
    std::vector<double> lanFirst, lanWhole, apiFirst, apiWhole, postUs;
    qint64 lanBytes = 0;
    qint64 apiBytes = 0;
    int failures = 0;
};

enum class Case { empty, full, unchanged };

CaseResult runCase(Case which) {
    CaseResult result;
    QTemporaryDir folder;
    SettingsStore settings(folder.filePath(QStringLiteral("settings.json")));
    const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::lanSharing();
    const quint16 lanPort = freePort();
    settings.setValue(profile.portKey, lanPort);
    settings.setValue(profile.broadcastNameKey, QStringLiteral("Bench"));
    NotificationCenter center;
    SilentDiscovery discovery;
    LANGroupShareService share(
        LANGroupShareService::Dependencies{settings, center, discovery, discovery, Clock::system(),
                                           ComputerNameSource::system(), QHostAddress::LocalHost});
    share.applySettings();
    WebDashboardService dashboard(Clock::system(), QHostAddress::LocalHost);
    const quint16 apiPort = freePort();
    dashboard.start(apiPort);
    if (!share.listeningPort() ||
        !waitForEvents([&] { return dashboard.stateText() == WebDashboardService::kRunning; },
                       10000)) {
        result.failures = -1;
        return result;
    }

    Channel channel;
    channel.name = QStringLiteral("Floor");
    Group group;
    group.name = QStringLiteral("Stage");
    group.lanShareEnabled = true;
    group.lanTextInputEnabled = true;
    group.channelIds = {channel.id};
    const QList<Channel> channels{channel};
    const QList<Group> groups{group};
    MessageList messages;
    const QString largest(10000, QChar(0x1));
    auto post = [&](bool withMessage) {
        if (withMessage) {
            Message message;
            message.text = largest;
            message.channelId = channel.id;
            message.groupId = group.id;
            message.isKeyboardInput = true;
            messages.append(message);
        }
        const auto start = SteadyClock::now();
        share.publish(groups, channels, messages.messages());
        dashboard.updateSnapshot(channels, groups,
                                 messages.messages().newest(kDashboardMessageWindow));
        result.postUs.push_back(msSince(start) * 1000.0);
    };
    if (which != Case::empty) {
        for (int i = 0; i < LANGroupShareService::kMessageWindow; ++i) {
            Message message;
            message.text = largest;
            message.channelId = channel.id;
            message.groupId = group.id;
            messages.append(message);
        }
    }
    post(false);
    result.postUs.clear();

    QTimer poster;
    poster.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poster, &QTimer::timeout, [&] { post(which == Case::full); });
    if (which != Case::unchanged)
        poster.start(kPostEveryMs);

    std::atomic<bool> done{false};
    std::thread prober([&] {
        for (int i = 0; i < kProbes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kProbeEveryMs));
            const Timing lan = probeLAN(lanPort);
            const Timing api = probeAPI(apiPort);
            if (lan.wholeMs < 0 || api.wholeMs < 0) {
                ++result.failures;
                continue;
            }
            result.lanFirst.push_back(lan.firstByteMs);
            result.lanWhole.push_back(lan.wholeMs);
            result.apiFirst.push_back(api.firstByteMs);
            result.apiWhole.push_back(api.wholeMs);
            result.lanBytes = lan.bytes;
            result.apiBytes = api.bytes;
        }
        done = true;
        wakeMainThread();
    });
    waitForEvents([&] { return done.load(); }, 600000);
    prober.join();
    poster.stop();
    return result;
}

void print(const char* name, const CaseResult& r) {
    std::printf(
        "%-9s LAN full %6.2f MB: first byte p50 %7.2f p90 %7.2f max %7.2f ms, whole p50 %7.2f "
        "p90 %7.2f max %7.2f ms | /api %6.2f MB: first byte p50 %7.2f p90 %7.2f max %7.2f ms, "
        "whole p50 %7.2f p90 %7.2f max %7.2f ms | post on the main thread p50 %.0f max %.0f us"
        " | failed probes %d\n",
        name, double(r.lanBytes) / 1e6, rankPercentile(r.lanFirst, 0.5),
        rankPercentile(r.lanFirst, 0.9), rankPercentile(r.lanFirst, 1),
        rankPercentile(r.lanWhole, 0.5), rankPercentile(r.lanWhole, 0.9),
        rankPercentile(r.lanWhole, 1), double(r.apiBytes) / 1e6, rankPercentile(r.apiFirst, 0.5),
        rankPercentile(r.apiFirst, 0.9), rankPercentile(r.apiFirst, 1),
        rankPercentile(r.apiWhole, 0.5), rankPercentile(r.apiWhole, 0.9),
        rankPercentile(r.apiWhole, 1), rankPercentile(r.postUs, 0.5), rankPercentile(r.postUs, 1),
        r.failures);
}

void BM_SharedWindow(benchmark::State& state) {
    // The line about messages left out of the windows, and the dashboard's, are not measured.
    ConsoleDiscard quiet;
    for (auto _ : state) {
        const CaseResult empty = runCase(Case::empty);
        const CaseResult full = runCase(Case::full);
        const CaseResult unchanged = runCase(Case::unchanged);
        if (empty.failures < 0 || full.failures < 0 || unchanged.failures < 0) {
            state.SkipWithError("a service did not start");
            return;
        }
        print("empty", empty);
        print("full", full);
        print("unchanged", unchanged);
        const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
            return rankPercentile(a, 0.5) / std::max(1e-6, rankPercentile(b, 0.5));
        };
        std::printf(
            "ratios of the medians, full/empty: LAN first byte %.2f, /api first byte %.2f; "
            "full/unchanged: LAN whole %.2f, /api whole %.2f (target at most 2)\n"
            "load average %s (8 cores shared with other builds)\n",
            ratio(full.lanFirst, empty.lanFirst), ratio(full.apiFirst, empty.apiFirst),
            ratio(full.lanWhole, unchanged.lanWhole), ratio(full.apiWhole, unchanged.apiWhole),
            qPrintable(loadAverage()));
        state.counters["lan_first_byte_ratio"] = ratio(full.lanFirst, empty.lanFirst);
        state.counters["api_first_byte_ratio"] = ratio(full.apiFirst, empty.apiFirst);
        state.counters["lan_whole_ratio"] = ratio(full.lanWhole, unchanged.lanWhole);
        state.counters["api_whole_ratio"] = ratio(full.apiWhole, unchanged.apiWhole);
    }
}
BENCHMARK(BM_SharedWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
