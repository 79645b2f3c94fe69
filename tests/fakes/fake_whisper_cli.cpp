// Stand-in for whisper.cpp's whisper-cli: honours -f, -of and -otxt, writes its text to
// <-of>.txt, prints log lines with terminal escapes on standard output and records each
// run in FAKE_TOOL_LOG. Steered by FAKE_WHISPER_TEXT (the output file's text),
// FAKE_WHISPER_UNIQUE (lead that text with the process id), FAKE_WHISPER_STDOUT_TEXT (a
// transcript line on standard output), FAKE_WHISPER_STDERR, FAKE_WHISPER_EXIT,
// FAKE_WHISPER_NO_FILE, FAKE_WHISPER_SILENT (nothing on the streams),
// FAKE_WHISPER_DELAY_MS and FAKE_WHISPER_STDERR_FLOOD. FAKE_WHISPER_TIMES names a file
// each run appends "<pid> <main entered> <work done>" to (CLOCK_MONOTONIC nanoseconds),
// so a benchmark can tell the tool's own time from the road's; such a run then ends at
// once, without tearing down Qt, so what follows its work done is the system's end of the
// process and the caller's, not more of the tool's own.
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <ctime>

#include "fake_tool_support.h"

namespace {

qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Appends this run's times to FAKE_WHISPER_TIMES when set.
void recordTimes(qint64 entered) {
    const QByteArray path = fakeEnvironment("FAKE_WHISPER_TIMES");
    if (path.isEmpty())
        return;
    QFile times(QString::fromLocal8Bit(path));
    if (times.open(QIODevice::WriteOnly | QIODevice::Append))
        times.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
                    QByteArray::number(entered) + ' ' + QByteArray::number(monotonicNs()) + '\n');
}

int finish(qint64 entered, int exitCode) {
    recordTimes(entered);
    if (!fakeEnvironment("FAKE_WHISPER_TIMES").isEmpty()) {
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    const qint64 entered = monotonicNs();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString wav = arguments.value(arguments.indexOf(QStringLiteral("-f")) + 1);
    const QString base = arguments.value(arguments.indexOf(QStringLiteral("-of")) + 1);
    fakeRecordRun(QStringLiteral("whisper-cli"), arguments, wav);

    const FakeWAVInfo info = fakeReadWavInfo(wav);
    const bool silent = qEnvironmentVariableIsSet("FAKE_WHISPER_SILENT");
    if (!silent) {
        std::printf("whisper_init_from_file_with_params_no_state: loading model\n");
        std::printf("\x1b[1mmain: processing '%s' (%lld samples, %.1f sec), 4 threads\x1b[0m\n",
                    qPrintable(wav), static_cast<long long>(info.frames),
                    info.sampleRate ? double(info.frames) / info.sampleRate : 0.0);
    }
    const QByteArray stdoutText = fakeEnvironment("FAKE_WHISPER_STDOUT_TEXT");
    if (!stdoutText.isEmpty())
        std::printf("\x1b[38;5;160m%s\x1b[0m\n", stdoutText.constData());
    if (!silent)
        std::printf("whisper_print_timings:     total time =   123.45 ms\n");
    std::fflush(stdout);

    fakeDelayAndFlood("WHISPER");
    const QByteArray standardError = fakeEnvironment("FAKE_WHISPER_STDERR");
    std::fwrite(standardError.constData(), 1, std::size_t(standardError.size()), stderr);
    std::fflush(stderr);

    const int exitCode = fakeEnvironmentInt("FAKE_WHISPER_EXIT", 0);
    if (info.sampleRate == 0 && exitCode == 0) {
        std::fprintf(stderr, "error: failed to read WAV file '%s'\n", qPrintable(wav));
        return finish(entered, 10);
    }
    if (exitCode != 0)
        return finish(entered, exitCode);
    if (arguments.contains(QStringLiteral("-otxt")) && !base.isEmpty() &&
        !qEnvironmentVariableIsSet("FAKE_WHISPER_NO_FILE")) {
        QFile out(base + QStringLiteral(".txt"));
        if (out.open(QIODevice::WriteOnly))
            // FAKE_WHISPER_UNIQUE leads the text with the run's process id, so consecutive
            // segments never repeat one another (the transcriber drops repeats).
            out.write((qEnvironmentVariableIsSet("FAKE_WHISPER_UNIQUE")
                           ? QByteArray::number(QCoreApplication::applicationPid()) + ' '
                           : QByteArray()) +
                      fakeEnvironment("FAKE_WHISPER_TEXT"));
    }
    return finish(entered, 0);
}
