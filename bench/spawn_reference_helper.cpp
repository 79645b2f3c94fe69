// The tiny process of bench_whisper_latency's spawn reference: starts a program `runs` times
// with vfork + execv and reaps each with waitpid, and prints one line per run:
// "<pid> <before vfork> <vfork returned> <reaped>" (CLOCK_MONOTONIC nanoseconds). It maps
// nothing but the C and C++ runtimes and runs no other thread, so what it measures is the
// kernel's own cost of starting and ending a child on this machine. Runs are `pause ms`
// apart, so each start finds the machine as idle as the road's spaced-out starts do.
//   spawn_reference_helper <runs> <pause ms> <program> [arguments...]
#include <cstdio>
#include <cstdlib>

#include "support/timed_spawn.h"

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const int runs = std::atoi(argv[1]);
    const long pauseMs = std::atol(argv[2]);
    for (int r = 0; r < runs; ++r) {
        TimedSpawn::pause(pauseMs);
        TimedSpawn spawn;
        if (!spawn.run(argv + 3))
            return 1;
        std::printf("%d %lld %lld %lld\n", static_cast<int>(spawn.pid), spawn.before,
                    spawn.execDone, spawn.reaped);
    }
    return 0;
}
