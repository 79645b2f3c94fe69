#include "spawn_reference.h"

#include <QProcess>
#include <cstdio>
#include <vector>

#include "bench_signals.h"
#include "road_overhead.h"
#include "timed_spawn.h"

namespace {

SpawnReference::Steps steps(const std::vector<TimedSpawn>& runs, const StandInToolTimes& times) {
    std::vector<double> exec, reap;
    for (const TimedSpawn& run : runs) {
        const auto tool = times.runTimesNs(run.pid);
        // A run without the tool's own stamp is left out of both lists, so they stay equally long
        // and `runs` counts only the runs used.
        if (!tool)
            continue;
        // Nanoseconds to milliseconds: 1,500,000 become 1.5.
        exec.push_back(double(run.execDone - run.before) / 1e6);
        reap.push_back(double(run.reaped - tool->second) / 1e6);
    }
    SpawnReference::Steps result;
    result.runs = int(exec.size());
    // Without a usable run the medians keep their default of -1, which
    // RoadSteps::printBeyondSpawn() takes as nothing to print.
    if (!exec.empty()) {
        result.execDoneMs = percentile(exec, 0.5);
        result.reapedMs = percentile(reap, 0.5);
    }
    return result;
}

}  // namespace

SpawnReference::Steps SpawnReference::fromTinyProcess(const QString& helper,
                                                      const StandInToolTimes& times, int runs,
                                                      int pauseMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper gets the number of runs, the pause and the tool's path, in this order, and then
    // the tool's own arguments.
    process.start(helper,
                  QStringList{QString::number(runs), QString::number(pauseMs), times.toolPath()} +
                      times.toolArguments());
    // The limit is two minutes plus all the pauses: 20 runs 500 ms apart may take 130 s. A timeout
    // or a non-zero exit code gives zero runs and medians of -1.
    if (!process.waitForFinished(120000 + runs * pauseMs) || process.exitCode() != 0)
        return {};
    std::vector<TimedSpawn> measured;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        // A line holds the process id and then the times before the vfork, at exec done and at
        // reaped; lines with another number of fields are skipped.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4)
            continue;
        TimedSpawn run;
        run.pid = pid_t(fields[0].toLongLong());
        run.before = fields[1].toLongLong();
        run.execDone = fields[2].toLongLong();
        run.reaped = fields[3].toLongLong();
        measured.push_back(run);
    }
    return steps(measured, times);
}

SpawnReference::Steps SpawnReference::fromThisProcess(const StandInToolTimes& times, int runs,
                                                      int pauseMs) {
    // Everything the child needs is made before the vfork: it only calls execv or _exit.
    const QByteArray path = times.toolPath().toLocal8Bit();
    std::vector<QByteArray> arguments{path};
    for (const QString& argument : times.toolArguments())
        arguments.push_back(argument.toLocal8Bit());
    // The pointers lead into the bytes that `arguments` owns, so they are taken only once that
    // list is complete, and it must not change while the runs last. execv needs the null pointer
    // at the end.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<TimedSpawn> measured;
    for (int r = 0; r < runs; ++r) {
        // The pause comes before the first run too, so that one also starts after an idle spell.
        TimedSpawn::pause(pauseMs);
        TimedSpawn run;
        // A failed run ends the series, but the runs measured before it still count.
        if (!run.run(argv.data()))
            break;
        measured.push_back(run);
    }
    return steps(measured, times);
}

void SpawnReference::print(const QString& label, int pauseMs, const Steps& tiny,
                           const Steps& ours) {
    std::printf(
        "%s: plain vfork + exec + waitpid of the stand-in, runs %d ms apart (medians): from a "
        "tiny process over %d runs -> exec done %.2f ms, work done -> reaped %.2f ms; from this "
        "process over %d runs -> exec done %.2f ms, work done -> reaped %.2f ms\n",
        qPrintable(label), pauseMs, tiny.runs, tiny.execDoneMs, tiny.reapedMs, ours.runs,
        ours.execDoneMs, ours.reapedMs);
    std::fflush(stdout);
}
