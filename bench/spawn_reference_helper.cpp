// The tiny process of bench_whisper_latency's spawn reference: starts a program `runs` times
// with vfork + execv and reaps each with waitpid, and prints one line per run:
// "<pid> <before vfork> <vfork returned> <reaped>" (CLOCK_MONOTONIC nanoseconds). It maps
// nothing but the C and C++ runtimes and runs no other thread, so what it measures is the
// kernel's own cost of starting and ending a child on this machine.
//   spawn_reference_helper <runs> <program> [arguments...]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The vfork in a frame of its own: the child borrows this stack until its exec.
[[gnu::noinline]] pid_t startChild(char* const* argv) {
    const pid_t pid = vfork();
    if (pid == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const int runs = std::atoi(argv[1]);
    for (int r = 0; r < runs; ++r) {
        const long long before = monotonicNs();
        const pid_t pid = startChild(argv + 2);
        const long long execDone = monotonicNs();
        if (pid < 0)
            return 1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return 1;
        const long long reaped = monotonicNs();
        std::printf("%d %lld %lld %lld\n", static_cast<int>(pid), before, execDone, reaped);
    }
    return 0;
}
