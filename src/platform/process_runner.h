#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <optional>

// How one run of an external tool ended.
struct ProcessResult {
    enum class Outcome {
        finished,       // exited by itself; see exitCode
        failedToStart,  // never ran (missing executable, no permission, …)
        crashed,        // ended by a signal
        timedOut,       // outlived its limit and was terminated (then killed)
        cancelled,      // the caller's cancel flag was raised; terminated (then killed)
    };

    Outcome outcome = Outcome::failedToStart;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    bool outputTruncated = false;  // a stream went past maxOutputBytes; the rest was dropped
    QString errorText;             // why it failed to start / was stopped; empty otherwise
    // When the tool's exec was done and when it was reaped (steady clock; for measuring
    // what starting and ending a tool costs). Unset when it never ran.
    std::chrono::steady_clock::time_point startedAt;
    std::chrono::steady_clock::time_point endedAt;

    bool succeeded() const { return outcome == Outcome::finished && exitCode == 0; }
};

// Runs external tools as child processes: an argument list (never a shell), both output
// pipes drained while the tool runs (a chatty tool never stalls on a full pipe), a time
// limit after which the tool is terminated and, if it lingers, killed. Each tool leads its
// own process group, and stopping it (limit or cancel) terminates and then kills the
// whole group, so helpers the tool started never outlive it.
//
// Thread rules: run() blocks; call it from a worker queue, never the main thread. It
// needs no event loop. Several runs may proceed on different threads at once.
class ProcessRunner {
public:
    struct Options {
        QString program;
        QStringList arguments;
        std::chrono::milliseconds timeout{30000};
        QByteArray standardInput;  // written, then the input is closed
        std::optional<QProcessEnvironment> environment;
        QString workingDirectory;
        qsizetype maxOutputBytes = 16 * 1024 * 1024;  // per stream
        const std::atomic<bool>* cancel = nullptr;    // polled while the tool runs
        std::chrono::milliseconds terminateGrace{2000};
    };

    static ProcessResult run(const Options& options);

    // The limit the engines use for a recognition run over `audioSeconds` of audio:
    // ten times the audio, never under 30 s.
    static std::chrono::milliseconds limitForAudio(double audioSeconds);
};
