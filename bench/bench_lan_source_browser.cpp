// The LAN source browser against 12 hosts on loopback that send large snapshots, with the
// browser's own bounds, for 20 s each:
//   BM_LanSourceBrowserHeldSnapshots  each host announces a 64 MiB snapshot, sends 60 MiB of
//                                     it and holds the connection; prints the process's peak
//                                     resident memory above its idle level (goal: at most
//                                     300 MB), the most the links held of unfinished
//                                     snapshots, and how often a host was let go
//   BM_LanSourceBrowserKeptSnapshots  each host sends a complete, valid snapshot of about
//                                     60 MiB and holds; prints the peak above idle, the most
//                                     the links kept of delivered snapshots, and how often a
//                                     host was let go
// Every time the browser lets a host go it comes back a second later and the host starts
// over. The hosts run on threads of their own and send from shared buffers, so they add
// nothing to the memory measured.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "event_wait.h"
#include "network/lan_source_browser.h"
#include "silent_discovery.h"

namespace {

constexpr int kHosts = 12;
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kAnnounced = 64 * kMiB;
constexpr qint64 kSent = 60 * kMiB;
constexpr int kRunMs = 20000;

// "VmRSS" or "VmHWM" of this process, in MB.
double statusMB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1000.0;
    }
    return 0;
}

// The peak resident size starts again from the current one.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// One host: takes each connection the browser makes, sends the header announcing
// `announced` bytes and then `sent` bytes of the body (`pattern` repeated, or `body` when
// given), and holds until the browser lets go.
class HoldingHost {
public:
    HoldingHost() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 4);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }

    quint16 port() const { return m_port; }

    void start(const QByteArray& pattern) {
        m_thread = std::thread([this, &pattern] { serve(pattern, kAnnounced, kSent); });
    }
    void startComplete(const QByteArray& body) {
        m_thread = std::thread([this, &body] { serve(body, body.size(), body.size()); });
    }

    void finish() {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (const int fd = m_current.load(); fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    std::atomic<int> connections{0};

private:
    void serve(const QByteArray& pattern, qint64 announced, qint64 toSend) {
        while (!m_stopping) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_current = fd;
            ++connections;
            char header[4];
            qToBigEndian(quint32(announced), header);
            bool open = ::send(fd, header, sizeof header, MSG_NOSIGNAL) == 4;
            for (qint64 sent = 0; open && sent < toSend && !m_stopping;) {
                const qint64 offset = sent % pattern.size();
                const qint64 chunk = std::min(pattern.size() - offset, toSend - sent);
                const ssize_t n =
                    ::send(fd, pattern.constData() + offset, size_t(chunk), MSG_NOSIGNAL);
                open = n > 0;
                sent += std::max<ssize_t>(n, 0);
            }
            // Holds: a read ends when the browser closes the link (or the benchmark ends).
            char byte;
            while (open && !m_stopping && ::recv(fd, &byte, 1, 0) > 0) {
            }
            m_current = -1;
            ::close(fd);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<int> m_current{-1};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// What one run against the hosts saw.
struct Run {
    double idleMB = 0;
    double peakMB = 0;
    qint64 most = 0;  // the largest reading of `measure`
    int connections = 0;
};

// Starts each host with `start`, adds it to a browser of its own and runs for kRunMs,
// reading `measure` off the browser as it goes.
template <typename Start, typename Measure>
Run runAgainstHosts(benchmark::State& state, Start start, Measure measure) {
    SilentDiscovery discovery;
    std::vector<std::unique_ptr<HoldingHost>> hosts;
    for (int i = 0; i < kHosts; ++i)
        hosts.push_back(std::make_unique<HoldingHost>());
    LANSourceBrowser browser(discovery);
    waitForEvents([] { return false; }, 200);
    Run run;
    run.idleMB = statusMB("VmRSS:");
    resetPeak();
    for (auto _ : state) {
        for (auto& host : hosts) {
            start(*host);
            browser.addManualEndpoint(QStringLiteral("127.0.0.1"), host->port());
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
        while (std::chrono::steady_clock::now() < end) {
            waitForEvents([] { return false; }, 50);
            run.most = std::max(run.most, measure(browser));
        }
    }
    run.peakMB = statusMB("VmHWM:");
    browser.stop();
    for (auto& host : hosts) {
        host->finish();
        run.connections += host->connections.load();
    }
    state.counters["idle_MB"] = run.idleMB;
    state.counters["peak_above_idle_MB"] = run.peakMB - run.idleMB;
    return run;
}

void BM_LanSourceBrowserHeldSnapshots(benchmark::State& state) {
    const QByteArray pattern(kMiB, 'x');
    const Run run = runAgainstHosts(
        state, [&](HoldingHost& host) { host.start(pattern); },
        [](const LANSourceBrowser& browser) { return browser.unfinishedSnapshotBytes(); });
    state.counters["most_held_MiB"] = double(run.most) / double(kMiB);
    std::printf(
        "LAN source browser, %d hosts each holding 60 MiB of a 64 MiB snapshot for %d s: "
        "resident memory idle %.1f MB, peak %.1f MB, peak above idle %.1f MB (goal at most "
        "300); the links held at most %.1f MiB of unfinished snapshots (limit %.0f MiB); "
        "%d connections taken, %d of them after the browser let a host go\n",
        kHosts, kRunMs / 1000, run.idleMB, run.peakMB, run.peakMB - run.idleMB,
        double(run.most) / double(kMiB),
        double(LANSourceBrowser::Limits().maxHeldBytes) / double(kMiB), run.connections,
        run.connections - kHosts);
}
BENCHMARK(BM_LanSourceBrowserHeldSnapshots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A valid snapshot body of about `bytes`: one group of messages of 10,000 characters.
QByteArray largeSnapshotBody(qint64 bytes) {
    LANSharedSnapshot snapshot;
    snapshot.kind = LANSharedSnapshot::kFull;
    snapshot.hostName = QStringLiteral("Large");
    LANSharedGroup group;
    group.id = QStringLiteral("group");
    group.name = QStringLiteral("Stage");
    const QString text(10000, QLatin1Char('x'));
    for (qint64 i = 0; i < bytes / 10100; ++i) {
        LANSharedMessage message;
        message.id = QString::number(i);
        message.text = text;
        group.messages.append(message);
    }
    snapshot.groups.append(group);
    return snapshot.encode().value_or(QByteArray());
}

void BM_LanSourceBrowserKeptSnapshots(benchmark::State& state) {
    const QByteArray body = largeSnapshotBody(kSent);
    const Run run = runAgainstHosts(
        state, [&](HoldingHost& host) { host.startComplete(body); },
        [](const LANSourceBrowser& browser) { return browser.keptSnapshotBytes(); });
    state.counters["most_kept_MiB"] = double(run.most) / double(kMiB);
    std::printf(
        "LAN source browser, %d hosts each sending a complete %.1f MiB snapshot for %d s: "
        "resident memory idle %.1f MB (the hosts' shared body included), peak %.1f MB, peak "
        "above idle %.1f MB; the links kept at most %.1f MiB of snapshots (limit %.0f MiB); "
        "%d connections taken, %d of them after the browser let a host go\n",
        kHosts, double(body.size()) / double(kMiB), kRunMs / 1000, run.idleMB, run.peakMB,
        run.peakMB - run.idleMB, double(run.most) / double(kMiB),
        double(LANSourceBrowser::Limits().maxKeptBytes) / double(kMiB), run.connections,
        run.connections - kHosts);
}
BENCHMARK(BM_LanSourceBrowserKeptSnapshots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
