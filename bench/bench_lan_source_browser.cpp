// The LAN source browser against 12 hosts on loopback that send large snapshots, with the
// browser's own bounds, for 20 s each:
//   BM_LanSourceBrowserHeldSnapshots  each host announces a 64 MiB snapshot, sends 60 MiB of
//                                     it and holds the connection; prints the process's peak
//                                     resident memory above its idle level (goal: at most
//                                     300 MB), the most the links held of unfinished
//                                     snapshots, and how often a host was let go
//   BM_LanSourceBrowserKeptSnapshots  each host sends a complete, valid snapshot of about
//                                     60 MiB, and again every 10 s; prints the peak above
//                                     idle (goal: at most 300 MB), the most the links kept of
//                                     decoded records, and how often a host was let go
// Every time the browser lets a host go it comes back a second later and the host starts
// over. The hosts run on threads of their own and send from shared buffers, so they add
// nothing to the memory measured.
//   BM_LanSourceBrowserApply          one host sends a snapshot of 120,000 groups (one
//                                     channel each), the same again, then one with one group
//                                     renamed; prints the main thread's longest busy stretch
//                                     while each is applied (goal: at most 50 ms) and how
//                                     often the entries were published, with bounds that
//                                     admit it, and with the browser's own bounds (which
//                                     refuse it)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "event_wait.h"
#include "network/lan_frame_reader.h"
#include "network/lan_source_browser.h"
#include "platform/free_memory.h"
#include "silent_discovery.h"

namespace {

constexpr int kHosts = 12;
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kAnnounced = 64 * kMiB;
constexpr qint64 kSent = 60 * kMiB;
constexpr int kRunMs = 20000;
constexpr int kResendMs = 10000;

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

// A socket listening on a loopback port the system picks, with room for `backlog` waiting
// connections; the port goes to `port`.
int listenOnLoopback(int backlog, quint16& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// One host: takes each connection the browser makes, sends the header announcing
// `announced` bytes and then `sent` bytes of the body (`pattern` repeated, or `body` when
// given), and holds until the browser lets go.
class HoldingHost {
public:
    HoldingHost() { m_listener = listenOnLoopback(4, m_port); }

    quint16 port() const { return m_port; }

    void start(const QByteArray& pattern) {
        m_thread = std::thread([this, &pattern] { serve(pattern, kAnnounced, kSent); });
    }
    // Sends `body` whole, and again every kResendMs while the link holds.
    void startComplete(const QByteArray& body) {
        m_thread = std::thread([this, &body] { serve(body, body.size(), body.size(), kResendMs); });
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
    void serve(const QByteArray& pattern, qint64 announced, qint64 toSend, int resendMs = -1) {
        while (!m_stopping) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_current = fd;
            ++connections;
            bool open = true;
            do {
                char header[4];
                qToBigEndian(quint32(announced), header);
                open = ::send(fd, header, sizeof header, MSG_NOSIGNAL) == 4;
                for (qint64 sent = 0; open && sent < toSend && !m_stopping;) {
                    const qint64 offset = sent % pattern.size();
                    const qint64 chunk = std::min(pattern.size() - offset, toSend - sent);
                    const ssize_t n =
                        ::send(fd, pattern.constData() + offset, size_t(chunk), MSG_NOSIGNAL);
                    open = n > 0;
                    sent += std::max<ssize_t>(n, 0);
                }
                // Holds: a read ends when the browser closes the link (or the benchmark
                // ends); with `resendMs`, the snapshot goes again each time that passes.
                pollfd watch{fd, POLLIN, 0};
                while (open && !m_stopping) {
                    const int ready = ::poll(&watch, 1, resendMs);
                    if (ready == 0)
                        break;
                    char byte;
                    open = ready > 0 && ::recv(fd, &byte, 1, 0) > 0;
                }
            } while (open && !m_stopping && resendMs > 0);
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
    // What building the hosts' buffers freed would otherwise count as idle and be reused.
    returnFreeMemoryToSystem();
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
        "LAN source browser, %d hosts each sending a complete %.1f MiB snapshot for %d s "
        "(again every %d s): resident memory idle %.1f MB (the hosts' shared body included), "
        "peak %.1f MB, peak above idle %.1f MB (goal at most 300); the links kept at most "
        "%.1f MiB of decoded records (limit %.0f MiB); %d connections taken, %d of them after "
        "the browser let a host go\n",
        kHosts, double(body.size()) / double(kMiB), kRunMs / 1000, kResendMs / 1000, run.idleMB,
        run.peakMB, run.peakMB - run.idleMB, double(run.most) / double(kMiB),
        double(LANSourceBrowser::Limits().maxKeptBytes) / double(kMiB), run.connections,
        run.connections - kHosts);
}
BENCHMARK(BM_LanSourceBrowserKeptSnapshots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The main thread's longest stretch of work between two sleeps of its event loop, from
// begin() on: in real time, and in the thread's own processor time (which a loaded machine's
// scheduler does not stretch).
class BusyMeter {
public:
    BusyMeter() {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &m_context,
                         [this] { start(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &m_context, [this] {
            if (m_busy.isValid()) {
                m_longestNs = std::max(m_longestNs, m_busy.nsecsElapsed());
                m_longestCpuNs = std::max(m_longestCpuNs, threadCpuNs() - m_cpuStart);
            }
            m_busy.invalidate();
        });
    }
    void begin() {
        m_longestNs = 0;
        m_longestCpuNs = 0;
        start();
    }
    double longestMs() const { return double(m_longestNs) / 1e6; }
    double longestCpuMs() const { return double(m_longestCpuNs) / 1e6; }

private:
    static qint64 threadCpuNs() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    void start() {
        m_busy.start();
        m_cpuStart = threadCpuNs();
    }

    QObject m_context;
    QElapsedTimer m_busy;
    qint64 m_cpuStart = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestCpuNs = 0;
};

// A host on loopback that takes one connection; send() writes a frame to it from a thread
// of its own, so the main thread's loop is not held.
class ScriptedHost {
public:
    ScriptedHost() { m_listener = listenOnLoopback(1, m_port); }
    ~ScriptedHost() {
        if (m_fd >= 0)
            ::close(m_fd);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    bool accept() {
        m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_fd >= 0;
    }
    // Returns at once; the bytes go while the caller's loop runs.
    void send(const QByteArray& frame) {
        if (m_writer.joinable())
            m_writer.join();
        m_writer = std::thread([fd = m_fd, &frame] {
            for (qsizetype sent = 0; sent < frame.size();) {
                const ssize_t n =
                    ::send(fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += n;
            }
        });
    }
    void finish() {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_writer.joinable())
            m_writer.join();
    }

private:
    int m_listener = -1;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_writer;
};

// `groups` groups of one channel each; with `rename`, the middle one renamed (it keeps its
// place).
LANSharedSnapshot manyGroups(int groups, bool rename = false) {
    LANSharedSnapshot snapshot;
    snapshot.kind = LANSharedSnapshot::kFull;
    snapshot.hostName = QStringLiteral("Many");
    snapshot.groups.reserve(groups);
    for (int g = 0; g < groups; ++g) {
        LANSharedGroup group;
        group.id = QStringLiteral("group-%1").arg(g);
        group.name = QStringLiteral("Group %1").arg(g, 6, 10, QLatin1Char('0'));
        group.channels.append({QStringLiteral("channel-%1").arg(g),
                               QStringLiteral("Channel %1").arg(g), std::nullopt});
        snapshot.groups.append(group);
    }
    if (rename)
        snapshot.groups[groups / 2].name += QStringLiteral(" renamed");
    return snapshot;
}

void BM_LanSourceBrowserApply(benchmark::State& state) {
    constexpr int kGroups = 120000;
    const bool admitted = state.range(0) != 0;
    const QByteArray first = lanFrame(*manyGroups(kGroups).encode());
    const QByteArray renamed = lanFrame(*manyGroups(kGroups, true).encode());
    SilentDiscovery discovery;
    LANSourceBrowser::Limits limits;
    if (admitted)
        limits.counts = {kGroups, 1, kGroups};
    LANSourceBrowser browser(discovery, Clock::system(), limits);
    int publications = 0;
    QString shownName;
    // What a view does with each publication: takes the list and reads its first host.
    QObject::connect(&browser, &LANSourceBrowser::hostSessionsChanged, &browser, [&] {
        ++publications;
        const QList<LANSourceBrowser::HostSession> sessions = browser.hostSessions();
        shownName = sessions.isEmpty() || sessions.first().groups.isEmpty()
                        ? QString()
                        : sessions.first().groups.value(kGroups / 2).name;
    });
    BusyMeter meter;
    ScriptedHost host;
    browser.addManualEndpoint(QStringLiteral("127.0.0.1"), host.port());
    if (!host.accept())
        return;
    waitForEvents([&] { return publications >= 2; }, 10000);  // added, then connected
    struct Step {
        const char* what;
        const QByteArray* frame;
        // What the entry shows once the step is applied; empty: the step changes nothing,
        // and is given time to be read and decoded instead.
        QString shown;
        double longestMs = 0;
        double longestCpuMs = 0;
        int publications = 0;
    };
    const QString firstName = manyGroups(kGroups).groups.at(kGroups / 2).name;
    const QString renamedName = manyGroups(kGroups, true).groups.at(kGroups / 2).name;
    std::vector<Step> steps{{"first", &first, admitted ? firstName : QString()},
                            {"the same again", &first, QString()},
                            {"one group renamed", &renamed, admitted ? renamedName : QString()}};
    for (auto _ : state) {
        for (Step& step : steps) {
            const int before = publications;
            meter.begin();
            host.send(*step.frame);
            if (step.shown.isEmpty())
                waitForEvents([] { return false; }, 8000);
            else
                waitForEvents([&] { return shownName == step.shown; }, 60000);
            step.longestMs = meter.longestMs();
            step.longestCpuMs = meter.longestCpuMs();
            step.publications = publications - before;
        }
    }
    browser.stop();
    host.finish();
    std::printf("LAN source browser, a snapshot of %d groups (%.1f MiB), bounds %s:\n", kGroups,
                double(first.size()) / double(kMiB),
                admitted ? "raised to admit it" : "the browser's own (at most 10000 groups)");
    for (const Step& step : steps) {
        std::printf(
            "  %-18s main thread's longest busy stretch %.2f ms (goal at most 50; %.2f ms of "
            "its processor time), %d publication(s)\n",
            step.what, step.longestMs, step.longestCpuMs, step.publications);
        state.counters[std::string(step.what) + "_ms"] = step.longestMs;
    }
}
BENCHMARK(BM_LanSourceBrowserApply)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
