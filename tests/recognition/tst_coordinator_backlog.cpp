/*
 * Runs two Qt Test classes against a per-channel queue of audio and the drain that turns its
 * segments into text. The first class calls the queue directly: chunks go in with a measured level
 * and a gate, a fake clock stamps the segments, and the tests read back counts, lengths and
 * speaking state. The second puts the drain on a serial queue, where starting it closes the other
 * channels' open segments, writes each segment to a temporary sound file and hands that to a
 * scripted recogniser. Drain results come back through callbacks, so tests wait for the end signal
 * or flush the queue before they check, and hold the fixture's mutex to read the collected lists.
 */
#include <sys/resource.h>

#include <QDir>
#include <QTest>
#include <csignal>

#include "fake_clock.h"
#include "fake_speech_service.h"
#include "platform/console.h"
#include "platform/private_temp_dir.h"
#include "platform/serial_queue.h"
#include "platform/speech_service_buffer_request.h"
#include "recognition/coordinator_backlog.h"
#include "recognition/coordinator_backlog_drain.h"

using namespace std::chrono_literals;

namespace {
const QUuid kA = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
const QUuid kB = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));
const QUuid kC = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000c}"));
constexpr float kGate = 0.01f;
constexpr float kSpeech = 0.1f;
constexpr float kQuiet = 0.001f;

// Chunks of `size` samples whose values are `value`, with the level the coordinator measured.
void feed(CoordinatorBacklog& backlog, const QUuid& channel, int chunks, std::size_t size,
          double rate, float level, float value = 0.5f) {
    // The sample values stay the same whatever the level, so a "quiet" chunk here still holds 0.5.
    // The backlog therefore has to judge speech by the level it is given and not by the samples.
    const std::vector<float> samples(size, value);
    for (int i = 0; i < chunks; ++i)
        backlog.append(channel, samples, rate, level, kGate);
}

// Lists the sound files still on disk. The drain tests use an empty result as proof that the files
// were removed, and one entry as proof that a task is in progress.
QStringList backlogFiles() {
    return QDir(PrivateTempDir::path())
        .entryList({QStringLiteral("ml-backlog-*")}, QDir::Files | QDir::Hidden);
}
}  // namespace

// Each test builds its own backlog and clock and works on the test thread alone, so no locking or
// waiting is needed here.
class TestCoordinatorBacklog : public QObject {
    Q_OBJECT

private slots:
    // 0.5 s of speech, then silence: the segment closes once 0.85 s of silence (rounded up
    // to whole chunks) has passed, holding the speech and that silence.
    void segmentClosesAfterHangover() {
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        backlog.prepareChannel(kA);
        feed(backlog, kA, 24, 1000, 48000, kSpeech);  // 0.5 s
        QCOMPARE(backlog.vadState(kA), (VADState{true, 0}));
        QCOMPARE(backlog.openSegmentLength(kA), std::size_t(24000));
        // The hangover at 48 kHz is 0.85 × 48,000 = 40,800 samples. Forty quiet chunks give 40,000
        // and leave the segment open; the forty-first gives 41,000 and closes it.
        feed(backlog, kA, 40, 1000, 48000, kQuiet);  // 0.8333 s
        QCOMPARE(backlog.segmentCount(kA), std::size_t(0));
        QVERIFY(backlog.vadState(kA).isSpeaking);
        feed(backlog, kA, 1, 1000, 48000, kQuiet);  // 0.854 s
        QCOMPARE(backlog.segmentCount(kA), std::size_t(1));
        QCOMPARE(backlog.vadState(kA), VADState{});
        // The closing silence stays in the segment, so the total is speech plus all 41 quiet
        // chunks, not speech alone.
        QCOMPARE(backlog.totalSamples(kA), std::size_t(24000 + 41000));
        feed(backlog, kA, 10, 1000, 48000, kQuiet);  // silence while not speaking: dropped
        QCOMPARE(backlog.totalSamples(kA), std::size_t(65000));
        // A chunk exactly at the gate is speech.
        backlog.append(kA, std::vector<float>(100, 0.2f), 48000, kGate, kGate);
        QVERIFY(backlog.vadState(kA).isSpeaking);
    }

    // The channel's queue holds audio at one rate. A small change keeps the queue and its first
    // rate, so in the 47.8 kHz row the queue still reports 48,000. A large change throws the
    // queued audio away and starts again at the new rate. In the last row the first rate is
    // already stored as 8,000, so the second chunk brings no change at all.
    void rateChanges_data() {
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::addColumn<double>("queueRate");
        QTest::addColumn<bool>("kept");
        QTest::newRow("44.1 -> 48 kHz resets (3,900 > 2,646)")
            << 44100.0 << 48000.0 << 48000.0 << false;
        QTest::newRow("48 -> 47.8 kHz keeps (200 < 2,880)")
            << 48000.0 << 47800.0 << 48000.0 << true;
        QTest::newRow("16 -> 16.5 kHz keeps (500 is not more than 500)")
            << 16000.0 << 16500.0 << 16000.0 << true;
        QTest::newRow("4 kHz counts as 8 kHz") << 4000.0 << 8000.0 << 8000.0 << true;
    }
    void rateChanges() {
        QFETCH(double, first);
        QFETCH(double, second);
        QFETCH(double, queueRate);
        QFETCH(bool, kept);
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        feed(backlog, kA, 10, 4096, first, kSpeech);
        feed(backlog, kA, 1, 100, second, kSpeech);
        QCOMPARE(*backlog.sampleRate(kA), queueRate);
        // Kept audio adds up to 10 × 4,096 + 100 = 41,060 samples. After a reset only the 100
        // samples that arrived at the new rate remain.
        QCOMPARE(backlog.totalSamples(kA), kept ? std::size_t(41060) : std::size_t(100));
        QVERIFY(backlog.vadState(kA).isSpeaking);
    }

    // The limit is checked at its exact edge: 100,000 + 2,800,000 samples is still allowed. One
    // more sample drops the closed segment as a whole, not just the excess, which leaves the
    // 2,800,001 of the open one.
    void trimDropsOldestFirst_data() {
        QTest::addColumn<int>("extra");
        QTest::addColumn<std::size_t>("segments");
        QTest::addColumn<std::size_t>("total");
        // One closed segment of 100,000 samples, then an open one filling up to the limit.
        QTest::newRow("2,900,000 samples: all kept")
            << 0 << std::size_t(1) << std::size_t(2'900'000);
        QTest::newRow("2,900,001 samples: oldest dropped")
            << 1 << std::size_t(0) << std::size_t(2'800'001);
    }
    void trimDropsOldestFirst() {
        QFETCH(int, extra);
        QFETCH(std::size_t, segments);
        QFETCH(std::size_t, total);
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        feed(backlog, kA, 1, 59'200, 48000, kSpeech);
        feed(backlog, kA, 1, 40'800, 48000, kQuiet);  // exactly 0.85 s: closes 100,000
        QCOMPARE(backlog.segmentCount(kA), std::size_t(1));
        feed(backlog, kA, 1, 2'800'000 + extra, 48000, kSpeech);
        QCOMPARE(backlog.segmentCount(kA), segments);
        QCOMPARE(backlog.totalSamples(kA), total);
    }

    // With no older segment to give up, the open segment itself goes once it passes the limit. The
    // speaking state survives that drop, so the next speech chunk is not seen as a new start and
    // is not recorded. This differs from a take, after which recording resumes with the next
    // chunk.
    void openSegmentAloneOverLimitIsDropped() {
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        feed(backlog, kA, 1, 2'900'001, 48000, kSpeech);
        QCOMPARE(backlog.totalSamples(kA), std::size_t(0));
        QCOMPARE(backlog.openSegmentLength(kA), std::size_t(0));
        QVERIFY(backlog.vadState(kA).isSpeaking);
        // Speech goes on without an open segment until the hangover marks silence.
        feed(backlog, kA, 1, 1000, 48000, kSpeech);
        QCOMPARE(backlog.totalSamples(kA), std::size_t(0));
    }

    // 3.2 s queued at 16 kHz reach the request as 12 pieces of 4,096 and one of 2,048, in
    // order and before any live chunk.
    void injectionCutsPiecesAndComesFirst() {
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        // A ramp that repeats every 1,000 samples makes order visible: 4,096 is not a multiple of
        // 1,000, so each of the 13 pieces starts at a different value and swapped pieces would
        // fail the comparison below.
        std::vector<float> speech(51'200);
        for (std::size_t i = 0; i < speech.size(); ++i)
            speech[i] = float(i % 1000) / 1000.0f;
        backlog.append(kA, speech, 16000, kSpeech, kGate);

        QList<std::size_t> pieces;
        // Injecting empties the channel, so a second backlog with the same audio is used to look
        // at the pieces while the first is kept for the real request.
        CoordinatorBacklog probe(clock);
        probe.append(kA, speech, 16000, kSpeech, kGate);
        const std::optional<double> seconds =
            probe.inject(kA, [&pieces](std::span<const float> piece, double rate) {
                QCOMPARE(rate, 16000.0);
                pieces.append(piece.size());
            });
        QVERIFY(seconds);
        QCOMPARE(pieces.size(), 13);
        QCOMPARE(pieces.count(std::size_t(4096)), 12);
        QCOMPARE(pieces.last(), std::size_t(2048));
        QCOMPARE(CoordinatorBacklog::injectionStatusLine(*seconds),
                 QStringLiteral("系统识别：已向当前通道注入排队音频约 3.2s"));

        SpeechServiceBufferRequest request;
        QVERIFY(backlog.inject(kA, request));
        const float live[] = {9, 9};
        request.append(live, 16000);
        // 13 queued pieces plus the one live chunk. The live samples are 9, a value the ramp never
        // reaches, so finding 9 at the end shows that the live audio came last.
        QCOMPARE(request.appendedBufferCount(), std::size_t(14));
        std::vector<float> samples;
        std::vector<SpeechServiceBufferRequest::RateRun> runs;
        request.take(samples, runs);
        QCOMPARE(samples.size(), speech.size() + 2);
        QVERIFY(std::equal(speech.begin(), speech.end(), samples.begin()));
        QCOMPARE(samples.back(), 9.0f);

        QVERIFY(!backlog.inject(kA, request));  // nothing left
        QVERIFY(!backlog.inject(kB, request));  // unknown channel
    }

    // A channel still speaking when its segment is closed or taken keeps recording into a
    // new segment at once.
    void continuingSpeechOpensNewSegment() {
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        feed(backlog, kA, 10, 1000, 16000, kSpeech);
        // Taking the channel removes its open segment but leaves it speaking. The 3,000 samples
        // measured next are only those that arrived after the take.
        QVERIFY(backlog.take(kA));
        QVERIFY(backlog.vadState(kA).isSpeaking);
        feed(backlog, kA, 3, 1000, 16000, kSpeech);
        QCOMPARE(backlog.openSegmentLength(kA), std::size_t(3000));

        feed(backlog, kB, 10, 1000, 16000, kSpeech);
        backlog.closeOpenSegmentsExcept(kA);
        QCOMPARE(backlog.segmentCount(kB), std::size_t(1));
        QCOMPARE(backlog.segmentCount(kA), std::size_t(0));  // the live channel is left alone
        QCOMPARE(backlog.openSegmentLength(kA), std::size_t(3000));
        feed(backlog, kB, 2, 1000, 16000, kSpeech);
        QCOMPARE(backlog.openSegmentLength(kB), std::size_t(2000));
    }

    // At a drain start an open segment shorter than the minimum (0.1 s at 48 kHz, under
    // 5,760 samples) is discarded.
    void shortOpenSegmentDiscardedAtDrainStart() {
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        // The minimum is 5,760 / 48,000 = 0.12 s. The first channel has 4,800 samples (0.1 s) and
        // loses them; the second has exactly 5,760 and is kept, so the minimum itself is long
        // enough.
        feed(backlog, kB, 1, 4800, 48000, kSpeech);
        feed(backlog, kC, 1, 5760, 48000, kSpeech);
        backlog.closeOpenSegmentsExcept(kA);
        QCOMPARE(backlog.segmentCount(kB), std::size_t(0));
        QCOMPARE(backlog.segmentCount(kC), std::size_t(1));
    }

    // Oldest segment first across channels; the excluded (live) channel never.
    void nextSegmentOldestFirst() {
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        clock.advance(99'800ms);
        feed(backlog, kB, 1, 3000, 16000, kSpeech);
        clock.advance(400ms);
        feed(backlog, kC, 1, 3000, 16000, kSpeech);
        feed(backlog, kA, 1, 3000, 16000, kSpeech);
        // No channel is spared here, so the live one also gets a closed segment. The later empty
        // answer from nextSegment then comes from the exclusion and not from a lack of segments,
        // as the final count of 1 confirms.
        backlog.closeOpenSegmentsExcept(std::nullopt);

        std::optional<CoordinatorBacklog::QueuedSegment> first = backlog.nextSegment(kA);
        QVERIFY(first);
        QCOMPARE(first->channelId, kB);
        // The start time is the clock reading in seconds when the speech arrived: 99,800 ms gives
        // 99.8, and 400 ms later gives 100.2.
        QCOMPARE(first->startedAtUptime, 99.8);
        QCOMPARE(first->samples.size(), std::size_t(3000));
        QCOMPARE(first->sampleRate, 16000.0);
        std::optional<CoordinatorBacklog::QueuedSegment> second = backlog.nextSegment(kA);
        QVERIFY(second);
        QCOMPARE(second->channelId, kC);
        QCOMPARE(second->startedAtUptime, 100.2);
        QVERIFY(!backlog.nextSegment(kA));
        QCOMPARE(backlog.segmentCount(kA), std::size_t(1));
    }

    void clearDiscardsEverything() {
        FakeClock clock;
        CoordinatorBacklog backlog(clock);
        feed(backlog, kA, 10, 1000, 16000, kSpeech);
        backlog.clear();
        QCOMPARE(backlog.totalSamples(kA), std::size_t(0));
        // Clearing also forgets the channel's rate, so the next audio is not compared with the old
        // one.
        QVERIFY(!backlog.sampleRate(kA));
        QVERIFY(!backlog.take(kA));
    }
};

// The drain, on a real work queue with the scripted speech service.
class TestCoordinatorBacklogDrain : public QObject {
    Q_OBJECT

private:
    // Holds a complete drain set-up. The clock is declared before the backlog because the backlog
    // is built from it, and the drain is made last, in the constructor, since it needs the
    // backlog, the service and the queue. Its callbacks capture this object, so the drain must not
    // outlive it.
    struct Fixture {
        FakeClock clock;
        CoordinatorBacklog backlog{clock};
        std::shared_ptr<SerialQueue> queue =
            std::make_shared<SerialQueue>(QStringLiteral("com.murmelot.apple.multi"));
        FakeSpeechService service;
        std::shared_ptr<CoordinatorBacklogDrain> drain;
        std::mutex mutex;
        QList<QPair<QString, QUuid>> texts;
        QList<QUuid> ended;

        Fixture() {
            drain = std::make_shared<CoordinatorBacklogDrain>(
                backlog, service, queue,
                [](const QUuid& channel) {
                    return channel == kB ? QStringLiteral("en-US") : QStringLiteral("zh-CN");
                },
                [] { return QStringList{QStringLiteral("Murmelot")}; });
            // The lists are filled by the drain and read by the test thread, hence the mutex on
            // both sides.
            drain->onSegmentText = [this](const QString& text, const QUuid& channel) {
                std::lock_guard lock(mutex);
                texts.append({text, channel});
            };
            drain->onDrainEnded = [this](const QUuid& live) {
                std::lock_guard lock(mutex);
                ended.append(live);
            };
        }
        ~Fixture() {
            // The drain is released on its own queue, after any work already waiting there.
            // Waiting for that block keeps the captured members alive until the release has run.
            queue->sync([this] { drain.reset(); });
        }
        // Adds 8,000 samples, 0.5 s at 16 kHz, and leaves the segment open for the drain's start
        // to close. The time is a step from the previous call, so the order of calls sets the age
        // of the segments.
        void queueSegment(const QUuid& channel, std::chrono::milliseconds at) {
            clock.advance(at);
            feed(backlog, channel, 8, 1000, 16000, kSpeech);
        }
        int endedCount() {
            std::lock_guard lock(mutex);
            return ended.size();
        }
    };

private slots:
    void drainsOldestFirstAndRemovesFiles() {
        Fixture f;
        f.queueSegment(kC, 100ms);
        f.queueSegment(kB, 100ms);
        f.queueSegment(kA, 100ms);  // the live channel: never drained
        std::atomic<int> answered{0};
        QStringList filesSeen;
        // The responder stands in for recognition: it answers the first file with padded words and
        // the second with white space. The padding shows that text is trimmed before it is
        // delivered.
        f.service.setFileResponder([&](const FakeSpeechService::Started& started) {
            filesSeen.append(QFileInfo(started.filePath).fileName());
            ++answered;
            // The second file recognises only white space: no text, the drain goes on.
            return answered == 2 ? QStringLiteral("  \n")
                                 : QStringLiteral(" words %1 ").arg(int(answered));
        });
        f.queue->async([&f] { f.drain->start(kA); });
        QTRY_COMPARE_WITH_TIMEOUT(f.endedCount(), 1, 20000);

        // Declared after the fixture, so the lock is released before the fixture's destructor
        // waits on the queue.
        std::lock_guard lock(f.mutex);
        QCOMPARE(f.texts.size(), 1);
        QCOMPARE(f.texts[0].first, QStringLiteral("words 1"));
        QCOMPARE(f.texts[0].second, kC);
        QCOMPARE(f.ended, QList<QUuid>{kA});
        QCOMPARE(f.service.fileTaskCount(), 2);
        const FakeSpeechService::Started first = f.service.task(0);
        QCOMPARE(first.locale, QStringLiteral("zh-CN"));
        QCOMPARE(f.service.task(1).locale, QStringLiteral("en-US"));
        QVERIFY(!first.options.shouldReportPartialResults);
        QVERIFY(!first.options.requiresOnDeviceRecognition);
        QCOMPARE(first.options.contextualStrings, QStringList{QStringLiteral("Murmelot")});
        QVERIFY(first.fileBytes.startsWith("RIFF"));
        // A 44-byte WAV header followed by 8,000 samples of two bytes each, 16,044 bytes in all.
        QCOMPARE(first.fileBytes.size(), 44 + 8000 * 2);
        for (const QString& name : filesSeen)
            QVERIFY(name.startsWith(QStringLiteral("ml-backlog-")) &&
                    name.endsWith(QStringLiteral(".wav")));
        QVERIFY(backlogFiles().isEmpty());
        QVERIFY(!f.drain->isDraining());
        QCOMPARE(f.backlog.segmentCount(kA), std::size_t(0));  // still open, kept for injection
        QCOMPARE(f.backlog.openSegmentLength(kA), std::size_t(8000));
    }

    // A stop during a file task removes the file at once; the cancelled task's late answer
    // gives no text and starts nothing.
    void stopDuringFileTask() {
        Fixture f;
        f.queueSegment(kB, 100ms);
        f.queueSegment(kC, 100ms);
        f.queue->async([&f] { f.drain->start(kA); });
        // No responder is set, so the task stays unanswered and its file stays on disk until the
        // stop.
        QTRY_COMPARE_WITH_TIMEOUT(f.service.fileTaskCount(), 1, 20000);
        QCOMPARE(backlogFiles().size(), 1);
        f.queue->sync([&f] { f.drain->stop(); });
        QVERIFY(backlogFiles().isEmpty());
        QVERIFY(f.service.task(0).task->isCancelled());
        f.service.deliverResult(0, QStringLiteral("late words"), true);
        // The first wait lets blocks already queued by the late answer finish; the second covers
        // blocks which those add in turn. Only then does an empty list mean that nothing was
        // delivered.
        f.queue->sync([] {});
        f.queue->sync([] {});
        std::lock_guard lock(f.mutex);
        QVERIFY(f.texts.isEmpty());
        // A stopped drain does not report an end, and the count of one task below shows that the
        // second segment was never sent.
        QVERIFY(f.ended.isEmpty());
        QCOMPARE(f.service.fileTaskCount(), 1);
    }

    // A task's error or a second answer after the first completion changes nothing more.
    void completionHappensOnce() {
        Fixture f;
        f.service.setAnswerCancellation(false);
        f.queueSegment(kB, 100ms);
        f.queue->async([&f] { f.drain->start(kA); });
        QTRY_COMPARE_WITH_TIMEOUT(f.service.fileTaskCount(), 1, 20000);
        f.service.deliverResult(0, QStringLiteral("partial"), false);  // not final: ignored
        f.service.deliverResult(0, QStringLiteral("cue five"), true);
        f.service.deliverError(0, 1110, QStringLiteral("No speech detected"));
        QTRY_COMPARE_WITH_TIMEOUT(f.endedCount(), 1, 20000);
        // Lets work that is still queued after the end signal run, so that a second delivery of
        // text would be seen in the count below.
        f.queue->sync([] {});
        std::lock_guard lock(f.mutex);
        QCOMPARE(f.texts.size(), 1);
        QCOMPARE(f.texts[0].first, QStringLiteral("cue five"));
        QCOMPARE(f.texts[0].second, kB);
        QVERIFY(backlogFiles().isEmpty());
    }

    // A segment whose locale has no recogniser gives no text; the drain goes on.
    void unavailableLocaleSkipsSegment() {
        Fixture f;
        f.service.setAvailableLocales({QStringLiteral("en-US")});
        f.service.setFileResponder([](const FakeSpeechService::Started&) {
            return std::optional<QString>(QStringLiteral("from b"));
        });
        // Queued first, so it is the oldest and the drain meets the missing recogniser before it
        // reaches the segment that works.
        f.queueSegment(kC, 100ms);  // zh-CN: unavailable
        f.queueSegment(kB, 100ms);
        f.queue->async([&f] { f.drain->start(kA); });
        QTRY_COMPARE_WITH_TIMEOUT(f.endedCount(), 1, 20000);
        std::lock_guard lock(f.mutex);
        QCOMPARE(f.texts.size(), 1);
        QCOMPARE(f.texts[0].second, kB);
        QCOMPARE(f.service.fileTaskCount(), 1);
        QVERIFY(backlogFiles().isEmpty());
    }

    // A write that fails part-way removes the file and logs a warning; the drain goes on.
    void failedWriteRemovesFile() {
        Fixture f;
        f.queueSegment(kB, 100ms);
        ConsoleCapture console;
        // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored the write returns an error instead, which is the case the drain has
        // to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Only the soft limit is lowered, so the process can raise it back without special rights.
        // The file needs 44 + 16,000 bytes, so the write stops after the header.
        small.rlim_cur = 1000;  // the header fits, the samples do not
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Waits for the start to finish, unlike the other tests, because the write has to happen
        // while the small limit is in force. The limit covers the whole process and is put back
        // straight afterwards.
        f.queue->sync([&f] { f.drain->start(kA); });
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.endedCount(), 1, 20000);
        QVERIFY(console.contains(QStringLiteral("⚠️")));
        // A segment whose file could not be written never reaches the recogniser, yet the drain
        // still reports its end.
        QCOMPARE(f.service.fileTaskCount(), 0);
        QVERIFY(backlogFiles().isEmpty());
    }
};

int main(int argc, char** argv) {
    // The QTRY macros process events while they wait, so the application object has to exist
    // before the tests run.
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestCoordinatorBacklog test;
        // The results are combined with OR so that a failure in the first class is not lost when
        // the second one passes.
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestCoordinatorBacklogDrain test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_coordinator_backlog.moc"
