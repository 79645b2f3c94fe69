// Load on the HTTP dashboard: wrk with 2 threads and 100 connections, each request on its own
// connection, against "/health", "/" and "/api" with 300 messages, 8 channels and 3 groups,
// and against nginx (one worker, no keep-alive, 127.0.0.1) serving the same bytes from files.
// Path by path the two servers take turns, three rounds of 5 s each, so both meet the same
// machine load. Prints each round's requests per second, p99 latency, the ratio to nginx, the
// load average and how late a 10 ms main-thread timer was, then the medians.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "load_average.h"
#include "network/dashboard_content.h"
#include "network/web_dashboard_service.h"

namespace {

// One wrk run as runWrk reads it. ok stays false when wrk could not be started or its output
// lacked a needed figure, and the rates and latencies then stay 0. Latencies are in milliseconds
// whatever unit wrk printed.
struct WrkResult {
    bool ok = false;
    double requestsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    QString errors;  // wrk's socket error and non-2xx lines, if any
    // The longest gap between two ticks of the 10 ms probe, less those 10 ms; it starts at 0, so
    // early ticks never make it negative.
    double worstMainThreadLateMs = 0;
};

// Builds the data that nginx's files, the dashboard and the two build benchmarks work from. Sizes,
// texts and the sharing out of messages are the same on every call; only the ids and the times
// differ.
DashboardSnapshot benchSnapshot() {
    DashboardSnapshot snapshot;
    snapshot.updatedAt = QDateTime::currentDateTime();
    for (int i = 0; i < 8; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Channel %1").arg(i + 1);
        channel.abbreviation = QStringLiteral("C%1").arg(i + 1);
        snapshot.channels << channel;
    }
    for (int g = 0; g < 3; ++g) {
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("Group %1").arg(g + 1);
        // Deals the channels out by remainder: group 0 gets indexes 0, 3 and 6, group 1 gets 1, 4
        // and 7, group 2 gets 2 and 5.
        for (int i = 0; i < 8; ++i)
            if (i % 3 == g)
                group.channelIds << snapshot.channels[i].id;
        snapshot.groups << group;
    }
    // Messages begin an hour ago and follow 10 s apart, so the last lies 2990 s after the start,
    // about ten minutes ago, and none is in the future.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < 300; ++i) {
        Message message;
        // The angle brackets put characters with a meaning in HTML into every message.
        message.text = QStringLiteral("Stand by for cue %1, lights and sound go on my mark <%2>")
                           .arg(i)
                           .arg(i % 7);
        message.timestamp = start.addSecs(i * 10);
        message.channelId = snapshot.channels[i % 8].id;
        message.groupId = snapshot.groups[i % 3].id;
        message.isKeyboardInput = i % 5 == 0;
        snapshot.messages << message;
    }
    return snapshot;
}

// Turns a figure and its wrk unit into milliseconds: 850 us gives 0.85, 1.2 s gives 1200, and ms
// passes through unchanged.
double milliseconds(const QString& value, const QString& unit) {
    const double number = value.toDouble();
    if (unit == QLatin1String("us"))
        return number / 1000.0;
    if (unit == QLatin1String("s"))
        return number * 1000.0;
    return number;
}

// Runs wrk while the main thread's event loop keeps turning, measuring a 10 ms timer.
WrkResult runWrk(const QString& url) {
    WrkResult result;
    QProcess wrk;
    // Error text joins the normal output, so the message printed for output that cannot be parsed
    // shows it too.
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    // --latency makes wrk print the percentile lines that the p50 and p99 patterns below need.
    wrk.start(QStringLiteral("wrk"),
              {"-t2", "-c100", "-d5s", "-H", "Connection: close", "--latency", url});
    if (!wrk.waitForStarted())
        return result;
    QElapsedTimer clock;
    QTimer probe;
    // A coarse timer may drift by a share of its interval, which would be counted here as lateness
    // of the main thread.
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    qint64 last = 0;
    // Measures from tick to tick: ticks at 10 ms and 27 ms are 17 ms apart, so 7 ms late. The
    // lambda holds references to clock, last and result, which all outlive the probe's run.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        result.worstMainThreadLateMs =
            std::max(result.worstMainThreadLateMs, (now - last) / 1e6 - 10.0);
        last = now;
    });
    QEventLoop loop;
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    clock.start();
    probe.start();
    // If wrk has already ended, its finished signal came before the connection above and will not
    // come again, so entering the loop would wait forever.
    if (wrk.state() != QProcess::NotRunning)
        loop.exec();
    probe.stop();
    const QString out = QString::fromUtf8(wrk.readAll());

    static const QRegularExpression rps(QStringLiteral("Requests/sec:\\s+([0-9.]+)"));
    // The leading newline and spaces tie the match to the start of a percentile line. A line such
    // as "     50%    1.20ms" yields "1.20" and "ms" for milliseconds().
    static const QRegularExpression p50(QStringLiteral("\\n\\s+50%\\s+([0-9.]+)(us|ms|s)"));
    static const QRegularExpression p99(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(us|ms|s)"));
    static const QRegularExpression errors(
        QStringLiteral("(Socket errors:[^\\n]*|Non-2xx or 3xx responses:[^\\n]*)"));
    const QRegularExpressionMatch r = rps.match(out);
    const QRegularExpressionMatch a = p50.match(out);
    const QRegularExpressionMatch b = p99.match(out);
    // All three figures are required, since a result with one missing would put a false 0 into the
    // medians.
    if (!r.hasMatch() || !a.hasMatch() || !b.hasMatch()) {
        std::fprintf(stderr, "wrk output not understood:\n%s\n", qPrintable(out));
        return result;
    }
    result.ok = true;
    result.requestsPerSecond = r.captured(1).toDouble();
    result.p50Ms = milliseconds(a.captured(1), a.captured(2));
    result.p99Ms = milliseconds(b.captured(1), b.captured(2));
    QStringList errorLines;
    // Joined into one string so that a round still fits on one printed line.
    for (const QRegularExpressionMatch& m : errors.globalMatch(out))
        errorLines << m.captured(1);
    result.errors = errorLines.join(QStringLiteral("; "));
    return result;
}

// Listening on port 0 lets the system choose a free port. The probe closes when it goes out of
// scope, which frees the number for the caller to listen on.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A started process need not be accepting connections yet, so this tries a fresh socket each time,
// waits up to 200 ms for it and pauses 50 ms between tries, giving up after about 10 s. It blocks
// without running an event loop.
bool waitUntilListening(quint16 port) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// nginx with a private prefix and configuration, serving the dashboard's bodies as files.
class ReferenceServer {
public:
    // Writes the three bodies and the configuration, then starts nginx. Returns false when nginx
    // is not found, does not start or does not accept connections in time. The bodies are built
    // once here, so nginx serves fixed bytes.
    bool start(const DashboardSnapshot& snapshot) {
        if (QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"})
                .isEmpty())
            return false;
        const QString root = m_dir.path();
        // nginx's worker may run as another user: it must be able to read the files.
        ::chmod(QFile::encodeName(root).constData(), 0755);
        write(root + "/health.txt", "ok");
        write(root + "/index.html", dashboardHTML(snapshot));
        write(root + "/api.json", dashboardAPIJSON(snapshot));
        // Chosen before the configuration is put together, because the listen line contains it.
        m_port = freePort();
        // The first arg() replaces every %1 with the folder, the second puts the port in place of
        // %2. With daemon off the process started below stays nginx's master, so the destructor's
        // terminate() reaches it. The pid, log and temporary paths all lie in the private folder,
        // so no system folder needs to be writable.
        const QString config =
            QStringLiteral(
                "worker_processes 1;\ndaemon off;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                "events { worker_connections 1024; }\n"
                "http {\n access_log off;\n keepalive_timeout 0;\n"
                " client_body_temp_path %1/body;\n proxy_temp_path %1/proxy;\n"
                " fastcgi_temp_path %1/fastcgi;\n uwsgi_temp_path %1/uwsgi;\n"
                " scgi_temp_path %1/scgi;\n"
                " server {\n  listen 127.0.0.1:%2 backlog=256;\n  root %1;\n"
                "  location = /health { default_type \"text/plain; charset=utf-8\";"
                " try_files /health.txt =404; }\n"
                "  location = /api { default_type \"application/json; charset=utf-8\";"
                " try_files /api.json =404; }\n"
                "  location = / { default_type \"text/html; charset=utf-8\";"
                " try_files /index.html =404; }\n"
                " }\n}\n")
                .arg(root)
                .arg(m_port);
        write(root + "/nginx.conf", config.toUtf8());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -e sets the error log for the time before the configuration is read, when nginx would
        // otherwise open its built-in path.
        m_process.start(QStringLiteral("nginx"),
                        {"-p", root, "-c", root + "/nginx.conf", "-e", root + "/error.log"});
        return m_process.waitForStarted() && waitUntilListening(m_port);
    }
    // Asks nginx to end, waits up to 10 s, then kills it. This body runs before the members are
    // destroyed, so nginx has been stopped before m_dir removes the folder it serves from.
    ~ReferenceServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }
    quint16 port() const { return m_port; }

private:
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
            // Adds read access for others on top of what the umask left, for a worker that runs as
            // another user.
            file.setPermissions(file.permissions() | QFileDevice::ReadOther);
        }
    }
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Copies one run into the counters that the benchmark library prints beside its timings.
void report(benchmark::State& state, const WrkResult& result) {
    state.counters["req_per_s"] = result.requestsPerSecond;
    state.counters["p50_ms"] = result.p50Ms;
    state.counters["p99_ms"] = result.p99Ms;
}

// Takes its own copy because it sorts. With an even count it returns the upper of the two middle
// values, so 1, 2, 3, 4 gives 3; an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An odd number, so the median is the true middle round.
constexpr int kRounds = 3;

// One path, nginx and the dashboard in turn, kRounds rounds each, so that both meet the
// same machine load; prints every round and the medians.
void BM_Path(benchmark::State& state, const QString& path) {
    if (QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty()) {
        state.SkipWithError("wrk is not installed (scripts/install-deps.sh installs it)");
        return;
    }
    const DashboardSnapshot snapshot = benchSnapshot();
    // Lives until the function returns, so its destructor stops nginx on every way out, early
    // returns included.
    ReferenceServer nginx;
    if (!nginx.start(snapshot)) {
        state.SkipWithError("nginx could not be started (nginx-light from install-deps.sh)");
        return;
    }
    WebDashboardService service(Clock::system(), QHostAddress::LocalHost);
    service.updateSnapshot(snapshot.channels, snapshot.groups, snapshot.messages);
    // Asked for while nginx is already listening, so the system cannot hand out nginx's port
    // again.
    const quint16 port = freePort();
    service.start(port);
    QEventLoop starting;
    QObject::connect(&service, &WebDashboardService::stateChanged, &starting, &QEventLoop::quit);
    // The state is checked after start() and after connecting: a change made inside start() was
    // not seen by the loop, and waiting for another could hang. The first change ends the wait,
    // and the check below decides whether it was the right one.
    if (service.stateText() == WebDashboardService::kStarting)
        starting.exec();
    if (service.stateText() != WebDashboardService::kRunning) {
        state.SkipWithError("the dashboard did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<double> ours, theirs, oursP99, theirsP99, ratios;
        WrkResult last;
        for (int round = 1; round <= kRounds; ++round) {
            const WrkResult reference =
                runWrk(QStringLiteral("http://127.0.0.1:%1%2").arg(nginx.port()).arg(path));
            const WrkResult result =
                runWrk(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
            if (!reference.ok || !result.ok) {
                state.SkipWithError("wrk failed");
                return;
            }
            theirs.push_back(reference.requestsPerSecond);
            theirsP99.push_back(reference.p99Ms);
            ours.push_back(result.requestsPerSecond);
            oursP99.push_back(result.p99Ms);
            // Each ratio pairs two neighbouring runs: 8000 against nginx's 10000 gives 0.80. The
            // summary takes the median of these ratios, which can differ from the ratio of the two
            // medians.
            ratios.push_back(result.requestsPerSecond / reference.requestsPerSecond);
            std::printf(
                "round %d %-8s nginx %9.0f req/s p99 %6.2f ms | dashboard %9.0f req/s p99 %6.2f "
                "ms  %.2f x nginx  main-thread timer at most %.1f ms late  (%s)  %s %s\n",
                round, qPrintable(path), reference.requestsPerSecond, reference.p99Ms,
                result.requestsPerSecond, result.p99Ms, ratios.back(), result.worstMainThreadLateMs,
                qPrintable(loadAverage()), qPrintable(reference.errors), qPrintable(result.errors));
            last = result;
        }
        // The rate and latency counters show the dashboard's last round alone, while
        // ratio_to_nginx is the median over all rounds.
        report(state, last);
        state.counters["ratio_to_nginx"] = median(ratios);
        std::printf(
            "median  %-8s nginx %9.0f req/s p99 %6.2f ms | dashboard %9.0f req/s p99 %6.2f ms  "
            "%.2f x nginx\n",
            qPrintable(path), median(theirs), median(theirsP99), median(ours), median(oursP99),
            median(ratios));
    }
    service.stop();
}

// The cost of building each body once, without the network.
void BM_BuildPage(benchmark::State& state) {
    // Made outside the timed loop, so only building the page is measured.
    const DashboardSnapshot snapshot = benchSnapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(dashboardHTML(snapshot));
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMicrosecond);

void BM_BuildJSON(benchmark::State& state) {
    const DashboardSnapshot snapshot = benchSnapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(dashboardAPIJSON(snapshot));
}
BENCHMARK(BM_BuildJSON)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any benchmark runs, since the timers, processes and event loops used there
    // depend on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const QString& path :
         {QStringLiteral("/health"), QStringLiteral("/"), QStringLiteral("/api")}) {
        // Registered at run time so that each path gets its own name, such as
        // nginx_then_dashboard/api, which a filter can select. One iteration already holds three
        // rounds of two 5 s runs, about 30 s; without the fixed count the library would choose the
        // number of iterations itself.
        benchmark::RegisterBenchmark(("nginx_then_dashboard" + path).toStdString().c_str(), BM_Path,
                                     path)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
