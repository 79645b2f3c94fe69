#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// How often the caller's cancel flag is looked at while a tool runs (only when one is
// given: without it the runner sleeps until the tool or a pipe has something to say).
constexpr std::chrono::milliseconds kCancelCheck{50};

// One end of a pipe, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
        return *this;
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A pipe whose ends close on exec; `readEnd`/`writeEnd` take them.
bool makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = Descriptor(fds[0]);
    writeEnd = Descriptor(fds[1]);
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A stream of the tool's output: appended up to the cap; beyond it the bytes are read and
// dropped so the pipe keeps flowing.
struct OutputStream {
    Descriptor pipe;
    QByteArray* sink = nullptr;

    // Reads what is there; closes the pipe at its end.
    void readAvailable(qsizetype cap, bool& truncated) {
        char buffer[64 * 1024];
        while (pipe.isOpen()) {
            const ssize_t count = ::read(pipe.get(), buffer, sizeof buffer);
            if (count > 0) {
                const qsizetype room = cap - sink->size();
                if (room >= count) {
                    sink->append(buffer, count);
                } else {
                    if (room > 0)
                        sink->append(buffer, room);
                    truncated = true;
                }
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            pipe.reset();  // end of stream, or an error that ends it
        }
    }
};

// The tool as started: its id, a descriptor that turns readable when it ends (none on
// systems without one), and its status once reaped.
struct Child {
    pid_t pid = -1;
    Descriptor exitNotice;
    bool reaped = false;
    int status = 0;

    // Reaps the tool if it has ended; with `block`, waits for that.
    bool reap(bool block) {
        if (reaped)
            return true;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
            if (done == pid) {
                reaped = true;
                return true;
            }
            if (done < 0 && errno == EINTR)
                continue;
            return false;
        }
    }
};

// Waits up to `wait` for the tool to end or a pipe to have something, moving output into
// the streams and input out of `input`; reaps the tool when it has ended.
void pumpOnce(Child& child, OutputStream (&outputs)[2], Descriptor& inputPipe,
              QByteArrayView& input, std::chrono::milliseconds wait, qsizetype cap,
              bool& truncated) {
    pollfd fds[4];
    int count = 0;
    int exitIndex = -1;
    int inputIndex = -1;
    int outputIndex[2] = {-1, -1};
    if (child.exitNotice.isOpen() && !child.reaped) {
        exitIndex = count;
        fds[count++] = {child.exitNotice.get(), POLLIN, 0};
    }
    if (inputPipe.isOpen()) {
        inputIndex = count;
        fds[count++] = {inputPipe.get(), POLLOUT, 0};
    }
    for (int i = 0; i < 2; ++i) {
        if (outputs[i].pipe.isOpen()) {
            outputIndex[i] = count;
            fds[count++] = {outputs[i].pipe.get(), POLLIN, 0};
        }
    }
    // Without an exit notice the tool's end is looked for in short slices.
    if (!child.exitNotice.isOpen() && !child.reaped)
        wait = std::min<std::chrono::milliseconds>(wait, 10ms);
    const int ready = count == 0 ? (::poll(nullptr, 0, int(wait.count())), 0)
                                 : ::poll(fds, nfds_t(count), int(wait.count()));
    if (ready > 0) {
        for (int i = 0; i < 2; ++i)
            if (outputIndex[i] >= 0 && fds[outputIndex[i]].revents)
                outputs[i].readAvailable(cap, truncated);
        if (inputIndex >= 0 && fds[inputIndex].revents) {
            while (!input.isEmpty()) {
                const ssize_t written =
                    ::write(inputPipe.get(), input.data(), size_t(input.size()));
                if (written > 0) {
                    input = input.sliced(written);
                    continue;
                }
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                input = {};  // the tool closed its input
            }
            if (input.isEmpty())
                inputPipe.reset();
        }
    }
    if (exitIndex >= 0 ? (ready > 0 && fds[exitIndex].revents) : true)
        child.reap(false);
}

// Terminates the tool's whole process group and waits up to `grace` for the tool itself;
// then kills the group, which also ends helpers that outlived the tool or ignore
// termination. The group keeps its id while any member lives, so the kill cannot reach a
// stranger once the tool itself has been reaped.
void stopProcessGroup(Child& child, OutputStream (&outputs)[2], Descriptor& inputPipe,
                      QByteArrayView& input, std::chrono::milliseconds grace, qsizetype cap,
                      bool& truncated) {
    ::kill(-child.pid, SIGTERM);
    const QDeadlineTimer graceDeadline(grace);
    while (!child.reaped && !graceDeadline.hasExpired())
        pumpOnce(child, outputs, inputPipe, input,
                 std::chrono::milliseconds(graceDeadline.remainingTime()), cap, truncated);
    ::kill(-child.pid, SIGKILL);
    const QDeadlineTimer killDeadline(5000);
    while (!child.reaped && !killDeadline.hasExpired())
        pumpOnce(child, outputs, inputPipe, input,
                 std::chrono::milliseconds(killDeadline.remainingTime()), cap, truncated);
    child.reap(false);
}

// What the child of startChild() needs, made before it exists.
struct ChildSetup {
    int inputFd = -1;
    int outputFd = -1;
    int errorFd = -1;
    const char* directory = nullptr;
    char* const* environment = nullptr;
    char* const* arguments = nullptr;
    const char* file = nullptr;
    const sigset_t* mask = nullptr;
    // The processors the tool may use, when the parent narrowed its own for the start
    // (see keepChildOnThisProcessor); the child takes them back right before its exec.
    const cpu_set_t* affinity = nullptr;
    // How the child reports a failure before or at its exec. With a true vfork it runs on
    // the parent's memory and the parent resumes only once it has exec'd or exited, so the
    // parent finds `sharesMemory` set and `error` final the moment vfork returns. Under
    // sanitizers vfork is a fork: those writes stay in the child's copy, and the parent
    // learns the outcome from `reportFd` instead (closes on exec; the child writes its
    // errno there). Waiting on that pipe costs the parent the child's close-on-exec and a
    // wake-up, so it is read only when the memory is not shared.
    bool sharesMemory = false;
    int error = 0;
    int reportFd = -1;
};

[[noreturn]] void failInChild(ChildSetup* setup) {
    const int error = errno;
    setup->error = error;
    [[maybe_unused]] const ssize_t written = ::write(setup->reportFd, &error, sizeof error);
    ::_exit(127);
}

// Runs in the child of vfork(), on the parent's memory: async-signal-safe calls only.
[[noreturn]] __attribute__((noinline)) void becomeTool(ChildSetup* setup) {
    setup->sharesMemory = true;
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    if (::setpgid(0, 0) != 0 || ::dup2(setup->inputFd, STDIN_FILENO) < 0 ||
        ::dup2(setup->outputFd, STDOUT_FILENO) < 0 || ::dup2(setup->errorFd, STDERR_FILENO) < 0 ||
        (setup->directory && ::chdir(setup->directory) != 0)) {
        failInChild(setup);
    }
    ::sigprocmask(SIG_SETMASK, setup->mask, nullptr);
    if (setup->affinity)
        ::sched_setaffinity(0, sizeof *setup->affinity, setup->affinity);
    ::execve(setup->file, setup->arguments, setup->environment);
    failInChild(setup);
}

// Narrows the calling thread to the processor it runs on, saving its processors in
// `original`; false (nothing changed) when it cannot or need not. The child of vfork
// inherits the narrow set, so it starts on this processor, which the parent leaves to it
// as it sleeps, and the parent wakes there once the child's exec is done. Left to itself
// the scheduler may start the child on another processor, idle and slow to wake, and then
// queue the woken parent behind the child's exec on that processor for up to a time slice
// (measured: 1.5-3 ms of a start that otherwise takes 0.3-0.8 ms).
bool keepChildOnThisProcessor(cpu_set_t& original) {
    if (::sched_getaffinity(0, sizeof original, &original) != 0)
        return false;
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &original) || CPU_COUNT(&original) < 2)
        return false;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    return ::sched_setaffinity(0, sizeof here, &here) == 0;
}

// The child's process id (its exec done or failed, as vfork returns only then), or -1.
__attribute__((noinline)) pid_t startChild(ChildSetup* setup) {
    const pid_t pid = ::vfork();
    if (pid == 0)
        becomeTool(setup);
    return pid;
}

}  // namespace

std::chrono::milliseconds ProcessRunner::limitForAudio(double audioSeconds) {
    if (!std::isfinite(audioSeconds) || audioSeconds < 0)
        audioSeconds = 0;
    const double ms = std::max(30000.0, audioSeconds * 10000.0);
    return std::chrono::milliseconds(static_cast<qint64>(std::min(ms, 24.0 * 3600 * 1000)));
}

ProcessResult ProcessRunner::run(const Options& options) {
    ProcessResult result;
    QString program = options.program;
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty()) {
        result.errorText = qt_error_string(ENOENT);
        return result;
    }

    // Everything the child needs is made before it exists.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> argumentBytes{path};
    for (const QString& argument : options.arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    std::vector<char*> envp;
    // An empty environment, like no environment, means this process's own.
    const bool ownEnvironment = options.environment && !options.environment->isEmpty();
    if (ownEnvironment) {
        for (const QString& entry : options.environment->toStringList())
            environmentBytes.push_back(entry.toLocal8Bit());
        for (QByteArray& entry : environmentBytes)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    const QByteArray workingDirectory = QFile::encodeName(options.workingDirectory);

    Descriptor inputRead, inputWrite, outputRead, outputWrite, errorRead, errorWrite;
    if (!makePipe(inputRead, inputWrite) || !makePipe(outputRead, outputWrite) ||
        !makePipe(errorRead, errorWrite)) {
        result.errorText = qt_error_string(errno);
        return result;
    }

    // The tool leads its own process group: stopping it reaches every process it started
    // (a pipeline of helpers), not just the one we started. This process ignores (or
    // blocks) SIGPIPE and both survive exec, so the tool gets the default action back and
    // SIGPIPE unblocked: a pipeline stage whose reader has gone ends as such tools expect.
    //
    // vfork: the child borrows this process's memory until its exec instead of copying
    // the page tables of all of it. Until then it makes only async-signal-safe calls on
    // values prepared above, and every signal stays blocked, so no handler of ours runs in
    // it; the mask the tool gets is set right before the exec.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    sigset_t toolMask = previous;
    sigdelset(&toolMask, SIGPIPE);
    ChildSetup setup;
    setup.inputFd = inputRead.get();
    setup.outputFd = outputWrite.get();
    setup.errorFd = errorWrite.get();
    setup.directory = workingDirectory.isEmpty() ? nullptr : workingDirectory.constData();
    setup.environment = ownEnvironment ? envp.data() : environ;
    setup.arguments = argv.data();
    setup.file = path.constData();
    setup.mask = &toolMask;
    Descriptor reportRead, reportWrite;
    if (!makePipe(reportRead, reportWrite)) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        result.errorText = qt_error_string(errno);
        return result;
    }
    setup.reportFd = reportWrite.get();
    cpu_set_t processors;
    const bool narrowed = keepChildOnThisProcessor(processors);
    setup.affinity = narrowed ? &processors : nullptr;
    Child child;
    child.pid = startChild(&setup);
    int spawnError = child.pid < 0 ? errno : 0;
    if (narrowed)
        ::sched_setaffinity(0, sizeof processors, &processors);
    reportWrite.reset();
    if (child.pid > 0 && setup.sharesMemory) {
        spawnError = setup.error;
    } else if (child.pid > 0) {
        int childError = 0;
        ssize_t count;
        do
            count = ::read(reportRead.get(), &childError, sizeof childError);
        while (count < 0 && errno == EINTR);
        if (count == ssize_t(sizeof childError))
            spawnError = childError;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child.pid > 0 && spawnError != 0)
        child.reap(true);  // it never became the tool
    // The child's ends belong to the child now; ours would hide the end of its output.
    inputRead.reset();
    outputWrite.reset();
    errorWrite.reset();
    if (spawnError != 0) {
        result.errorText = qt_error_string(spawnError);
        return result;
    }
    result.startedAt = std::chrono::steady_clock::now();
    child.exitNotice = Descriptor(int(::syscall(SYS_pidfd_open, child.pid, 0)));

    OutputStream outputs[2] = {{std::move(outputRead), &result.standardOutput},
                               {std::move(errorRead), &result.standardError}};
    setNonBlocking(outputs[0].pipe.get());
    setNonBlocking(outputs[1].pipe.get());
    QByteArrayView input(options.standardInput);
    if (input.isEmpty())
        inputWrite.reset();
    else
        setNonBlocking(inputWrite.get());

    const QDeadlineTimer deadline(options.timeout);
    std::optional<ProcessResult::Outcome> stoppedAs;
    while (!child.reaped) {
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            stoppedAs = ProcessResult::Outcome::cancelled;
        } else if (deadline.hasExpired()) {
            stoppedAs = ProcessResult::Outcome::timedOut;
        }
        if (stoppedAs) {
            stopProcessGroup(child, outputs, inputWrite, input, options.terminateGrace,
                             options.maxOutputBytes, result.outputTruncated);
            break;
        }
        auto wait = std::chrono::milliseconds(deadline.remainingTime());
        if (options.cancel)
            wait = std::min(wait, kCancelCheck);
        pumpOnce(child, outputs, inputWrite, input, wait, options.maxOutputBytes,
                 result.outputTruncated);
    }
    result.endedAt = std::chrono::steady_clock::now();
    // What the tool wrote before it ended; helpers it left behind are not waited for.
    for (OutputStream& stream : outputs)
        stream.readAvailable(options.maxOutputBytes, result.outputTruncated);

    if (stoppedAs) {
        result.outcome = *stoppedAs;
        result.errorText =
            *stoppedAs == ProcessResult::Outcome::timedOut
                ? QStringLiteral("timed out after %1 ms").arg(options.timeout.count())
                : QStringLiteral("cancelled");
    } else if (WIFSIGNALED(child.status)) {
        result.outcome = ProcessResult::Outcome::crashed;
        result.errorText = QStringLiteral("Process crashed");
    } else {
        result.outcome = ProcessResult::Outcome::finished;
        result.exitCode = WEXITSTATUS(child.status);
    }
    return result;
}
