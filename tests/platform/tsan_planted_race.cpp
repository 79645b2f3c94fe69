// Races planted on purpose, and hand-offs that must stay clean, for ThreadSanitizer builds.
//
// Qt and libpulse are not instrumented, so the sanitizer only sees our own hand-offs if
// they are stated, and a suppression list that is too broad hides every race whose
// threads were started inside those libraries. CTest runs each mode of this program
// with the project's suppression list:
//   queue-race      a plain variable written by a queue task and by the poster: reported
//   capture-race    a plain variable written by a capture callback, read by the opener
//                   with no ordering: reported
//   hand-offs       data passed through SerialQueue::async/sync, MainThread::post and a
//                   Clock timer, each in the documented direction: no report
//   capture-handoff data passed into and out of a capture callback through the stream's
//                   documented ordering (open, atomics, close): no report
//   child-handoff   hand-offs through SerialQueue::sync to and from a queue whose task
//                   started a child process: no report
// Usage: tsan_planted_race <mode>; the capture modes need PULSE_SERVER.

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/main_thread.h"
#include "platform/pulse_audio_hardware.h"
#include "platform/serial_queue.h"

namespace {

const QString kTestInput = QStringLiteral("murmelot_test_input");
constexpr int kTestChannels = 4;
constexpr auto kDeadline = std::chrono::seconds(30);

int fail(const QString& message) {
    QTextStream(stderr) << "tsan_planted_race: " << message << Qt::endl;
    return 2;
}

int plantedQueueRace() {
    SerialQueue queue(QStringLiteral("com.murmelot.test.planted-race"));
    int value = 0;
    queue.async([&value] { value = 1; });
    value = 2;  // unordered with the task's write
    queue.sync([] {});
    return 0;
}

// Starts a short-lived child process from the calling thread and waits for its end.
bool runChild() {
    QProcess child;
    child.setProgram(QStandardPaths::findExecutable(QStringLiteral("true")));
    child.start();
    return child.waitForFinished(int(std::chrono::milliseconds(kDeadline).count())) &&
           child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// The pattern of a server launcher: a queue starts the child, and the caller's data goes to
// the queue and back through sync().
int handOffsAroundChild() {
    SerialQueue queue(QStringLiteral("com.murmelot.test.child-hand-offs"));
    int writtenBeforeChild = 0;
    bool started = false;
    queue.sync([&] {
        writtenBeforeChild = 1;
        started = runChild();
    });
    if (!started)
        return fail(QStringLiteral("the child process did not run"));
    writtenBeforeChild = 2;  // the task, child start included, happened before sync returned
    for (int round = 0; round < 3; ++round) {
        auto values = std::make_unique<std::vector<int>>(16, round);
        int sum = 0;
        queue.sync([&] {
            for (int& value : *values)
                sum += value++;
        });
        if (sum != 16 * round || values->front() != round + 1)
            return fail(QStringLiteral("hand-offs lost data"));
        values.reset();  // freed by the caller after sync returned
    }
    return 0;
}

int queueHandOffs(QCoreApplication& app) {
    SerialQueue queue(QStringLiteral("com.murmelot.test.hand-offs"));
    int beforePost = 1;
    int seenByTask = 0;
    queue.async([&] { seenByTask = beforePost; });
    int writtenInSync = 0;
    queue.sync([&] { writtenInSync = seenByTask + 1; });
    beforePost = writtenInSync;

    int beforeTimer = 3;
    int seenByTick = 0;
    int seenOnMain = 0;
    std::unique_ptr<Timer> timer =
        Clock::system().singleShot(std::chrono::milliseconds(1), queue.context(), [&] {
            seenByTick = beforeTimer;
            MainThread::post(&app, [&] {
                seenOnMain = seenByTick;
                app.quit();
            });
        });
    app.exec();
    timer.reset();
    return seenOnMain == 3 && beforePost == 2 ? 0 : fail(QStringLiteral("hand-offs lost data"));
}

// The capture callback writes `lastFrames` on the audio thread.
class CaptureReceiver : public AudioInputReceiver {
public:
    void receiveFrames(const float*, std::uint32_t frames,
                       std::uint32_t channels) noexcept override {
        if (!m_firstSeen.load(std::memory_order_relaxed)) {
            firstChannels = channels == expectedChannels ? channels : 0;
            m_firstSeen.store(true, std::memory_order_release);
        }
        lastFrames = frames;
        cycles.fetch_add(1, std::memory_order_relaxed);
    }
    void receiveGap(std::uint32_t) noexcept override {}
    void receiveFailure(int) noexcept override {}

    bool firstSeen() const { return m_firstSeen.load(std::memory_order_acquire); }

    std::uint32_t expectedChannels = 0;  // set before the stream opens
    std::uint32_t firstChannels = 0;     // written once, before m_firstSeen
    std::uint32_t lastFrames = 0;        // written every cycle
    std::atomic<int> cycles{0};

private:
    std::atomic<bool> m_firstSeen{false};
};

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::unique_ptr<AudioInputStream> openCapture(PulseAudioHardware& hardware,
                                              CaptureReceiver& receiver) {
    receiver.expectedChannels = kTestChannels;
    AudioInputRequest request;
    request.uid = kTestInput;
    request.sampleRate = 48000;
    request.channels = kTestChannels;
    request.receiver = &receiver;
    return hardware.openInput(request).stream;
}

int plantedCaptureRace() {
    PulseAudioHardware hardware;
    CaptureReceiver receiver;
    std::unique_ptr<AudioInputStream> stream = openCapture(hardware, receiver);
    if (!stream)
        return fail(QStringLiteral("cannot open the test input"));
    // The counter is relaxed: it orders nothing, so this read races with the callback.
    if (!waitFor([&] { return receiver.cycles.load(std::memory_order_relaxed) >= 2; }))
        return fail(QStringLiteral("no capture cycles"));
    const std::uint32_t frames = receiver.lastFrames;
    stream.reset();
    return frames > 0 ? 0 : fail(QStringLiteral("no frames"));
}

int captureHandOff() {
    PulseAudioHardware hardware;
    CaptureReceiver receiver;
    std::unique_ptr<AudioInputStream> stream = openCapture(hardware, receiver);
    if (!stream)
        return fail(QStringLiteral("cannot open the test input"));
    if (!waitFor([&] { return receiver.firstSeen(); }))
        return fail(QStringLiteral("no capture cycles"));
    const std::uint32_t channels = receiver.firstChannels;
    stream.reset();  // no callback runs after this: its last writes are ours to read
    if (channels != kTestChannels || receiver.lastFrames == 0)
        return fail(QStringLiteral("capture data lost"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("queue-race"))
        return plantedQueueRace();
    if (mode == QLatin1String("hand-offs"))
        return queueHandOffs(app);
    if (mode == QLatin1String("capture-race"))
        return plantedCaptureRace();
    if (mode == QLatin1String("capture-handoff"))
        return captureHandOff();
    if (mode == QLatin1String("child-handoff"))
        return handOffsAroundChild();
    return fail(QStringLiteral("unknown mode '%1'").arg(mode));
}
