#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "engines/offline_transcriber.h"
#include "engines/segment_acceptance.h"
#include "fake_clock.h"
#include "platform/console.h"
#include "platform/log_categories.h"
#include "platform/private_temp_dir.h"
#include "platform/serial_queue.h"

Q_DECLARE_METATYPE(SegmentFeatures)

namespace {

using namespace std::chrono_literals;

constexpr double kRate = 16000;
constexpr float kLevel = 0.02f;

SegmentFeatures features(double duration, float duty, float crest, float rmsShare) {
    SegmentFeatures f;
    f.duration = duration;
    f.duty = duty;
    f.crest = crest;
    f.rms = rmsShare * kLevel;
    f.peak = f.rms * crest;
    return f;
}

std::vector<float> tone(std::size_t n, float amplitude) {
    std::vector<float> chunk(n);
    for (std::size_t i = 0; i < n; ++i)
        chunk[i] = amplitude * float(std::sin(0.3 * double(i)));
    return chunk;
}

QStringList privateTempFiles() {
    return QDir(PrivateTempDir::path()).entryList(QDir::Files | QDir::Hidden);
}

// A transcriber with a fake engine: the recognise operation checks the WAV file it is
// given and answers with a scripted text.
struct Rig {
    explicit Rig(SegmentationTuning tuning = SegmentationTuning(), bool whisper = true,
                 std::function<void(OfflineTranscriber::Options&)> adjust = nullptr) {
        OfflineEngineProfile profile =
            whisper
                ? OfflineEngineProfile::whisper()
                : OfflineEngineProfile::sherpa(QStringLiteral("funasr"), QStringLiteral("FunASR"),
                                               QStringLiteral("MURMELOT_FUNASR"), &lcFunASR);
        profile.tuning = tuning;
        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        options.locale = QStringLiteral("zh-CN");
        options.noiseGateThreshold = kLevel;
        options.clock = &clock;
        options.toolQueue = &toolQueue;
        if (adjust)
            adjust(options);
        transcriber = OfflineTranscriber::create(
            profile, options,
            [this](OfflineTranscriber&, const RecognitionRequest& r) { return recognize(r); });
        transcriber->onText = [this](const QString& t) { events << QStringLiteral("text:") + t; };
        transcriber->onStatus = [this](const QString& t) {
            events << QStringLiteral("status:") + t;
        };
        transcriber->onPartialText = [this](const QString& t) {
            events << QStringLiteral("partial:") + t;
        };
        transcriber->onChunkRMS = [this](float) { ++levelReports; };
    }

    // Hand-overs still queued for the main thread hold the transcriber, not the rig: they
    // must not reach into a rig that is gone.
    ~Rig() {
        if (!transcriber)
            return;
        transcriber->onText = nullptr;
        transcriber->onStatus = nullptr;
        transcriber->onPartialText = nullptr;
        transcriber->onChunkRMS = nullptr;
    }

    QString recognize(const RecognitionRequest& request) {
        QFile file(request.wavPath);
        const bool privateFile =
            file.permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadUser | QFileDevice::WriteUser);
        const bool opened = file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        QMutexLocker lock(&mutex);
        ++runs;
        if (!privateFile || !opened || bytes.size() != 44 + 2 * request.sampleCount)
            ++badFiles;
        return request.streamWindow ? partialReply : finalReply;
    }

    // One utterance: `seconds` of tone, then 0.6 s of silence (past the 0.55 s hangover).
    void speak(double seconds, float amplitude = 0.1f) {
        const int loudChunks = int(seconds * kRate / 400);
        for (int i = 0; i < loudChunks; ++i)
            transcriber->appendExternalSamples(tone(400, amplitude), kRate);
        for (int i = 0; i < 24; ++i)
            transcriber->appendExternalSamples(std::vector<float>(400, 0.0f), kRate);
    }
    // Waits until the queue has taken everything fed so far and the tool queue is idle.
    void settle() {
        (void)transcriber->snapshot();
        toolQueue.sync([] {});
        (void)transcriber->snapshot();
        QCoreApplication::processEvents();
    }
    void setReplies(const QString& final, const QString& partial = QString()) {
        QMutexLocker lock(&mutex);
        finalReply = final;
        partialReply = partial;
    }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& e : events)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }

    FakeClock clock;
    SerialQueue toolQueue{QStringLiteral("com.murmelot.test.offline.cli")};
    std::shared_ptr<OfflineTranscriber> transcriber;
    QStringList events;
    int levelReports = 0;
    QMutex mutex;
    QString finalReply;
    QString partialReply;
    int runs = 0;
    int badFiles = 0;
};

// Holds the transcriber's queue in a task while it lives: nothing is drained meanwhile.
// The task shares the gate, since it may still be leaving it when the stall is gone.
class QueueStall {
public:
    explicit QueueStall(Rig& rig) : QueueStall(rig.transcriber->queue()) {}
    explicit QueueStall(SerialQueue& queue) {
        m_state->gate.lock();
        queue.async([state = m_state] {
            state->entered.release();
            state->gate.lock();
            state->gate.unlock();
        });
        m_state->entered.acquire();
    }
    ~QueueStall() { m_state->gate.unlock(); }

private:
    struct State {
        QMutex gate;
        QSemaphore entered;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A capture thread of its own that pushes blocks as told, one after the other.
class CaptureThread {
public:
    explicit CaptureThread(Rig& rig) : m_rig(rig) {}
    void push(const std::vector<float>& block, int times, double rate = 48000) {
        std::thread producer([this, &block, times, rate] {
            for (int i = 0; i < times; ++i)
                m_rig.transcriber->handleCapturedAudio(block.data(), block.size(), rate);
        });
        producer.join();
    }

private:
    Rig& m_rig;
};

SegmentationTuning withoutStream() {
    SegmentationTuning tuning;
    tuning.stream = false;
    return tuning;
}

// A silent channel's wake-up at 48 kHz, in samples.
constexpr std::size_t kQuietWakeFrames = std::size_t(OfflineTranscriber::kQuietWakeSeconds * 48000);

// Feeds 4.5 s of digital silence at 48 kHz in 10 ms blocks, paced so the ring never
// overflows, until the channel counts as silent (its queue wakes every kQuietWakeFrames).
void reachSilence(Rig& rig, CaptureThread& capture) {
    const std::vector<float> silence(480, 0.0f);
    for (int i = 0; i < 9; ++i) {
        capture.push(silence, 50);
        QTRY_VERIFY_WITH_TIMEOUT(rig.transcriber->snapshot().capturedSamplesWaiting <
                                     rig.transcriber->snapshot().wakeThreshold,
                                 20000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().wakeThreshold, kQuietWakeFrames, 20000);
}

}  // namespace

class TestOfflineTranscriber : public QObject {
    Q_OBJECT

private slots:
    void acceptance_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SegmentFeatures>("f");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("short pass takes filler")
            << QStringLiteral("嗯") << features(0.5, 0.2f, 8, 1.2f) << true;
        QTest::newRow("crest 11: filler over a knock")
            << QStringLiteral("嗯") << features(0.5, 0.2f, 11, 1.2f) << false;
        QTest::newRow("dense short pass")
            << QStringLiteral("嗯") << features(0.5, 0.3f, 12, 0.9f) << true;
        QTest::newRow("single character at 0.2 s")
            << QStringLiteral("灯") << features(0.2, 0.1f, 3, 0.6f) << false;
        QTest::newRow("single character at 0.4 s")
            << QStringLiteral("灯") << features(0.4, 0.1f, 3, 0.6f) << true;
        QTest::newRow("single loud character")
            << QStringLiteral("灯。") << features(0.2, 0.1f, 3, 0.75f) << true;
        QTest::newRow("two characters")
            << QStringLiteral("灯光") << features(0.2, 0.1f, 3, 0.1f) << true;
        QTest::newRow("quiet sparse filler")
            << QStringLiteral("好的") << features(2, 0.05f, 3, 0.5f) << false;
        QTest::newRow("long filler with voice")
            << QStringLiteral("好的") << features(2, 0.1f, 3, 0.5f) << true;
        QTest::newRow("empty") << QString() << features(2, 0.9f, 2, 3) << false;
    }
    void acceptance() {
        QFETCH(QString, text);
        QFETCH(SegmentFeatures, f);
        QFETCH(bool, accepted);
        QCOMPARE(acceptRecognizedText(text, f, kLevel), accepted);
    }

    void resultLine() {
        const QString seventyFive = QString(75, QChar(u'灯'));
        QCOMPARE(segmentResultLine(QStringLiteral("ABCDEF12"), seventyFive),
                 QStringLiteral("[ABCDEF12] 有字 (75字): ") + QString(60, QChar(u'灯')) +
                     QStringLiteral("…"));
        const QString sixty = QString(60, QChar(u'灯'));
        QCOMPARE(segmentResultLine(QStringLiteral("ABCDEF12"), sixty),
                 QStringLiteral("[ABCDEF12] 有字 (60字): ") + sixty);
    }

    void acceptedSegmentIsReportedAndItsFileRemoved() {
        Rig rig(withoutStream(), false);
        rig.setReplies(QStringLiteral("<|zh|>灯光準備 [BLANK_AUDIO]"));
        rig.speak(1.0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
        const int status = int(rig.events.indexOf(
            QRegularExpression(QStringLiteral("^status:\\[.*有字 \\(4字\\): 灯光准备$"))));
        QVERIFY2(status >= 0, qPrintable(rig.events.join(QLatin1Char('\n'))));
        QCOMPARE(rig.events.value(status + 1), QStringLiteral("text:灯光准备"));
        QCOMPARE(rig.badFiles, 0);
        rig.settle();
        QVERIFY(!rig.transcriber->snapshot().isTranscribing);
        // The sherpa-onnx engines keep the cleaned text as the de-duplication base.
        QCOMPARE(rig.transcriber->snapshot().lastFinalizedText, QStringLiteral("灯光准备"));
        QVERIFY(rig.levelReports >= 1);
        QCOMPARE(privateTempFiles(), QStringList());

        // The same text again repeats the previous segment: nothing is reported.
        rig.speak(1.0);
        rig.settle();
        rig.settle();
        QCOMPARE(rig.runs, 2);
        QCOMPARE(rig.count(QStringLiteral("text:")), 1);
        QCOMPARE(privateTempFiles(), QStringList());
    }

    void quietNoticeAtMostOncePerEightSeconds() {
        Rig rig(withoutStream());
        rig.setReplies(QStringLiteral("不该出现"));
        const QString notice = QStringLiteral("status:Whisper：本段电平过低(RMS≈");
        // Loud enough for the detector (0.58 x level), too quiet to be recognised.
        rig.speak(1.0, 0.024f);
        rig.settle();
        QCOMPARE(rig.count(notice), 1);
        rig.clock.advance(5s);
        rig.speak(1.0, 0.024f);
        rig.settle();
        QCOMPARE(rig.count(notice), 1);
        rig.clock.advance(4s);
        rig.speak(1.0, 0.024f);
        rig.settle();
        QCOMPARE(rig.count(notice), 2);
        QCOMPARE(rig.runs, 0);  // never reached the engine or the disk
        QCOMPARE(privateTempFiles(), QStringList());
    }

    void streamWindowsPostChangedPartialsOnly() {
        Rig rig;
        rig.setReplies(QStringLiteral("灯光准备好了"), QStringLiteral("灯光"));
        rig.transcriber->startSegmentation();
        for (int i = 0; i < 40; ++i)
            rig.transcriber->appendExternalSamples(tone(400, 0.1f), kRate);
        rig.settle();
        QVERIFY(rig.transcriber->snapshot().speechActive);
        rig.clock.advance(350ms);  // one stream timer firing
        rig.settle();
        QCOMPARE(rig.count(QStringLiteral("partial:")), 1);
        QCOMPARE(rig.events.last(), QStringLiteral("partial:灯光"));
        QVERIFY(!rig.transcriber->snapshot().streamInFlight);
        rig.clock.advance(350ms);  // the same text again
        rig.settle();
        QCOMPARE(rig.runs, 2);
        QCOMPARE(rig.count(QStringLiteral("partial:")), 1);
        QCOMPARE(rig.transcriber->snapshot().lastPartialEmitted, QStringLiteral("灯光"));
        QCOMPARE(privateTempFiles(), QStringList());
    }

    void segmentTimerWithoutDetector() {
        SegmentationTuning tuning = withoutStream();
        tuning.useVAD = false;
        Rig rig(tuning);
        rig.setReplies(QStringLiteral("灯光准备"));
        rig.transcriber->startSegmentation();
        QVERIFY(rig.transcriber->snapshot().segmentTimerRunning);
        for (int i = 0; i < 20; ++i)
            rig.transcriber->appendExternalSamples(tone(400, 0.1f), kRate);
        rig.settle();
        rig.clock.advance(3s);  // 8000 of 32000 samples: the buffer notice
        rig.settle();
        QCOMPARE(rig.count(QStringLiteral("status:Whisper 定时器在跑：缓冲 8000/32000 样本（约需 "
                                          "2.0s 音频才调用 whisper-cli")),
                 1);
        rig.clock.advance(3s);  // 3 s after the first notice: too early
        rig.settle();
        QCOMPARE(rig.count(QStringLiteral("status:Whisper 定时器在跑")), 1);
        rig.clock.advance(3s);  // 6 s after the first notice: one more
        rig.settle();
        QCOMPARE(rig.count(QStringLiteral("status:Whisper 定时器在跑")), 2);
        for (int i = 0; i < 80; ++i)
            rig.transcriber->appendExternalSamples(tone(400, 0.1f), kRate);
        rig.settle();
        rig.clock.advance(3s);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
        rig.transcriber->stop();
        QVERIFY(!rig.transcriber->snapshot().segmentTimerRunning);
    }

    void unwritableTemporaryFolderLosesOnlyTheSegment() {
        Rig rig(withoutStream());
        rig.setReplies(QStringLiteral("灯光准备"));
        ConsoleCapture console;
        // A file size limit makes the write fail even for root, like a full disk.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved;
        tiny.rlim_cur = 100;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        rig.speak(1.0);
        rig.settle();
        rig.settle();
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previousHandler);
        QCOMPARE(privateTempFiles(), QStringList());
        QCOMPARE(console.count(QStringLiteral("❌ Whisper 通道 ")), 1);
        QVERIFY(console.contains(QStringLiteral(" 转写失败: ")));
        QCOMPARE(rig.runs, 0);
        QVERIFY(!rig.transcriber->snapshot().isTranscribing);
        // Recognition goes on with the next segment.
        rig.speak(1.0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
    }

    void stopDuringRecognition() {
        Rig rig(withoutStream());
        rig.setReplies(QStringLiteral("灯光准备"));
        // Hold the tool queue so the segment waits there.
        QMutex gate;
        gate.lock();
        rig.toolQueue.async([&gate] {
            gate.lock();
            gate.unlock();
        });
        rig.speak(1.0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.transcriber->snapshot().isTranscribing, 20000);
        rig.transcriber->stop();
        QVERIFY(!rig.transcriber->snapshot().isTranscribing);
        gate.unlock();
        // The run still reports, but no longer changes the stopped transcriber's state.
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
        rig.settle();
        QCOMPARE(rig.transcriber->snapshot().lastFinalizedText, QString());
        QCOMPARE(privateTempFiles(), QStringList());
    }

    void releasedTranscriberRunsNothing() {
        auto rig = std::make_unique<Rig>(withoutStream());
        rig->setReplies(QStringLiteral("灯光准备"));
        QMutex gate;
        gate.lock();
        rig->toolQueue.async([&gate] {
            gate.lock();
            gate.unlock();
        });
        rig->speak(1.0);
        QTRY_VERIFY_WITH_TIMEOUT(rig->transcriber->snapshot().isTranscribing, 20000);
        // The segment's WAV is written where it was cut, before the tool queue takes it;
        // a job dropped unrun takes it away.
        QCOMPARE(privateTempFiles().size(), 1);
        rig->transcriber.reset();
        QCoreApplication::processEvents();  // level reports held it until they ran
        gate.unlock();
        rig->toolQueue.sync([] {});
        QCOMPARE(rig->runs, 0);
        QCOMPARE(privateTempFiles(), QStringList());
    }

    // No clock moves: the capture itself wakes the queue.
    void capturedAudioReachesTheQueue() {
        Rig rig(withoutStream());
        std::thread capture([&rig] {
            const std::vector<float> block = tone(512, 0.1f);
            for (int i = 0; i < 10; ++i)  // more than the 0.1 s that wakes an idle queue
                rig.transcriber->handleCapturedAudio(block.data(), block.size(), 48000);
        });
        capture.join();
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples,
                                  std::size_t(10 * 512), 20000);
        const OfflineTranscriber::Snapshot s = rig.transcriber->snapshot();
        QCOMPARE(s.sampleRate, 48000.0);
        QVERIFY(s.speechActive);
    }

    // 10 ms blocks at 48 kHz: while idle the capture wakes the queue only once 0.1 s is
    // waiting; once speech is active every block is taken as it arrives.
    void wakeThresholdFollowsSpeech() {
        Rig rig(withoutStream());
        CaptureThread capture(rig);
        capture.push(std::vector<float>(480, 0.0f), 10);
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples, std::size_t(4800),
                                  20000);
        QCOMPARE(rig.transcriber->snapshot().wakeThreshold, std::size_t(4800));
        capture.push(std::vector<float>(480, 0.0f), 9);  // 90 ms: the queue sleeps on
        capture.push(tone(480, 0.1f), 1);                // 100 ms: a batch
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples, std::size_t(9600),
                                  20000);
        capture.push(tone(480, 0.1f), 10);
        QTRY_VERIFY_WITH_TIMEOUT(rig.transcriber->snapshot().speechActive, 20000);
        QCOMPARE(rig.transcriber->snapshot().wakeThreshold, std::size_t(1));
        const std::size_t before = rig.transcriber->snapshot().bufferedSamples;
        capture.push(tone(480, 0.1f), 1);  // a single block is taken at once
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples, before + 480, 20000);
    }

    // The last block of the hangover cuts the utterance by itself: no more audio, no clock.
    void endOfSpeechIsCutByItsLastBlock() {
        Rig rig(withoutStream());
        rig.setReplies(QStringLiteral("灯光准备"));
        CaptureThread capture(rig);
        capture.push(tone(480, 0.1f), 100);
        // The default hangover of 0.55 s is 55 blocks of 480 samples.
        capture.push(std::vector<float>(480, 0.0f), 54);
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples,
                                  std::size_t(154 * 480), 20000);
        QVERIFY(rig.transcriber->snapshot().speechActive);
        QCOMPARE(rig.runs, 0);
        capture.push(std::vector<float>(480, 0.0f), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
        QVERIFY(!rig.transcriber->snapshot().speechActive);
    }

    // Once the hangover has run out while the previous segment is still being recognised,
    // no block can cut anything until that recognition ends: the queue goes back to the
    // idle wake-up meanwhile (a slow engine must not cost a wake-up per block), and the
    // recognition's end makes every block count again, so the next quiet block cuts.
    void waitingForRecognitionWakesAsWhenIdle() {
        Rig rig(withoutStream());
        rig.setReplies(QStringLiteral("灯光准备"));
        CaptureThread capture(rig);
        const std::vector<float> quiet(480, 0.0f);
        std::optional<QueueStall> engineBusy(std::in_place, rig.toolQueue);
        capture.push(tone(480, 0.1f), 100);
        capture.push(quiet, 55);  // the first utterance is cut and waits for the engine
        QTRY_VERIFY_WITH_TIMEOUT(rig.transcriber->snapshot().isTranscribing, 20000);
        capture.push(tone(480, 0.1f), 100);
        capture.push(quiet, 60);  // past the second utterance's hangover
        QTRY_VERIFY_WITH_TIMEOUT(rig.transcriber->snapshot().capturedSamplesWaiting <
                                     rig.transcriber->snapshot().wakeThreshold,
                                 20000);
        OfflineTranscriber::Snapshot s = rig.transcriber->snapshot();
        QVERIFY(s.speechActive);
        QVERIFY(s.isTranscribing);
        QCOMPARE(s.wakeThreshold, std::size_t(4800));

        engineBusy.reset();
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
        rig.setReplies(QStringLiteral("音响准备"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().wakeThreshold, std::size_t(1), 20000);
        s = rig.transcriber->snapshot();
        QVERIFY(s.speechActive);
        QVERIFY(!s.isTranscribing);
        capture.push(quiet, 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 2, 20000);
        QVERIFY(rig.events.contains(QStringLiteral("text:音响准备")));
        QCOMPARE(rig.transcriber->snapshot().wakeThreshold, std::size_t(4800));
    }

    // A block pushed after the queue's drain but before it armed the wake-up (so the push
    // writes nothing to the kernel) is still taken, not left until the next block.
    void blockPushedWhileTheQueueGoesToSleepIsTaken() {
        // Shared with the hook, which the transcriber's queue may outlive this test with.
        struct HookState {
            std::atomic<bool> pushOnce{false};
            std::atomic<OfflineTranscriber*> target{nullptr};
        };
        const auto state = std::make_shared<HookState>();
        Rig rig(withoutStream(), true, [state](OfflineTranscriber::Options& options) {
            options.beforeSleep = [state] {
                if (!state->pushOnce.exchange(false))
                    return;
                // From a thread of its own, as a capture would, and finished before the
                // queue goes on to arm the signal.
                std::thread producer([state] {
                    const std::vector<float> burst(6000, 0.0f);  // more than 0.1 s
                    state->target.load()->handleCapturedAudio(burst.data(), burst.size(), 48000);
                });
                producer.join();
            };
        });
        state->target = rig.transcriber.get();
        CaptureThread capture(rig);
        capture.push(std::vector<float>(480, 0.0f), 10);
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples, std::size_t(4800),
                                  20000);
        // Now the queue sleeps; the next wake-up runs the hook once.
        state->pushOnce = true;
        capture.push(std::vector<float>(4800, 0.0f), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!state->pushOnce.load(), 20000);
        // Everything pushed reached the pipeline, the hook's burst included.
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples,
                                  std::size_t(4800 + 4800 + 6000), 20000);
    }

    // The stamps of a segment's road follow one another from the block that ended the
    // utterance to its text, whether the audio was captured or handed in.
    void segmentTimingsFollowTheRoad_data() {
        QTest::addColumn<bool>("captured");
        QTest::newRow("captured") << true;
        QTest::newRow("handed in") << false;
    }
    void segmentTimingsFollowTheRoad() {
        QFETCH(bool, captured);
        Rig rig(withoutStream());
        rig.setReplies(QStringLiteral("灯光准备"));
        std::optional<OfflineTranscriber::SegmentTimings> timings;
        rig.transcriber->onSegmentTimings =
            [&timings](const OfflineTranscriber::SegmentTimings& t) { timings = t; };
        const auto started = std::chrono::steady_clock::now();
        rig.transcriber->startSegmentation();
        if (captured) {
            CaptureThread capture(rig);
            capture.push(tone(480, 0.1f), 100);
            capture.push(std::vector<float>(480, 0.0f), 55);
        } else {
            for (int i = 0; i < 100; ++i)
                rig.transcriber->appendExternalSamples(tone(480, 0.1f), 48000);
            for (int i = 0; i < 55; ++i)
                rig.transcriber->appendExternalSamples(std::vector<float>(480, 0.0f), 48000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
        QVERIFY(timings);
        const OfflineTranscriber::SegmentTimings& t = *timings;
        const std::vector<std::pair<const char*, OfflineTranscriber::SegmentTimings::TimePoint>>
            road = {{"blockCaptured", t.blockCaptured},
                    {"drainStarted", t.drainStarted},
                    {"cut", t.cut},
                    {"analysed", t.analysed},
                    {"wavWritten", t.wavWritten},
                    {"handedOn", t.handedOn},
                    {"toolQueueStarted", t.toolQueueStarted},
                    {"recognized", t.recognized},
                    {"finished", t.finished},
                    {"delivered", t.delivered}};
        QVERIFY2(road.front().second >= started, "blockCaptured is older than the audio");
        for (std::size_t i = 1; i < road.size(); ++i)
            QVERIFY2(road[i - 1].second <= road[i].second,
                     qPrintable(
                         QStringLiteral("%1 after %2")
                             .arg(QLatin1String(road[i - 1].first), QLatin1String(road[i].first))));
    }

    // A channel that has heard nothing for a while is woken only every second of audio, yet
    // its level still reaches the main thread at each wake-up, and the first block with
    // sound wakes it at once: a speaker's first words are taken as they come and cut as
    // always.
    void silentChannelSleepsLongerUntilSoundArrives() {
        Rig rig(withoutStream());
        rig.setReplies(QStringLiteral("灯光准备"));
        CaptureThread capture(rig);
        const std::vector<float> silence(480, 0.0f);
        reachSilence(rig, capture);
        if (QTest::currentTestFailed())
            return;
        const std::size_t waiting = rig.transcriber->snapshot().capturedSamplesWaiting;
        const int blocks = std::max(int((kQuietWakeFrames - waiting) / 480) - 1, 0);
        capture.push(silence, blocks);
        // Below the silent channel's wake-up: nothing is taken.
        QCOMPARE(rig.transcriber->snapshot().capturedSamplesWaiting,
                 waiting + std::size_t(blocks) * 480);

        // The rest of the second wakes it; its level is reported.
        QCoreApplication::processEvents();
        int levels = rig.levelReports;
        rig.clock.advance(1s);
        capture.push(silence, 2);
        // A wake-up signalled during the last stretch may still take what waits at any
        // moment; the next second of audio then wakes the queue in the same way. Audio keeps
        // coming, a block a check, as from a live input, until no more than that has come.
        int extraBlocks = 0;
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                const std::size_t left = rig.transcriber->snapshot().capturedSamplesWaiting;
                if (left != 0 && extraBlocks < int(kQuietWakeFrames / 480) + 1) {
                    capture.push(silence, 1);
                    ++extraBlocks;
                }
                return left;
            }(),
            std::size_t(0), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.levelReports, levels + 1, 20000);
        QCOMPARE(rig.transcriber->snapshot().wakeThreshold, kQuietWakeFrames);

        // One block of speech is taken at once, its level reported.
        levels = rig.levelReports;
        rig.clock.advance(1s);
        capture.push(tone(480, 0.1f), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().capturedSamplesWaiting,
                                  std::size_t(0), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.levelReports, levels + 1, 20000);
        QCOMPARE(rig.transcriber->snapshot().wakeThreshold, std::size_t(4800));

        // The utterance it began is recognised whole, as on a channel that never slept.
        capture.push(tone(480, 0.1f), 99);
        capture.push(silence, 55);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("text:")), 1, 20000);
        QCOMPARE(rig.runs, 1);
        QCOMPARE(rig.badFiles, 0);
        for (const QString& event : rig.events)
            QVERIFY2(!event.contains(QStringLiteral("丢弃")), qPrintable(event));
    }

    // A block with sound that arrives while a silent channel's queue is between its drain
    // and its sleep is taken then, not left for the next second of audio.
    void soundPushedWhileASilentQueueGoesToSleepIsTaken() {
        struct HookState {
            std::atomic<bool> pushOnce{false};
            std::atomic<OfflineTranscriber*> target{nullptr};
        };
        const auto state = std::make_shared<HookState>();
        Rig rig(withoutStream(), true, [state](OfflineTranscriber::Options& options) {
            options.beforeSleep = [state] {
                if (!state->pushOnce.exchange(false))
                    return;
                std::thread producer([state] {
                    const std::vector<float> word = tone(480, 0.1f);
                    state->target.load()->handleCapturedAudio(word.data(), word.size(), 48000);
                });
                producer.join();
            };
        });
        state->target = rig.transcriber.get();
        CaptureThread capture(rig);
        reachSilence(rig, capture);
        if (QTest::currentTestFailed())
            return;
        state->pushOnce = true;
        capture.push(std::vector<float>(kQuietWakeFrames, 0.0f), 1);  // wakes the silent queue
        QTRY_VERIFY_WITH_TIMEOUT(!state->pushOnce.load(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().capturedSamplesWaiting,
                                  std::size_t(0), 20000);
    }

    // Out of descriptors, no wake-up can be made: the queue falls back to draining on the
    // clock rather than never taking captured audio.
    void withoutAWakeDescriptorTheQueueDrainsOnTheClock() {
        auto queue = std::make_shared<SerialQueue>(QStringLiteral("com.murmelot.test.channel"));
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        bool limited = false;
        // Right before the transcriber is made, everything else of the rig exists: the
        // lowest free descriptor becomes the limit, so the next one made fails.
        Rig rig(withoutStream(), true, [&](OfflineTranscriber::Options& options) {
            options.queue = queue;
            // Both queues' threads have made their event loops (and descriptors) by now.
            queue->sync([] {});
            options.toolQueue->sync([] {});
            const int lowestFree = ::dup(0);
            if (lowestFree < 0)
                return;
            ::close(lowestFree);
            rlimit tight = saved;
            tight.rlim_cur = rlim_t(lowestFree);
            limited = setrlimit(RLIMIT_NOFILE, &tight) == 0;
        });
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
        QVERIFY(limited);
        CaptureThread capture(rig);
        capture.push(std::vector<float>(480, 0.0f), 20);
        rig.clock.advance(10ms);
        QCOMPARE(rig.transcriber->snapshot().bufferedSamples, std::size_t(20 * 480));
    }

    // At 384 kHz the 30 s the segmentation may hold are 11.5 million samples: an idle
    // channel holds memory for what it keeps (about a second), not for the cap.
    void highRateChannelHoldsMemoryByUse() {
        Rig rig(withoutStream());
        CaptureThread capture(rig);
        for (int i = 0; i < 15; ++i) {  // 3 s of silence, paced so the ring never overflows
            capture.push(std::vector<float>(3840, 0.0f), 20, 384000);
            QTRY_VERIFY_WITH_TIMEOUT(rig.transcriber->snapshot().capturedSamplesWaiting <
                                         rig.transcriber->snapshot().wakeThreshold,
                                     20000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples, std::size_t(384000),
                                  20000);
        const OfflineTranscriber::Snapshot s = rig.transcriber->snapshot();
        QCOMPARE(s.sampleRate, 384000.0);
        QVERIFY2(s.storageSamples <= std::size_t(2 * 384000),
                 qPrintable(QString::number(s.storageSamples)));
    }

    // 512-frame callbacks while the queue drains nothing: the whole reserve bridges the
    // stall, not one callback per block.
    void stalledDrainLosesNoCapturedAudio_data() {
        QTest::addColumn<int>("stallMs");
        QTest::newRow("0.2 s") << 200;
        QTest::newRow("0.5 s") << 500;
        QTest::newRow("1 s") << 1000;
        QTest::newRow("2 s") << 2000;
    }
    void stalledDrainLosesNoCapturedAudio() {
        QFETCH(int, stallMs);
        Rig rig(withoutStream());
        const int callbacks = stallMs * 48 / 512 + 1;
        {
            QueueStall stall(rig);
            std::thread capture([&rig, callbacks] {
                const std::vector<float> block = tone(512, 0.1f);
                for (int i = 0; i < callbacks; ++i)
                    rig.transcriber->handleCapturedAudio(block.data(), block.size(), 48000);
            });
            capture.join();
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber->snapshot().bufferedSamples,
                                  std::size_t(callbacks) * 512, 20000);
        rig.settle();
        QCOMPARE(rig.events.filter(QStringLiteral("丢弃了")), QStringList());
    }

    void overflowingCaptureIsCountedAndReported() {
        Rig rig(withoutStream());
        {
            QueueStall stall(rig);
            const std::vector<float> block = tone(4096, 0.1f);
            for (int i = 0; i < 40; ++i)
                rig.transcriber->handleCapturedAudio(block.data(), block.size(), 48000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(QStringLiteral("status:Whisper 通道 ")), 1, 20000);
        QVERIFY(rig.events.filter(QStringLiteral("丢弃了 32768 个样本")).size() == 1);
    }
};

QTEST_GUILESS_MAIN(TestOfflineTranscriber)
#include "tst_offline_transcriber.moc"
