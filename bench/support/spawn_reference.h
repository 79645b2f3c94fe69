#pragma once

#include <QString>

class StandInToolTimes;

// What starting and ending the stand-in tool costs with no runner of ours around it: a plain
// vfork + execv + waitpid of the same tool, arguments and environment, from a tiny process
// (spawn_reference_helper: the C and C++ runtimes, one thread) and from this process (every
// library and thread of the road), measured as the road's steps are: from before the vfork
// to the parent's return from it (the child's exec done), and from the tool's own "work
// done" stamp to the return from waitpid (reaped). The runs are `pauseMs` apart, as the
// road's tool runs are spaced out, so the processors are as idle at each start as there:
// back to back, a start finds them awake and costs less than any of the road's. Main thread.
class SpawnReference {
public:
    struct Steps {
        double execDoneMs = -1;  // medians
        double reapedMs = -1;
        int runs = 0;
    };

    static Steps fromTinyProcess(const QString& helper, const StandInToolTimes& times, int runs,
                                 int pauseMs);
    static Steps fromThisProcess(const StandInToolTimes& times, int runs, int pauseMs);

    // "<label>: plain vfork + exec + waitpid of the stand-in, runs P ms apart (medians): from a
    // tiny process -> exec done X ms, work done -> reaped Y ms; from this process -> exec done
    // X ms, work done -> reaped Y ms".
    static void print(const QString& label, int pauseMs, const Steps& tiny, const Steps& ours);
};
