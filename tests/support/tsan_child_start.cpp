// Linked into the test programs of ThreadSanitizer builds only.
//
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): until it execs, the child
// runs on its parent's memory, and so on the sanitizer's own record of the thread that
// started it. The sanitizer's clone interceptor does its after-fork bookkeeping in the
// child, on that shared record: in a process with more than one thread it switches the
// record to ignoring accesses, synchronisation and reports, for a child that is about to
// exec. The parent thread keeps those ignores for the rest of its life: its hand-offs are
// no longer seen (so the threads it hands work to are reported racing with accesses long
// ordered before), and its own races go unreported. Here such a start becomes a plain fork
// through the sanitizer's own fork, which gives the child a copy of the record instead.
// Every other clone (threads included) goes on unchanged.
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

constexpr int kSharedMemoryChild = CLONE_VM | CLONE_VFORK;
constexpr int kExitSignalMask = 0xff;

// A child that shares the parent's memory only until it execs or exits, reported by
// SIGCHLD, with at most a process descriptor for the parent: what fork() plus
// pidfd_open() gives as well.
bool isSharedMemoryChild(int flags) {
    return (flags & kSharedMemoryChild) == kSharedMemoryChild &&
           (flags & kExitSignalMask) == SIGCHLD &&
           (flags & ~(kSharedMemoryChild | CLONE_PIDFD | kExitSignalMask)) == 0;
}

}  // namespace

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept {
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);

    if (!isSharedMemoryChild(flags)) {
        static const auto next = reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
        if (!next) {
            errno = ENOSYS;
            return -1;
        }
        return next(function, stack, flags, argument, parentTid, tls, childTid);
    }

    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        ::_exit(function(argument));
    if (flags & CLONE_PIDFD) {
        // With CLONE_PIDFD the descriptor is returned through the parent-tid argument.
        const int descriptor = int(::syscall(SYS_pidfd_open, pid, 0));
        if (descriptor < 0) {
            const int error = errno;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            errno = error;
            return -1;
        }
        *reinterpret_cast<int*>(parentTid) = descriptor;
    }
    return pid;
}
