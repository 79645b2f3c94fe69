// The three listening servers under a churning crowd: a legitimate client's round trip
// through each (a LAN post to the delta that carries it back, through the main thread; a
// plug-in's ping to its pong; a dashboard request on a new connection to its answer) with no
// crowd and with 3,000 connections from 300 loopback addresses that reopen at once whatever
// the server closes (at most 2,000 a second), against 1,000 slots per server, so that every
// newcomer evicts. Prints
// per server the round trip's p50 and p99 in both runs, the ratio of the p99s (target at
// most 3) and the crowd's reopenings per second. Each run is bounded in time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "event_wait.h"
#include "model/message.h"
#include "network/advertised_service_profile.h"
#include "network/lan_client_command.h"
#include "network/lan_frame_reader.h"
#include "network/lan_group_share_service.h"
#include "network/lan_shared_snapshot.h"
#include "network/network_defaults.h"
#include "network/web_dashboard_service.h"
#include "network/wendrel_frame_reader.h"
#include "network/wendrel_messages.h"
#include "network/wendrel_share_service.h"
#include "platform/computer_name_source.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "silent_discovery.h"

namespace {

// Each of the three benchmarks sets up one service in this process on a free loopback port, then
// calls measure twice, first alone and then with a Crowd, and hands both Runs to report. The main
// thread runs the event loop inside waitForEvents, while the timed client works with blocking
// sockets on a guest thread and the crowd has a third thread. The threads share little: the
// Crowd's atomics, the finished flag, and a Run that is read only after the guest is joined. The
// listening service must be up before the first connectGuest.
constexpr int kSlots = 1000;
// 3,000 connections over 300 addresses make 10 for each address, and three times as many
// connections as the server has slots.
constexpr int kCrowd = 3000;
constexpr int kCrowdAddresses = 300;
constexpr int kReopenRate = 2000;
// With starts 20 ms apart, 200 round trips take at least about 4 seconds per run.
constexpr int kRoundTrips = 200;
constexpr auto kSpacing = std::chrono::milliseconds(20);
constexpr int kRunDeadlineMs = 60000;
using Steady = std::chrono::steady_clock;

// Listening on port 0 lets the system pick an unused port. The probe closes as it goes out of
// scope, which frees the port for the service that is started on it next.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Both arguments are in host byte order and are converted here. Port 0 in a source address leaves
// the choice of port to the system.
sockaddr_in loopback(quint32 address, quint16 port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address);
    return in;
}

// A blocking socket from 127.0.0.200 (an address of no crowd) to `port`, or -1.
int connectGuest(quint16 port) {
    // The guest binds its own source address so that a server counting connections by address does
    // not count it among the crowd's.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in from = loopback(0x7f0000c8, 0);
    const sockaddr_in to = loopback(INADDR_LOOPBACK, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the bytes, so the loop goes on from what was accepted. MSG_NOSIGNAL
// turns a write to a connection the server has closed into a false result; without it SIGPIPE
// could end the whole benchmark.
bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// `kCrowd` connections from `kCrowdAddresses` addresses (127.1.x.y) to `port`, each reopened
// as soon as the server closes it (at most kReopenRate a second), on a thread of its own; whatever
// the server sends is read and dropped. Stops when it goes.
class Crowd {
public:
    explicit Crowd(quint16 port) : m_port(port), m_thread([this] { run(); }) {}
    // The flag ends the loop in run, which looks at it after every epoll_wait, so the join
    // normally waits no longer than about 50 ms. The join must come before the members that the
    // thread uses are destroyed.
    ~Crowd() {
        m_stop = true;
        m_thread.join();
    }
    qint64 reopened() const { return m_reopened; }
    int open() const { return m_open; }

private:
    void run() {
        const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        // The descriptor of each crowd connection by its index, -1 while it is closed. The index
        // travels in the epoll event, so a reopened connection keeps its index, and with it its
        // source address, whatever its new descriptor is.
        std::vector<int> fds(kCrowd, -1);
        const auto openOne = [&](int index) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            // Puts off the choice of source port from bind to connect, when the destination is
            // known, so that many sockets bound to an address do not each reserve a port early.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
            const int a = index % kCrowdAddresses;
            const sockaddr_in from = loopback(0x7f010000 + quint32(a / 250) * 256 + 1 + a % 250, 0);
            const sockaddr_in to = loopback(INADDR_LOOPBACK, m_port);
            ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            // The socket is non-blocking, so connect usually returns before the handshake ends; a
            // failed or refused connection shows up later as an error event and is handled like a
            // closed one.
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u32 = quint32(index);
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
            fds[size_t(index)] = fd;
        };
        for (int i = 0; i < kCrowd; ++i)
            openOne(i);
        m_open = kCrowd;
        // Reopened at most kReopenRate a second, as a crowd of real clients would be.
        std::vector<int> closed;
        double budget = 0;
        auto refilled = Steady::now();
        epoll_event events[256];
        char sink[16384];
        while (!m_stop) {
            // With closed connections waiting, the short timeout comes back every 2 ms to spend
            // new budget, about 4 reopenings' worth. With none waiting, 50 ms is enough to notice
            // m_stop.
            const int count = ::epoll_wait(epoll, events, 256, closed.empty() ? 50 : 2);
            for (int i = 0; i < count; ++i) {
                const int index = int(events[i].data.u32);
                const int fd = fds[size_t(index)];
                if (fd < 0)
                    continue;
                bool gone = events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP);
                // Reads until nothing is left. The events are level-triggered, so unread bytes
                // would wake the loop again at once, and a server whose output is not taken would
                // see its send buffers fill.
                while (!gone) {
                    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (n > 0)
                        continue;
                    // Zero bytes means the server closed in order. An error other than "nothing to
                    // read now", such as a reset, also counts as closed.
                    gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                if (gone) {
                    ::close(fd);
                    fds[size_t(index)] = -1;
                    // The index only joins the queue here; the reopening waits for budget below,
                    // so a burst of evictions does not become a burst of connections above the
                    // rate.
                    closed.push_back(index);
                }
            }
            const auto now = Steady::now();
            // A token bucket: 2 ms of elapsed time adds 4 reopenings, and the cap of 200, a tenth
            // of a second's worth, stops a long pause from being repaid in one large burst.
            budget = std::min(
                double(kReopenRate) / 10,
                budget + std::chrono::duration<double>(now - refilled).count() * kReopenRate);
            refilled = now;
            while (budget >= 1 && !closed.empty()) {
                openOne(closed.back());
                closed.pop_back();
                budget -= 1;
                ++m_reopened;
            }
        }
        for (int fd : fds)
            ::close(fd);
        ::close(epoll);
    }

    const quint16 m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_reopened{0};
    std::atomic<int> m_open{0};
    // Declared last because members are initialized in declaration order: the thread starts
    // running at once and must find the port, the stop flag and the counters already built.
    std::thread m_thread;
};

// Takes a copy because it sorts. The index is p times the count, rounded down and held to the last
// element: of 200 values, 0.5 picks index 100 and 0.99 picks index 198, the second largest. No
// values give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

struct Run {
    // Holds successful round trips only; the others are counted in failures and do not enter the
    // percentiles.
    std::vector<double> roundTripsMs;
    double reopenedPerSecond = 0;
    int failures = 0;
};

// `kRoundTrips` round trips `kSpacing` apart by `roundTrip` (on a thread of its own, true
// when the answer came), with or without the crowd; the main thread serves meanwhile.
Run measure(quint16 port, bool crowded, const std::function<bool()>& roundTrip) {
    Run run;
    std::unique_ptr<Crowd> crowd;
    if (crowded) {
        crowd = std::make_unique<Crowd>(port);
        // The crowd is at full churn before the first round trip.
        waitForEvents([] { return false; }, 2000);
    }
    // Taken after the warm-up, together with the start time, so that the reopenings of the crowd's
    // build-up do not enter the rate.
    const qint64 reopenedBefore = crowd ? crowd->reopened() : 0;
    const auto start = Steady::now();
    std::atomic<bool> finished{false};
    // The guest alone writes to run while it lives, and the main thread reads it only after the
    // join, so run needs no lock. The round trips must be off the main thread because they block,
    // while the servers need that thread's event loop.
    std::thread guest([&] {
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto sent = Steady::now();
            if (roundTrip())
                run.roundTripsMs.push_back(
                    std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
            else
                ++run.failures;
            // Counts the spacing from the start of the round trip, not its end. One that took 5 ms
            // is followed by a 15 ms pause; one that took longer than 20 ms is followed by the
            // next at once.
            std::this_thread::sleep_until(sent + kSpacing);
        }
        // Set before the wake-up, so that the main thread finds it true when it checks its
        // condition again.
        finished = true;
        wakeMainThread();
    });
    waitForEvents([&] { return finished.load(); }, kRunDeadlineMs);
    guest.join();
    if (crowd) {
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        run.reopenedPerSecond = double(crowd->reopened() - reopenedBefore) / seconds;
    }
    return run;
}

void report(benchmark::State& state, const char* name, const Run& quiet, const Run& crowded) {
    const double quietP99 = percentile(quiet.roundTripsMs, 0.99);
    const double crowdedP99 = percentile(crowded.roundTripsMs, 0.99);
    state.counters["quiet_p99_ms"] = quietP99;
    state.counters["crowded_p99_ms"] = crowdedP99;
    // A crowded p99 of 6 ms against a quiet one of 2 ms gives 3, the most the target allows.
    state.counters["ratio"] = crowdedP99 / quietP99;
    state.counters["reopened_per_s"] = crowded.reopenedPerSecond;
    std::printf(
        "%s round trip: alone p50 %.2f ms p99 %.2f ms | with %d churning connections "
        "from %d addresses (%.0f reopened/s) p50 %.2f ms p99 %.2f ms | p99 ratio %.2f "
        "| failures %d + %d\n",
        name, percentile(quiet.roundTripsMs, 0.5), quietP99, kCrowd, kCrowdAddresses,
        crowded.reopenedPerSecond, percentile(crowded.roundTripsMs, 0.5), crowdedP99,
        crowdedP99 / quietP99, quiet.failures, crowded.failures);
    std::fflush(stdout);
}

// Raises the soft limit to the hard one, which needs no privilege. Client and server ends live in
// the same process, so a run needs the crowd's 3,000 descriptors plus those of the server's slots,
// more than a common soft limit of 1,024.
void raiseOpenFiles() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Reads whole LAN frames from a blocking socket until one carries `marker`.
bool readUntil(int fd, LANFrameReader& reader, const QByteArray& marker) {
    bool found = false;
    char chunk[65536];
    while (!found) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        // A chunk may hold several frames or end inside one, so the caller passes the same reader
        // for the whole connection. Once set, found stays set, even if later frames of the same
        // chunk lack the marker.
        reader.feedUntil(QByteArrayView(chunk, n), [&](QByteArray body) {
            found = found || body.contains(marker);
            return true;
        });
    }
    return true;
}

void BM_LanShare(benchmark::State& state) {
    raiseOpenFiles();
    QTemporaryDir folder;
    SettingsStore settings(folder.filePath(QStringLiteral("settings.json")));
    const quint16 port = freePort();
    const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::lanSharing();
    settings.setValue(profile.portKey, port);
    settings.setValue(profile.broadcastNameKey, QStringLiteral("Bench"));
    NotificationCenter center;
    SilentDiscovery discovery;
    LANShareServer::Limits limits;
    limits.maxConnections = kSlots;
    LANGroupShareService service(LANGroupShareService::Dependencies{
        settings, center, discovery, discovery, Clock::system(), ComputerNameSource::system(),
        QHostAddress::LocalHost, limits});
    service.applySettings();
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = QStringLiteral("Stage");
    Group group;
    group.id = QUuid::createUuid();
    group.name = QStringLiteral("Stage");
    group.channelIds = {channel.id};
    group.lanShareEnabled = true;
    group.lanTextInputEnabled = true;
    QList<Message> messages;
    service.publish({group}, {channel}, messages);
    // Every post is added to the transcript and published, as the application does.
    QObject context;
    // Closes the loop that is being timed: a post arrives as this notification on the way in, and
    // the publish below sends the delta that readUntil is waiting for. The handler holds
    // references to this function's locals.
    center.observe(LANGroupShareService::kTextInputNotification, &context,
                   [&](const Notification& notification) {
                       Message message;
                       message.text =
                           notification.userInfo.value(QStringLiteral("text")).toString();
                       message.channelId = channel.id;
                       message.timestamp = QDateTime::currentDateTimeUtc();
                       messages.append(message);
                       // Keeps the transcript at 50 messages at most, so that the cost of
                       // publishing does not grow over the 200 round trips.
                       if (messages.size() > 50)
                           messages.removeFirst();
                       service.publish({group}, {channel}, messages);
                   });
    for (auto _ : state) {
        Run runs[2];
        for (const bool crowded : {false, true}) {
            // One connection, opened before the crowd starts, serves all the round trips of a run,
            // so this benchmark also shows whether an established client keeps its place under
            // eviction.
            const int fd = connectGuest(port);
            LANFrameReader reader(LANSharedSnapshot::kMaxBodyLength);
            int sequence = 0;
            runs[crowded] = measure(port, crowded, [&] {
                // The ending makes each marker distinct: "rt-1-q" is not found inside "rt-17-q",
                // as a bare "rt-1" would be. As sequence restarts at 0 in the second run, "-c"
                // also keeps it from matching quiet-run messages still in the transcript.
                const QByteArray marker =
                    QByteArray("rt-") + QByteArray::number(sequence++) + (crowded ? "-c" : "-q");
                LANClientCommand post;
                post.kind = LANClientCommand::kPostText;
                post.groupId = uuidString(group.id);
                post.text = QString::fromLatin1(marker);
                return sendAll(fd, lanFrame(post.encode())) && readUntil(fd, reader, marker);
            });
            ::close(fd);
        }
        report(state, "LAN share (post to delta, through the main thread)", runs[0], runs[1]);
    }
    service.stop();
}
// One iteration is enough, as it already holds both runs with 200 round trips each; the figures of
// interest are the counters and the printed line.
BENCHMARK(BM_LanShare)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlugInLink(benchmark::State& state) {
    raiseOpenFiles();
    QTemporaryDir folder;
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")));
    registerNetworkDefaults(store);
    const quint16 port = freePort();
    store.setValue(QStringLiteral("Murmelot.wendrel.enabled"), true);
    store.setValue(QStringLiteral("Murmelot.wendrel.port"), qint64(port));
    SilentDiscovery discovery;
    WendrelShareService::Limits limits;
    limits.maxConnections = kSlots;
    WendrelShareService service(
        {&store, &discovery, &discovery, nullptr, nullptr, QHostAddress::LocalHost, limits});
    service.applySettings();
    const QByteArray ping = writeWendrelFrame(WendrelFrameType::ping, {});
    for (auto _ : state) {
        Run runs[2];
        for (const bool crowded : {false, true}) {
            const int fd = connectGuest(port);
            runs[crowded] = measure(port, crowded, [&] {
                char pong[5];
                qsizetype got = 0;
                if (!sendAll(fd, ping))
                    return false;
                // The pong counts as received after 5 bytes, which may come in pieces; its content
                // is not compared.
                while (got < 5) {
                    const ssize_t n = ::recv(fd, pong + got, size_t(5 - got), 0);
                    if (n <= 0)
                        return false;
                    got += n;
                }
                return true;
            });
            ::close(fd);
        }
        report(state, "Plug-in link (ping to pong)", runs[0], runs[1]);
    }
    service.stop();
}
BENCHMARK(BM_PlugInLink)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Dashboard(benchmark::State& state) {
    raiseOpenFiles();
    DashboardServer::Limits limits;
    limits.maxConnections = kSlots;
    WebDashboardService service(Clock::system(), QHostAddress::LocalHost, limits);
    const quint16 port = freePort();
    service.start(port);
    // Serves events until the dashboard reports that it is running, or for 10 seconds at most, so
    // that the first request does not meet a port nobody listens on yet.
    waitForEvents([&] { return service.stateText() == WebDashboardService::kRunning; }, 10000);
    const QByteArray request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state) {
        Run runs[2];
        for (const bool crowded : {false, true}) {
            runs[crowded] = measure(port, crowded, [&] {
                const int fd = connectGuest(port);
                bool answered = fd >= 0 && sendAll(fd, request);
                qsizetype got = 0;
                char chunk[4096];
                // Reads until the server closes the connection, so the time covers connect,
                // request, answer and close. n starts at 1 only to enter the loop; a failed
                // connect or send skips it.
                for (ssize_t n = 1; answered && n > 0;) {
                    n = ::recv(fd, chunk, sizeof chunk, 0);
                    // An error returns -1, which must not be taken off the byte count; the next
                    // line turns it into a failed round trip.
                    got += std::max<ssize_t>(n, 0);
                    answered = n >= 0;
                }
                ::close(fd);
                return answered && got > 0;
            });
        }
        report(state, "Web dashboard (request to answer, a new connection each)", runs[0], runs[1]);
    }
    service.stop();
}
BENCHMARK(BM_Dashboard)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
