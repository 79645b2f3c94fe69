#include "platform/process_runner.h"

#include <sys/types.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <cmath>
#include <csignal>

namespace {

// Appends what the tool has written so far, up to the cap; beyond it the bytes are read
// and dropped so the pipe keeps flowing.
void drain(QProcess& process, QProcess::ProcessChannel channel, QByteArray& sink, qsizetype cap,
           bool& truncated) {
    process.setReadChannel(channel);
    const QByteArray chunk = process.readAll();
    if (chunk.isEmpty())
        return;
    const qsizetype room = cap - sink.size();
    if (room >= chunk.size()) {
        sink.append(chunk);
    } else {
        if (room > 0)
            sink.append(chunk.left(room));
        truncated = true;
    }
}

// Terminates the tool's whole process group and waits up to `grace` for the tool itself;
// then kills the group, which also ends helpers that outlived the tool or ignore
// termination. The group keeps its id while any member lives, so the kill cannot reach a
// stranger once the tool itself has been reaped.
void stopProcessGroup(QProcess& process, std::chrono::milliseconds grace) {
    const auto group = static_cast<pid_t>(process.processId());
    if (group <= 0)
        return;
    ::kill(-group, SIGTERM);
    process.waitForFinished(static_cast<int>(grace.count()));
    ::kill(-group, SIGKILL);
    process.waitForFinished(5000);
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
    QProcess process;
    process.setProgram(options.program);
    process.setArguments(options.arguments);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child between fork and exec, so only async-signal-safe calls. The tool
    // leads its own process group: stopping it reaches every process it started (a
    // pipeline of helpers), not just the one we forked. This process ignores (or blocks)
    // SIGPIPE and both survive exec, so the tool gets the default action back: a pipeline
    // stage whose reader has gone ends as such tools expect.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &brokenPipe, nullptr);
    });

    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(10000)) {
        result.outcome = ProcessResult::Outcome::failedToStart;
        result.errorText = process.errorString();
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    if (!options.standardInput.isEmpty())
        process.write(options.standardInput);
    process.closeWriteChannel();

    auto drainBoth = [&] {
        drain(process, QProcess::StandardOutput, result.standardOutput, options.maxOutputBytes,
              result.outputTruncated);
        drain(process, QProcess::StandardError, result.standardError, options.maxOutputBytes,
              result.outputTruncated);
    };

    const QDeadlineTimer deadline(options.timeout);
    std::optional<ProcessResult::Outcome> stoppedAs;
    while (process.state() != QProcess::NotRunning) {
        // waitForFinished reads both pipes into QProcess's buffers while it waits; the
        // short slice lets us move them out, watch the cancel flag and the deadline.
        process.waitForFinished(50);
        drainBoth();
        if (process.state() == QProcess::NotRunning)
            break;
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            stoppedAs = ProcessResult::Outcome::cancelled;
        } else if (deadline.hasExpired()) {
            stoppedAs = ProcessResult::Outcome::timedOut;
        }
        if (stoppedAs) {
            stopProcessGroup(process, options.terminateGrace);
            drainBoth();
            break;
        }
    }

    if (stoppedAs) {
        result.outcome = *stoppedAs;
        result.errorText =
            *stoppedAs == ProcessResult::Outcome::timedOut
                ? QStringLiteral("timed out after %1 ms").arg(options.timeout.count())
                : QStringLiteral("cancelled");
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = ProcessResult::Outcome::crashed;
        result.errorText = process.errorString();
    } else {
        result.outcome = ProcessResult::Outcome::finished;
        result.exitCode = process.exitCode();
    }
    return result;
}
