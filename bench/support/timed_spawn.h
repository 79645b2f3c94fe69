#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

// One start of a program with a plain vfork + execv, reaped with waitpid, stamped on
// CLOCK_MONOTONIC (nanoseconds): the kernel's own cost of starting and ending a child, the
// reference the spawn benchmarks set beside the road's. Needs nothing but the C runtime, so
// the tiny reference process maps no more than that.
struct TimedSpawn {
    pid_t pid = -1;
    long long before = 0;    // right before the vfork
    long long execDone = 0;  // the vfork returned: the child's exec is done (or failed)
    long long reaped = 0;    // waitpid returned

    static long long monotonicNs() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }

    // Sleeps `ms` milliseconds (a pause between runs).
    static void pause(long ms) {
        timespec wait{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0) {
        }
    }

    // Starts argv[0] with `argv` (null-terminated, made before the call: the child only
    // calls execv or _exit) and waits for it. False when it could not be started or reaped.
    bool run(char* const* argv) {
        before = monotonicNs();
        pid = startChild(argv);
        execDone = monotonicNs();
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            return false;
        reaped = monotonicNs();
        return true;
    }

private:
    // The vfork in a frame of its own: the child borrows this stack until its exec, and the
    // caller's state stays out of its reach.
    [[gnu::noinline]] static pid_t startChild(char* const* argv) {
        const pid_t child = vfork();
        if (child == 0) {
            execv(argv[0], argv);
            _exit(127);
        }
        return child;
    }
};
