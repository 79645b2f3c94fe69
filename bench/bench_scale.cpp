// How the Whisper road on device capture scales: 1, 4, 8, 16, 32 and 64 channels across the
// two 32-input devices of the PulseAudio fixture's scale mode (inputs 1…32 of device A,
// then of device B), the stand-in whisper-cli behind the engine. Per channel count, over
// repeated fixed windows (the median of each figure is kept):
//   idle    every input silent: the process's processor time (% of one core), resident
//           memory, threads and context switches per second
//   speech  synthetic speech on inputs 1…3 of device A (pacat): processor time and
//           context switches per second
// and, side by side in the same windows, parec recording all 32 channels of device A with
// the capture's fragment size and the sound server's own processor time. Samples the
// recognisers report dropped (their "丢弃了 N 个样本" console lines) are counted per
// channel count.
//
// Two figures are measured apart, each beside its reference in the same run:
//   capture   the capture alone (4 and 32 inputs of device A, each handed to a subscriber
//             that only counts its samples): the processor time of the capture's own
//             thread over kLongWindowMs; printed beside it, as a plain reference and without
//             a goal, parec recording all 32 channels of device A in the same window (other
//             work: one stream of every channel, written out)
//   idle      the whole idle road (0, 16 and 64 channels, every input silent) in a fresh
//             process of its own per channel count (this program started again with
//             --idle-child=<channels>), measured over kLongWindowMs while parec records
//             device A for the same time; the resident memory per idle channel is the slope
//             over these fresh processes (one process for all counts, after its stretches of
//             speech, would count what speech left behind)
//
// At the end the figures measured in this run are compared with their goals, each line saying
// "goal met" or "goal missed", and written as CSV (--csv=<file>; bench/run_scale.sh also plots
// them).
// Needs the fixture's scale mode: run through bench/run_scale.sh (or
// bench/with_pulseaudio.sh --scale).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "bench_signals.h"
#include "event_wait.h"
#include "model/channel_manager.h"
#include "platform/audio_hardware.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "recognition/pulse_audio_input.h"
#include "speaker_turns.h"

namespace {

constexpr int kInputsPerDevice = 32;
constexpr int kRate = 48000;
constexpr int kWindowMs = 2000;
constexpr int kRepeats = 3;
constexpr int kSettleMs = 1000;
constexpr int kSpeakingInputs = 3;
constexpr int kToolDelayMs = 100;
// The capture asks for cycles of about this length (512 frames at 48 kHz); parec is given
// the same, so both wake as often.
constexpr int kCaptureFragmentMs = 11;
const QString kDeviceA = QStringLiteral("murmelot_scale_input_a");
const QString kDeviceB = QStringLiteral("murmelot_scale_input_b");
const QString kSinkA = QStringLiteral("murmelot_scale_sink_a");

// The capture-alone and fresh-process idle figures: one window of this length each.
constexpr int kLongWindowMs = 30000;
// The fresh process: its channels listen for this long before its window starts.
constexpr int kChildSettleMs = 3000;
// The name the capture's thread runs under (the sound-server layer's main loop).
const QByteArray kCaptureThreadName = QByteArrayLiteral("murmelot-pulse");

// Goals.
constexpr double kIdleCPU16Goal = 2.0;          // % of one core, 16 idle channels
constexpr double kIdleCPU64Goal = 5.0;          // % of one core, 64 idle channels
constexpr double kSwitchesPerChannelGoal = 30;  // per second per idle channel
constexpr double kRSSPerChannelGoalMB = 1.5;    // per idle channel at 48 kHz
constexpr int kFixedFewThreads = 6;             // threads beyond one per channel

struct Row {
    int channels = 0;
    double idleCPU = 0;    // % of one core
    double speechCPU = 0;  // % of one core
    double parecCPU = 0;   // % of one core, idle windows
    double serverCPU = 0;  // % of one core, the sound server, idle windows
    double rssMB = 0;
    int threads = 0;
    double idleSwitches = 0;    // per second
    double speechSwitches = 0;  // per second
    std::int64_t dropped = 0;
    int listening = 0;
};

std::vector<Row>& rows() {
    static std::vector<Row> all;
    return all;
}

QString g_csvPath = QStringLiteral("bench_scale.csv");

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor seconds and context switches of this process, its finished threads included.
struct SelfUsage {
    double cpu = 0;
    double switches = 0;
    static SelfUsage now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
                double(usage.ru_nvcsw) + double(usage.ru_nivcsw)};
    }
};

// Processor seconds of another process: the sum of its threads' run time (nanoseconds, the
// first field of each thread's schedstat). 0 when it is gone.
double processCPU(qint64 pid) {
    if (pid <= 0)
        return 0;
    double total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// A field of /proc/self/status ("VmRSS:" in kB, "Threads:").
qint64 statusField(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A /proc file reports size 0: read it whole rather than test for its end.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs the main loop for `ms` (the thread sleeps between events).
void runFor(int ms) {
    waitForEvents([] { return false; }, ms);
}

struct Window {
    double cpu = 0;  // % of one core
    double switches = 0;
    double parec = 0;
    double server = 0;
};

// One measuring window of kWindowMs.
Window measureWindow(qint64 parecPid, qint64 serverPid) {
    const SelfUsage before = SelfUsage::now();
    const double parecBefore = processCPU(parecPid);
    const double serverBefore = processCPU(serverPid);
    const double start = nowSeconds();
    runFor(kWindowMs);
    const double wall = nowSeconds() - start;
    const SelfUsage after = SelfUsage::now();
    return {100 * (after.cpu - before.cpu) / wall, (after.switches - before.switches) / wall,
            100 * (processCPU(parecPid) - parecBefore) / wall,
            100 * (processCPU(serverPid) - serverBefore) / wall};
}

double medianOf(const std::vector<Window>& windows, double Window::*field) {
    std::vector<double> values;
    for (const Window& w : windows)
        values.push_back(w.*field);
    return percentile(values, 0.5);
}

QString channelMap(int channels) {
    QStringList positions;
    for (int c = 0; c < channels; ++c)
        positions << QStringLiteral("aux%1").arg(c);
    return positions.join(QLatin1Char(','));
}

// parec of all 32 channels of device A, its samples thrown away.
std::unique_ptr<QProcess> startParec() {
    auto parec = std::make_unique<QProcess>();
    parec->setStandardOutputFile(QProcess::nullDevice());
    parec->start(QStringLiteral("parec"),
                 {QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                  QStringLiteral("--rate=%1").arg(kRate),
                  QStringLiteral("--channels=%1").arg(kInputsPerDevice),
                  QStringLiteral("--channel-map=") + channelMap(kInputsPerDevice),
                  QStringLiteral("--latency-msec=%1").arg(kCaptureFragmentMs),
                  QStringLiteral("--device=") + kDeviceA});
    if (!parec->waitForStarted(10000))
        return nullptr;
    return parec;
}

void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Speakers taking turns on inputs 1…kSpeakingInputs of device A for `seconds`: raw float
// frames for pacat.
QString writeSpeech(const QString& dir, double seconds) {
    const auto frames = std::size_t(seconds * kRate);
    std::vector<float> interleaved(frames * kSpeakingInputs);
    const auto cycle = std::int64_t(3.5 * kRate);
    const auto on = std::int64_t(2.5 * kRate);
    for (std::size_t i = 0; i < frames; ++i) {
        for (int s = 0; s < kSpeakingInputs; ++s) {
            const std::int64_t n = std::int64_t(i) - cycle * s / kSpeakingInputs;
            const bool speaking = n >= 0 && n % cycle < on;
            interleaved[i * kSpeakingInputs + std::size_t(s)] =
                speaking ? speechLikeSample(n, kRate) : 0.0f;
        }
    }
    const QString path = QDir(dir).filePath(QStringLiteral("speech.raw"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(reinterpret_cast<const char*>(interleaved.data()),
               qint64(interleaved.size() * sizeof(float)));
    return path;
}

std::unique_ptr<QProcess> startSpeech(const QString& raw) {
    auto pacat = std::make_unique<QProcess>();
    pacat->start(QStringLiteral("pacat"),
                 {QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                  QStringLiteral("--rate=%1").arg(kRate),
                  QStringLiteral("--channels=%1").arg(kSpeakingInputs),
                  QStringLiteral("--channel-map=") + channelMap(kSpeakingInputs),
                  QStringLiteral("--device=") + kSinkA, raw});
    if (!pacat->waitForStarted(10000))
        return nullptr;
    return pacat;
}

qint64 soundServerPid() {
    return qEnvironmentVariable("MURMELOT_BENCH_SOUND_SERVER_PID").toLongLong();
}

// Channels 1…count on inputs 1…32 of device A, then of device B.
void addInputChannels(ChannelManager& channels, int count) {
    for (int c = 0; c < count; ++c) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Input %1").arg(c + 1);
        channel.recognitionLocale = QStringLiteral("en-US");
        channel.noiseGateThreshold = 0.01;
        channel.audioDeviceUID = c < kInputsPerDevice ? kDeviceA : kDeviceB;
        channel.audioInputChannel = c % kInputsPerDevice + 1;
        channels.addChannel(channel);
    }
}

// Processor seconds of this process's threads by name (their schedstat run time); the
// main thread is "main".
std::map<QByteArray, double> cpuByThreadName() {
    std::map<QByteArray, double> totals;
    const QString tasks = QStringLiteral("/proc/self/task");
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = tasks + QLatin1Char('/') + task;
        QFile comm(base + QStringLiteral("/comm"));
        QFile schedstat(base + QStringLiteral("/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = task == self ? QByteArrayLiteral("main") : comm.readAll().trimmed();
        totals[name] += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return totals;
}

// Processor seconds of this process's threads named `name` (their schedstat run time).
double threadsCPU(const QByteArray& name) {
    double total = 0;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = tasks + QLatin1Char('/') + task;
        QFile comm(base + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile schedstat(base + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

Row measureProcessAlone() {
    Row row;
    std::vector<Window> idle;
    for (int r = 0; r < kRepeats; ++r)
        idle.push_back(measureWindow(0, soundServerPid()));
    row.idleCPU = row.speechCPU = medianOf(idle, &Window::cpu);
    row.idleSwitches = row.speechSwitches = medianOf(idle, &Window::switches);
    row.serverCPU = medianOf(idle, &Window::server);
    row.rssMB = double(statusField("VmRSS:")) / 1024;
    row.threads = int(statusField("Threads:"));
    return row;
}

void BM_Scale(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("PULSE_SERVER is not set: run through bench/run_scale.sh");
        return;
    }
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), kToolDelayMs);
    const QString speech = writeSpeech(dir.path(), kRepeats * kWindowMs / 1000.0 + 1.0);
    if (rows().empty())
        rows().push_back(measureProcessAlone());

    for (auto _ : state) {
        Row row;
        row.channels = channelCount;
        ConsoleCapture console;
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        ChannelManager channels(store);
        addInputChannels(channels, channelCount);
        int errors = 0;
        auto binding = std::make_shared<MultiChannelBinding>();
        binding->channelManager = &channels;
        binding->engine = MultiChannelEngineKind::whisper;
        binding->onError = [&errors](const QString&) { ++errors; };
        ChannelRecognizer::Environment environment;
        environment.hardware = &AudioHardware::standard();
        MultiChannelSpeechRecognizer multi(environment);
        multi.bind(binding);
        multi.startAllChannels();
        waitForEvents([&] { return multi.activeChannelCount() == channelCount; }, 60000);
        row.listening = multi.activeChannelCount();
        runFor(kSettleMs);

        std::unique_ptr<QProcess> parec = startParec();
        const qint64 parecPid = parec ? parec->processId() : 0;
        std::vector<Window> idle;
        for (int r = 0; r < kRepeats; ++r)
            idle.push_back(measureWindow(parecPid, soundServerPid()));
        row.rssMB = double(statusField("VmRSS:")) / 1024;
        row.threads = int(statusField("Threads:"));

        std::unique_ptr<QProcess> pacat = startSpeech(speech);
        std::vector<Window> speaking;
        for (int r = 0; r < kRepeats; ++r)
            speaking.push_back(measureWindow(parecPid, soundServerPid()));
        if (pacat)
            endProcess(*pacat);
        if (parec)
            endProcess(*parec);

        multi.stopAllChannels();
        multi.waitForRegistry();
        waitForEvents([&] { return multi.activeChannelCount() == 0; }, 30000);
        Console::flush();
        for (const QString& line : console.lines())
            row.dropped += droppedSamplesInStatus(line);

        row.idleCPU = medianOf(idle, &Window::cpu);
        row.idleSwitches = medianOf(idle, &Window::switches);
        row.parecCPU = medianOf(idle, &Window::parec);
        row.serverCPU = medianOf(idle, &Window::server);
        row.speechCPU = medianOf(speaking, &Window::cpu);
        row.speechSwitches = medianOf(speaking, &Window::switches);
        state.counters["listening"] = row.listening;
        state.counters["idle_cpu_pct"] = row.idleCPU;
        state.counters["speech_cpu_pct"] = row.speechCPU;
        state.counters["parec_cpu_pct"] = row.parecCPU;
        state.counters["rss_mb"] = row.rssMB;
        state.counters["threads"] = row.threads;
        state.counters["idle_switches_per_s"] = row.idleSwitches;
        state.counters["dropped_samples"] = double(row.dropped);
        state.counters["errors"] = errors;
        if (!parec || !pacat)
            state.SkipWithError("parec or pacat did not start");
        else if (row.listening != channelCount)
            state.SkipWithError("not every channel started listening");
        rows().push_back(row);
    }
}

// The capture alone against parec, and the idle road in a fresh process against parec.
struct CaptureFigure {
    int channels = 0;
    double captureThread = 0;  // % of one core: the capture's own thread
    double process = 0;        // % of one core: the whole process
    double parec = 0;          // % of one core
    double seconds = 0;        // the window's length
    double samplesPerSecond = 0;
};

struct IdleFigure {
    int channels = 0;
    int listening = 0;
    double cpu = 0;  // % of one core, the fresh process
    double switches = 0;
    double parec = 0;
    double seconds = 0;
    double rssMB = 0;  // the fresh process's resident memory at the end of its window
    QString threads;   // "name=% of one core", by thread name
};

std::vector<CaptureFigure>& captureFigures() {
    static std::vector<CaptureFigure> all;
    return all;
}

std::vector<IdleFigure>& idleFigures() {
    static std::vector<IdleFigure> all;
    return all;
}

void BM_CaptureAgainstParec(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("PULSE_SERVER is not set: run through bench/run_scale.sh");
        return;
    }
    for (auto _ : state) {
        ConsoleCapture console;
        // Written on the capture's thread only; read after the captures stopped.
        std::atomic<std::uint64_t> samples{0};
        std::vector<std::unique_ptr<PulseAudioInput>> captures;
        bool started = true;
        for (int c = 0; c < channelCount && started; ++c) {
            auto capture = std::make_unique<PulseAudioInput>(AudioHardware::standard());
            capture->onAudioData = [&samples](std::span<const float> block) {
                samples.fetch_add(block.size(), std::memory_order_relaxed);
            };
            started = capture->start(kDeviceA, c + 1, 0);
            captures.push_back(std::move(capture));
        }
        std::unique_ptr<QProcess> parec = startParec();
        if (!started || !parec) {
            state.SkipWithError("a capture or parec did not start");
            break;
        }
        runFor(kSettleMs);
        const qint64 parecPid = parec->processId();
        const double threadBefore = threadsCPU(kCaptureThreadName);
        const SelfUsage processBefore = SelfUsage::now();
        const double parecBefore = processCPU(parecPid);
        const std::uint64_t samplesBefore = samples.load(std::memory_order_relaxed);
        const double start = nowSeconds();
        runFor(kLongWindowMs);
        const double wall = nowSeconds() - start;
        CaptureFigure figure;
        figure.channels = channelCount;
        figure.captureThread = 100 * (threadsCPU(kCaptureThreadName) - threadBefore) / wall;
        figure.process = 100 * (SelfUsage::now().cpu - processBefore.cpu) / wall;
        figure.parec = 100 * (processCPU(parecPid) - parecBefore) / wall;
        figure.seconds = wall;
        figure.samplesPerSecond =
            double(samples.load(std::memory_order_relaxed) - samplesBefore) / wall;
        for (auto& capture : captures)
            capture->stop();
        endProcess(*parec);
        state.counters["capture_thread_cpu_pct"] = figure.captureThread;
        state.counters["process_cpu_pct"] = figure.process;
        state.counters["parec_cpu_pct"] = figure.parec;
        captureFigures().push_back(figure);
    }
}

// Lines the fresh process prints for its parent.
const QByteArray kChildMeasuring = QByteArrayLiteral("idle-child measuring");
const QByteArray kChildResult = QByteArrayLiteral("idle-child result ");

// The fresh process: `channelCount` silent channels on the Whisper road, measured over
// kLongWindowMs once they have listened for kChildSettleMs. Prints kChildMeasuring when its
// window starts and kChildResult with "<listening> <cpu %> <switches/s> <seconds> <rss MB>"
// and the threads when it ends.
int runIdleChild(int channelCount) {
    // Its parent reads only the two lines above; the road's log lines would bury them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), kToolDelayMs);
    ConsoleCapture console;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    ChannelManager channels(store);
    addInputChannels(channels, channelCount);
    auto binding = std::make_shared<MultiChannelBinding>();
    binding->channelManager = &channels;
    binding->engine = MultiChannelEngineKind::whisper;
    ChannelRecognizer::Environment environment;
    environment.hardware = &AudioHardware::standard();
    MultiChannelSpeechRecognizer multi(environment);
    multi.bind(binding);
    multi.startAllChannels();
    waitForEvents([&] { return multi.activeChannelCount() == channelCount; }, 60000);
    const int listening = multi.activeChannelCount();
    runFor(kChildSettleMs);

    std::printf("%s\n", kChildMeasuring.constData());
    std::fflush(stdout);
    const std::map<QByteArray, double> threadsBefore = cpuByThreadName();
    const SelfUsage before = SelfUsage::now();
    const double start = nowSeconds();
    runFor(kLongWindowMs);
    const double wall = nowSeconds() - start;
    const SelfUsage after = SelfUsage::now();
    // Where the time went, by thread name (the channels' queues share one name).
    QByteArray threads;
    for (const auto& [name, seconds] : cpuByThreadName()) {
        const auto found = threadsBefore.find(name);
        const double used = seconds - (found != threadsBefore.end() ? found->second : 0);
        if (100 * used / wall >= 0.01)
            threads += QByteArray(" ") + name + '=' + QByteArray::number(100 * used / wall, 'f', 2);
    }
    std::printf("%s%d %.4f %.2f %.3f %.3f%s\n", kChildResult.constData(), listening,
                100 * (after.cpu - before.cpu) / wall, (after.switches - before.switches) / wall,
                wall, double(statusField("VmRSS:")) / 1024, threads.constData());
    std::fflush(stdout);
    multi.stopAllChannels();
    multi.waitForRegistry();
    waitForEvents([&] { return multi.activeChannelCount() == 0; }, 30000);
    return 0;
}

void BM_IdleFreshProcess(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("PULSE_SERVER is not set: run through bench/run_scale.sh");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<QProcess> parec = startParec();
        if (!parec) {
            state.SkipWithError("parec did not start");
            break;
        }
        const qint64 parecPid = parec->processId();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray pending;
        double parecBefore = 0;
        double windowStart = 0;
        std::optional<IdleFigure> figure;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
            pending += child.readAllStandardOutput();
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line == kChildMeasuring) {
                    parecBefore = processCPU(parecPid);
                    windowStart = nowSeconds();
                } else if (line.startsWith(kChildResult) && windowStart > 0) {
                    const QList<QByteArray> fields = line.mid(kChildResult.size()).split(' ');
                    IdleFigure made;
                    made.channels = channelCount;
                    made.listening = fields.value(0).toInt();
                    made.cpu = fields.value(1).toDouble();
                    made.switches = fields.value(2).toDouble();
                    made.seconds = fields.value(3).toDouble();
                    made.rssMB = fields.value(4).toDouble();
                    made.threads = QString::fromUtf8(fields.mid(5).join(", "));
                    made.parec = 100 * (processCPU(parecPid) - parecBefore) /
                                 std::max(nowSeconds() - windowStart, 1e-3);
                    figure = made;
                }
            }
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--idle-child=%1").arg(channelCount)});
        waitForEvents([&] { return figure.has_value(); },
                      60000 + kChildSettleMs + kLongWindowMs + 30000);
        child.waitForFinished(60000);
        endProcess(child);
        endProcess(*parec);
        if (!figure) {
            state.SkipWithError("the fresh process gave no figure");
            break;
        }
        state.counters["idle_cpu_pct"] = figure->cpu;
        state.counters["parec_cpu_pct"] = figure->parec;
        state.counters["listening"] = figure->listening;
        if (figure->listening != channelCount)
            state.SkipWithError("not every channel started listening");
        idleFigures().push_back(*figure);
    }
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = double(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d != 0 ? (n * sxy - sx * sy) / d : 0;
}

const char* verdict(bool met) {
    return met ? "goal met" : "goal missed";
}

void reportApartFigures() {
    for (const CaptureFigure& f : captureFigures()) {
        const double ratio = f.parec > 0 ? f.captureThread / f.parec : 0;
        std::printf(
            "capture alone, %d input(s) of device A, over %.1f s: the capture's thread %.2f %% "
            "of one core (the whole process %.2f %%, %.0f samples/s handed over); reference in "
            "the same window, other work and no goal: parec recording all %d channels of device "
            "A to /dev/null, %.2f %% (%.2fx)\n",
            f.channels, f.seconds, f.captureThread, f.process, f.samplesPerSecond, kInputsPerDevice,
            f.parec, ratio);
    }
    for (const IdleFigure& f : idleFigures()) {
        const double goal = f.channels == 16   ? kIdleCPU16Goal
                            : f.channels == 64 ? kIdleCPU64Goal
                                               : 0;
        std::printf(
            "idle, %d silent channels (%d listening) in a fresh process, over %.1f s: %.2f %% of "
            "one core, %.0f context switches/s, resident %.1f MB; parec of device A in the same "
            "window %.2f %%",
            f.channels, f.listening, f.seconds, f.cpu, f.switches, f.rssMB, f.parec);
        if (goal > 0)
            std::printf(" (goal <= %.0f %%: %s)", goal,
                        verdict(f.listening == f.channels && f.cpu <= goal));
        std::printf("\n    by thread (%% of one core): %s\n", qPrintable(f.threads));
    }
    std::vector<double> counts, rss;
    for (const IdleFigure& f : idleFigures()) {
        counts.push_back(f.channels);
        rss.push_back(f.rssMB);
    }
    if (counts.size() >= 2) {
        const double perChannel = slope(counts, rss);
        std::printf(
            "resident memory per idle channel at 48 kHz, a fresh process per count "
            "(slope over %zu counts): %.2f MB (goal <= %.1f MB: %s)\n",
            counts.size(), perChannel, kRSSPerChannelGoalMB,
            verdict(perChannel <= kRSSPerChannelGoalMB));
    }
}

void report() {
    const std::vector<Row>& all = rows();
    if (all.size() < 2) {
        reportApartFigures();
        return;
    }
    std::printf("\nscale of the Whisper road on device capture (medians of %d windows of %d ms)\n",
                kRepeats, kWindowMs);
    std::printf("%8s %9s %9s %9s %9s %8s %7s %10s %10s %8s\n", "channels", "idle cpu%", "speech%",
                "parec%", "server%", "rss MB", "threads", "idle cs/s", "speech cs/s", "dropped");
    for (const Row& r : all)
        std::printf("%8d %9.2f %9.2f %9.2f %9.2f %8.1f %7d %10.0f %10.0f %8lld\n", r.channels,
                    r.idleCPU, r.speechCPU, r.parecCPU, r.serverCPU, r.rssMB, r.threads,
                    r.idleSwitches, r.speechSwitches, static_cast<long long>(r.dropped));

    const Row& alone = all.front();
    reportApartFigures();

    std::vector<double> counts, switches, threads;
    for (const Row& r : all) {
        counts.push_back(r.channels);
        switches.push_back(r.idleSwitches);
        threads.push_back(r.threads);
    }
    const double switchesPerChannel = slope(counts, switches);
    std::printf(
        "context switches per second per idle channel (slope over 0…%d channels): %.1f (goal "
        "<= %.0f: %s)\n",
        all.back().channels, switchesPerChannel, kSwitchesPerChannelGoal,
        verdict(switchesPerChannel <= kSwitchesPerChannelGoal));
    int worstExtra = 0;
    for (const Row& r : all)
        worstExtra = std::max(worstExtra, r.threads - alone.threads - r.channels);
    std::printf(
        "threads: %.2f per channel (slope), at most %d beyond one per channel and the %d of the "
        "process without channels (goal <= 1 per channel + %d: %s)\n",
        slope(counts, threads), worstExtra, alone.threads, kFixedFewThreads,
        verdict(worstExtra <= kFixedFewThreads));
    std::int64_t dropped = 0;
    for (const Row& r : all)
        dropped += r.dropped;
    std::printf("dropped samples over every channel count: %lld (goal 0: %s)\n",
                static_cast<long long>(dropped), verdict(dropped == 0));
    std::fflush(stdout);

    QFile csv(g_csvPath);
    if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(g_csvPath));
        return;
    }
    csv.write(
        "channels,idle_cpu_pct,speech_cpu_pct,parec_cpu_pct,sound_server_idle_cpu_pct,rss_mb,"
        "threads,idle_switches_per_s,speech_switches_per_s,dropped_samples\n");
    // The process alone ran no parec: its cell is NaN (no point in the plot).
    for (const Row& r : all)
        csv.write(
            QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10\n")
                .arg(r.channels)
                .arg(r.idleCPU, 0, 'f', 3)
                .arg(r.speechCPU, 0, 'f', 3)
                .arg(r.channels == 0 ? QStringLiteral("NaN") : QString::number(r.parecCPU, 'f', 3))
                .arg(r.serverCPU, 0, 'f', 3)
                .arg(r.rssMB, 0, 'f', 2)
                .arg(r.threads)
                .arg(r.idleSwitches, 0, 'f', 1)
                .arg(r.speechSwitches, 0, 'f', 1)
                .arg(r.dropped)
                .toUtf8());
    std::printf("figures written to %s\n", qPrintable(g_csvPath));
}

}  // namespace

BENCHMARK(BM_CaptureAgainstParec)
    ->Arg(4)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleFreshProcess)
    ->Arg(0)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Scale)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The fresh process of BM_IdleFreshProcess.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--idle-child="))
            return runIdleChild(argument.mid(13).toInt());
    }
    // --csv=<file> is ours; the rest is Google Benchmark's.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--csv="))
            g_csvPath = QString::fromLocal8Bit(argument.mid(6));
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}
