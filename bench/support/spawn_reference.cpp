#include "spawn_reference.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench_signals.h"
#include "road_overhead.h"

namespace {

qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Run {
    qint64 pid = 0;
    qint64 before = 0;
    qint64 execDone = 0;
    qint64 reaped = 0;
};

// The vfork in a frame of its own: the child borrows this stack until its exec, and the
// caller's loop state stays out of its reach.
[[gnu::noinline]] pid_t startChild(char* const* argv) {
    const pid_t pid = vfork();
    if (pid == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    return pid;
}

SpawnReference::Steps steps(const std::vector<Run>& runs, const StandInToolTimes& times) {
    std::vector<double> exec, reap;
    for (const Run& run : runs) {
        const auto tool = times.runTimesNs(run.pid);
        if (!tool)
            continue;
        exec.push_back(double(run.execDone - run.before) / 1e6);
        reap.push_back(double(run.reaped - tool->second) / 1e6);
    }
    SpawnReference::Steps result;
    result.runs = int(exec.size());
    if (!exec.empty()) {
        result.execDoneMs = percentile(exec, 0.5);
        result.reapedMs = percentile(reap, 0.5);
    }
    return result;
}

}  // namespace

SpawnReference::Steps SpawnReference::fromTinyProcess(const QString& helper,
                                                      const StandInToolTimes& times, int runs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(helper,
                  QStringList{QString::number(runs), times.toolPath()} + times.toolArguments());
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    std::vector<Run> measured;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4)
            measured.push_back({fields[0].toLongLong(), fields[1].toLongLong(),
                                fields[2].toLongLong(), fields[3].toLongLong()});
    }
    return steps(measured, times);
}

SpawnReference::Steps SpawnReference::fromThisProcess(const StandInToolTimes& times, int runs) {
    // Everything the child needs is made before the vfork: it only calls execv or _exit.
    const QByteArray path = times.toolPath().toLocal8Bit();
    std::vector<QByteArray> arguments{path};
    for (const QString& argument : times.toolArguments())
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<Run> measured;
    for (int r = 0; r < runs; ++r) {
        Run run;
        run.before = monotonicNs();
        const pid_t pid = startChild(argv.data());
        run.execDone = monotonicNs();
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            break;
        run.reaped = monotonicNs();
        run.pid = pid;
        measured.push_back(run);
    }
    return steps(measured, times);
}

void SpawnReference::print(const QString& label, const Steps& tiny, const Steps& ours) {
    std::printf(
        "%s: plain vfork + exec + waitpid of the stand-in (medians): from a tiny process over "
        "%d runs -> exec done %.2f ms, work done -> reaped %.2f ms; from this process over %d "
        "runs -> exec done %.2f ms, work done -> reaped %.2f ms\n",
        qPrintable(label), tiny.runs, tiny.execDoneMs, tiny.reapedMs, ours.runs, ours.execDoneMs,
        ours.reapedMs);
    std::fflush(stdout);
}
