#pragma once

#include <QString>

class StandInToolTimes;

// What starting and ending the stand-in tool costs with no runner of ours around it: a plain
// vfork + execv + waitpid of the same tool, arguments and environment, from a tiny process
// (spawn_reference_helper: the C and C++ runtimes, one thread) and from this process (every
// library and thread of the road), measured as the road's steps are: from before the vfork
// to the parent's return from it (the child's exec done), and from the tool's own "work
// done" stamp to the return from waitpid (reaped). Main thread.
class SpawnReference {
public:
    struct Steps {
        double execDoneMs = -1;  // medians
        double reapedMs = -1;
        int runs = 0;
    };

    static Steps fromTinyProcess(const QString& helper, const StandInToolTimes& times, int runs);
    static Steps fromThisProcess(const StandInToolTimes& times, int runs);

    // "<label>: plain vfork + exec + waitpid of the stand-in, median of N: from a tiny process
    // -> exec done X ms, work done -> reaped Y ms; from this process -> exec done X ms, work
    // done -> reaped Y ms".
    static void print(const QString& label, const Steps& tiny, const Steps& ours);
};
