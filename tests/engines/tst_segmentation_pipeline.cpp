/*
 * Drives the segmentation pipeline with synthetic audio and checks where it starts, ends and cuts
 * speech, what it keeps buffered and what it refuses. Each test builds a Fixture, feeds it chunks
 * and then reads the pipeline's state and the list of recorded cuts; cuts arrive during the append
 * call itself, so no event loop is involved. A cut leaves the pipeline transcribing until the test
 * calls finishRecognition, which is how the tests place audio inside or outside a running
 * recognition. Expected values are exact sample counts derived from the tuning's durations and the
 * rate, so a changed default shifts them. SampleRing is also tested by itself against a simple
 * model.
 */
#include <QTest>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "engines/audio_block_ring.h"
#include "engines/sample_ring.h"
#include "engines/segmentation_pipeline.h"

namespace {

constexpr double kRate = 16000;
constexpr float kLevel = 0.02f;               // invocation level
// Works out as 0.0116. The sine from loud() has an RMS near 0.07, about six times this, so it is
// loud by a wide margin.
constexpr float kThreshold = kLevel * 0.58f;  // the detector's speech threshold

// Owns a copy of the segment, because the sink receives only a span, and tests inspect the samples
// after later feeds.
struct Cut {
    std::vector<float> samples;
    double rate;
    SegmentationPipeline::CutKind kind;
};

// A pipeline with the Whisper defaults that records every cut.
struct Fixture {
    // The sink captures this, so a Fixture must stay at the address where it was built. It is
    // installed in the constructor body, when both the pipeline and the cuts vector already exist.
    explicit Fixture(SegmentationTuning tuning = SegmentationTuning(), bool intercom = false)
        : pipeline(tuning, kThreshold, intercom) {
        pipeline.setSegmentSink(
            [this](std::span<const float> s, double rate, SegmentationPipeline::CutKind kind) {
                cuts.push_back({std::vector<float>(s.begin(), s.end()), rate, kind});
            });
    }
    // The chunk is taken by value because appendSamples may rewrite the samples it is given, as
    // the intercom filter does. The caller's data, and each repetition in feedRepeated, therefore
    // starts from unmodified audio.
    void feed(std::vector<float> chunk, double rate = kRate) {
        pipeline.appendSamples(chunk, rate);
    }
    void feedRepeated(const std::vector<float>& chunk, int times, double rate = kRate) {
        for (int i = 0; i < times; ++i)
            feed(chunk, rate);
    }
    SegmentationPipeline pipeline;
    std::vector<Cut> cuts;
};

// Every call restarts the sine at phase zero, so repeated chunks are identical. That suits level
// and length checks but could hide a segment shifted by a whole chunk; the overlap test builds its
// own continuous signal for that reason.
std::vector<float> loud(std::size_t n = 512) {
    std::vector<float> chunk(n);
    for (std::size_t i = 0; i < n; ++i)
        chunk[i] = 0.1f * float(std::sin(0.3 * double(i)));
    return chunk;
}

// At 16 kHz the default of 400 samples is 25 ms, so 22 of these chunks make exactly the
// 8800-sample hangover.
std::vector<float> quiet(std::size_t n = 400) {
    return std::vector<float>(n, 0.0f);
}

// A single spike: loud enough for the detector by its peak, but shaped like a click.
std::vector<float> click() {
    // The RMS is 0.2 / sqrt(512), about 0.0088 or 0.76 of the threshold. RMS alone would not reach
    // the threshold, but together with the high peak it satisfies the loudness rule.
    std::vector<float> chunk(512, 0.0f);
    chunk[100] = 0.2f;
    return chunk;
}

SegmentationTuning whisperDefaults() {
    return SegmentationTuning();
}

}  // namespace

class TestSegmentationPipeline : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the slot of the same name ending in _data and runs it once per
    // row. These two rows sit on either side of the onset: the fourth consecutive loud chunk
    // starts speech.
    void onset_data() {
        QTest::addColumn<int>("loudChunks");
        QTest::addColumn<bool>("speaking");
        QTest::newRow("three loud chunks") << 3 << false;
        QTest::newRow("four loud chunks") << 4 << true;
    }
    void onset() {
        QFETCH(int, loudChunks);
        QFETCH(bool, speaking);
        Fixture f;
        f.feedRepeated(loud(), loudChunks);
        QCOMPARE(f.pipeline.speechActive(), speaking);
    }

    void quietChunkResetsTheStreak() {
        Fixture f;
        f.feedRepeated(loud(), 3);
        f.feed(quiet());
        QCOMPARE(f.pipeline.loudStreak(), 0);
        // Six loud chunks have now been fed in total, but only three since the quiet one, so this
        // fails if the streak survives silence.
        f.feedRepeated(loud(), 3);
        QVERIFY(!f.pipeline.speechActive());
    }

    void peakMakesAChunkLoud_data() {
        QTest::addColumn<float>("rmsShare");
        QTest::addColumn<bool>("counts");
        QTest::newRow("0.6 x threshold") << 0.6f << true;
        QTest::newRow("0.5 x threshold") << 0.5f << false;
    }
    void peakMakesAChunkLoud() {
        QFETCH(float, rmsShare);
        QFETCH(bool, counts);
        // Square wave at the wanted RMS with one sample raised to a peak of 0.03; the
        // click guard is off so only the loudness rule decides.
        SegmentationTuning tuning = whisperDefaults();
        tuning.impulsiveReject = false;
        Fixture f(tuning);
        std::vector<float> chunk(512);
        const float a = rmsShare * kThreshold;
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = (i % 2 ? a : -a);
        // The peak is about 2.6 times the threshold in both rows, so the RMS share alone separates
        // them. The raised sample lifts the RMS only slightly, to about 0.61 and 0.51 of the
        // threshold, so the rows stay on their own sides of the limit.
        chunk[7] = 0.03f;
        f.feed(chunk);
        QCOMPARE(f.pipeline.loudStreak(), counts ? 1 : 0);
    }

    void utteranceEndsAfterTheHangover() {
        Fixture f;
        f.feedRepeated(loud(), 4);
        f.feedRepeated(quiet(), 21);  // 8400 quiet samples
        QVERIFY(f.pipeline.speechActive());
        QVERIFY(f.cuts.empty());
        f.feed(quiet());  // 8800 = 0.55 s at 16 kHz
        QVERIFY(!f.pipeline.speechActive());
        QCOMPARE(f.cuts.size(), std::size_t(1));
        // 2048 + 8800 = 10848 samples: the segment includes the chunks heard before speech was
        // declared and the whole trailing silence.
        QCOMPARE(f.cuts[0].samples.size(), std::size_t(4 * 512 + 8800));
        QCOMPARE(f.cuts[0].kind, SegmentationPipeline::CutKind::utteranceEnd);
        QCOMPARE(f.cuts[0].rate, kRate);
        QVERIFY(f.pipeline.isTranscribing());
    }

    void shortUtteranceIsDroppedLongerIsFlushed_data() {
        QTest::addColumn<int>("lastOnsetChunk");
        QTest::addColumn<bool>("flushed");
        // Hangover 0.2 s (3200 samples) so an utterance can end under 0.5 s (8000):
        // 3 x 1200 loud samples, the last onset chunk, then 3200 quiet ones.
        QTest::newRow("7999 samples") << 1199 << false;
        QTest::newRow("8000 samples") << 1200 << true;
    }
    void shortUtteranceIsDroppedLongerIsFlushed() {
        QFETCH(int, lastOnsetChunk);
        QFETCH(bool, flushed);
        SegmentationTuning tuning = whisperDefaults();
        tuning.vadHangoverSec = 0.2;
        Fixture f(tuning);
        // Onset counts chunks rather than samples, so four loud chunks are needed however long
        // they are; the last one tunes the total length.
        f.feedRepeated(loud(1200), 3);
        f.feed(loud(std::size_t(lastOnsetChunk)));
        QVERIFY(f.pipeline.speechActive());
        f.feed(quiet(3200));
        QVERIFY(!f.pipeline.speechActive());
        QCOMPARE(f.cuts.size(), std::size_t(flushed ? 1 : 0));
        if (flushed) {
            // 3600 + 1200 + 3200 = 8000. The minimum applies to the whole buffered length
            // including the trailing silence, and exactly 0.5 s is enough.
            QCOMPARE(f.cuts[0].samples.size(), std::size_t(8000));
        } else {
            // A dropped utterance is discarded outright, so its audio does not lead into the next
            // one.
            QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(0));
        }
    }

    void longSpeechIsCutWithSampleExactOverlap() {
        Fixture f;
        const std::size_t total = std::size_t(45 * kRate);
        std::vector<float> speech(total);
        for (std::size_t i = 0; i < total; ++i) {
            // Two sines of different frequency form one continuous signal, so a segment taken from
            // the wrong offset does not compare equal to the expected stretch.
            speech[i] = 0.1f * float(std::sin(0.05 * double(i))) +
                        0.05f * float(std::sin(0.0123 * double(i)));
        }
        std::size_t fed = 0;
        while (fed < total) {
            const std::size_t n = std::min<std::size_t>(512, total - fed);
            f.feed(std::vector<float>(speech.begin() + fed, speech.begin() + fed + n));
            fed += n;
            // Recognition of the first segment ends at 400384 samples, the first chunk boundary
            // past 400000. That is well before the second segment fills at 639040, so the second
            // cut is not held up. The size check keeps the second recognition running to the end.
            if (f.pipeline.isTranscribing() && f.cuts.size() == 1 && fed >= 400000) {
                f.pipeline.finishRecognition();
            }
        }
        QCOMPARE(f.cuts.size(), std::size_t(2));
        const std::size_t m = 320000;  // 20 s at 16 kHz
        QCOMPARE(f.cuts[0].samples.size(), m);
        QCOMPARE(f.cuts[0].kind, SegmentationPipeline::CutKind::maxLength);
        QVERIFY(std::equal(f.cuts[0].samples.begin(), f.cuts[0].samples.end(), speech.begin()));

        // The second segment: 960 samples (0.06 s) ending 8800 samples (the hangover)
        // before the first cut's end, then the audio after the cut.
        const Cut& second = f.cuts[1];
        QCOMPARE(second.samples.size(), m);
        // 320000 - 8800 - 960 = 310240, so the repeated audio covers samples 310240 to 311199. The
        // second segment then needs 319040 new samples to reach its 320000.
        const std::size_t overlapStart = m - 8800 - 960;
        QVERIFY(std::equal(second.samples.begin(), second.samples.begin() + 960,
                           speech.begin() + overlapStart));
        QVERIFY(std::equal(second.samples.begin() + 960, second.samples.end(), speech.begin() + m));
        QVERIFY(f.pipeline.speechActive());
    }

    void pauseDuringRecognitionDoesNotEndTheUtterance() {
        SegmentationTuning tuning = whisperDefaults();
        tuning.vadMaxSec = 5;
        Fixture f(tuning);
        f.feedRepeated(loud(), 160);  // 81920 samples: one cut at 80000
        QCOMPARE(f.cuts.size(), std::size_t(1));
        QVERIFY(f.pipeline.isTranscribing());
        f.feedRepeated(quiet(), 40);  // 16000 quiet samples, far past the hangover
        QVERIFY(f.pipeline.speechActive());
        // While recognition runs, the silence count is held one sample short of the 8800-sample
        // hangover. The pause is remembered without ending the utterance, and the first quiet
        // chunk after finishRecognition completes it.
        QCOMPARE(f.pipeline.trailingSilenceSamples(), std::int64_t(8799));
        f.pipeline.finishRecognition();
        f.feed(quiet());
        QVERIFY(!f.pipeline.speechActive());
        QCOMPARE(f.cuts.size(), std::size_t(2));
        QCOMPARE(f.cuts[1].kind, SegmentationPipeline::CutKind::utteranceEnd);
    }

    void clickBeforeSpeech_data() {
        QTest::addColumn<bool>("rejectImpulses");
        QTest::addColumn<bool>("speaking");
        QTest::newRow("impulse rejection on") << true << false;
        QTest::newRow("impulse rejection off") << false << true;
    }
    void clickBeforeSpeech() {
        QFETCH(bool, rejectImpulses);
        QFETCH(bool, speaking);
        SegmentationTuning tuning = whisperDefaults();
        tuning.impulsiveReject = rejectImpulses;
        Fixture f(tuning);
        // Six clicks are two more than the onset needs, so with rejection off they count as speech
        // on their peaks.
        f.feedRepeated(click(), 6);
        QCOMPARE(f.pipeline.speechActive(), speaking);
    }

    void clickNeitherCountsNorBreaksTheStreak() {
        Fixture f;
        f.feedRepeated(loud(), 3);
        f.feed(click());
        // A rejected click leaves the streak at 3, whereas a quiet chunk would set it to 0. The
        // next loud chunk is therefore the fourth and starts speech.
        QCOMPARE(f.pipeline.loudStreak(), 3);
        f.feed(loud());
        QVERIFY(f.pipeline.speechActive());
    }

    void idleBufferKeepsOnlyThePreRoll() {
        Fixture f;
        f.feedRepeated(quiet(4000), 10);
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(16000));
    }

    // At 384 kHz the 30 s cap is 11.5 million samples; an idle channel holds memory for
    // its one-second pre-roll only, and an utterance for what it has spoken.
    void memoryFollowsUseNotTheCap() {
        constexpr double kHighRate = 384000;
        Fixture f;
        f.feedRepeated(quiet(3840), 300, kHighRate);  // 3 s of silence
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(kHighRate));
        QVERIFY2(f.pipeline.storageSamples() <= std::size_t(2 * kHighRate),
                 qPrintable(QString::number(f.pipeline.storageSamples())));
        f.feedRepeated(loud(3840), 400, kHighRate);  // 4 s of speech on top
        QVERIFY(f.pipeline.speechActive());
        // The pre-roll (with the three onset chunks) and the 397 chunks after the onset.
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(kHighRate) + 397 * 3840);
        QVERIFY(f.pipeline.storageSamples() >= f.pipeline.bufferedSamples());
        QVERIFY(f.pipeline.storageSamples() <= std::size_t(10 * kHighRate));
    }

    // A silent channel at 48 kHz in the capture's chunks holds its one-second idle tail
    // plus one chunk, in one store of that size.
    void idleChannelHoldsItsTailAndOneChunk() {
        constexpr double kDeviceRate = 48000;
        Fixture f;
        f.feedRepeated(quiet(512), 500, kDeviceRate);
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(kDeviceRate));
        QVERIFY2(
            f.pipeline.storageSamples() <= std::size_t(kDeviceRate) + AudioBlockRing::kBlockFrames,
            qPrintable(QString::number(f.pipeline.storageSamples())));
    }

    // The ring against a plain model through growth, wrap-around, put-backs and trims.
    void sampleRingKeepsOrderWhileGrowing() {
        SampleRing ring;
        ring.reset(20000);
        std::deque<float> model;
        // The fixed seed makes every run repeat the same operations, so the step number in a
        // failure message can be reproduced.
        std::mt19937 random(7);
        // Every sample gets a distinct value, so any reordering shows. At most 3000 * 1499 values
        // are used, about 4.5 million, which is below 2^24, so a float holds each one exactly.
        float next = 0;
        for (int step = 0; step < 3000; ++step) {
            const int op = int(random() % 4);
            const std::size_t n = random() % 1500;
            if (op <= 1) {
                std::vector<float> chunk(n);
                for (float& x : chunk)
                    x = next++;
                const std::size_t dropped = ring.pushBack(chunk);
                model.insert(model.end(), chunk.begin(), chunk.end());
                std::size_t expected = 0;
                // pushBack makes room by discarding the oldest samples and returns how many went.
                while (model.size() > 20000) {
                    model.pop_front();
                    ++expected;
                }
                QCOMPARE(dropped, expected);
            } else if (op == 2) {
                std::vector<float> chunk(n % 300);
                for (float& x : chunk)
                    x = -(next++);
                // pushFront never evicts what is already stored. When room is short it keeps the
                // end of the chunk, the part adjoining the stored audio, and returns the number of
                // samples left out.
                const std::size_t room = 20000 - model.size();
                const std::size_t kept = std::min(room, chunk.size());
                QCOMPARE(ring.pushFront(chunk), chunk.size() - kept);
                model.insert(model.begin(), chunk.end() - kept, chunk.end());
            } else {
                const std::size_t keep = n * 4;
                ring.keepNewest(keep);
                // Asking to keep more than is stored changes nothing.
                while (model.size() > keep)
                    model.pop_front();
            }
            QCOMPARE(ring.size(), model.size());
            QVERIFY(ring.storageSize() <= ring.capacity());
            std::vector<float> out(model.size());
            ring.copyOut(0, out);
            QVERIFY2(std::equal(out.begin(), out.end(), model.begin()),
                     qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    void rateChangeResetsBufferAndDetector() {
        Fixture f;
        QCOMPARE(f.pipeline.sampleRate(), 44100.0);
        f.feedRepeated(loud(), 5);
        QVERIFY(f.pipeline.speechActive());
        f.feed(loud(480), 48000);
        QCOMPARE(f.pipeline.sampleRate(), 48000.0);
        QVERIFY(!f.pipeline.speechActive());
        // The chunk that brings the new rate is itself kept and judged after the reset, hence a
        // streak of 1 and 480 buffered samples.
        QCOMPARE(f.pipeline.loudStreak(), 1);
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(480));
        QCOMPARE(f.pipeline.samplesFor(30), std::int64_t(1440000));
    }

    void bufferCapCountsDroppedSamples() {
        // A maximum length beyond the 30 s cap: nothing is cut, the buffer overfills.
        SegmentationTuning tuning = whisperDefaults();
        tuning.vadMaxSec = 60;
        Fixture g(tuning);
        g.feedRepeated(loud(16000), 33);  // 3 onset chunks are trimmed to the 1 s pre-roll
        QCOMPARE(g.pipeline.bufferedSamples(), std::size_t(480000));
        // The pre-roll holds 16000 samples and the 30 later chunks add 480000, which is 16000 over
        // the cap. The 32000 samples trimmed from the onset chunks are not counted as dropped.
        // Taking the count also clears it.
        QCOMPARE(g.pipeline.takeDroppedSamples(), std::int64_t(16000));
        QCOMPARE(g.pipeline.takeDroppedSamples(), std::int64_t(0));
    }

    void ignoresEmptyChunksAndBadRates() {
        Fixture f;
        std::vector<float> empty;
        QVERIFY(!f.pipeline.appendSamples(empty, kRate));
        std::vector<float> chunk = loud();
        // An unusable rate yields an empty result and leaves the buffer untouched; the same chunk
        // is accepted below at a valid rate.
        QVERIFY(!f.pipeline.appendSamples(chunk, 0));
        QVERIFY(!f.pipeline.appendSamples(chunk, std::nan("")));
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(0));
        QVERIFY(f.pipeline.appendSamples(chunk, kRate));
    }

    void segmentTimerWithoutDetector() {
        SegmentationTuning tuning = whisperDefaults();
        tuning.useVAD = false;
        Fixture f(tuning);
        f.feedRepeated(loud(), 50);  // 25600 < 32000 (2 s)
        QCOMPARE(f.pipeline.segmentTimerTick(), SegmentationPipeline::TimerOutcome::underfull);
        QVERIFY(!f.pipeline.speechActive());
        f.feedRepeated(loud(), 20);  // 35840
        QCOMPARE(f.pipeline.segmentTimerTick(), SegmentationPipeline::TimerOutcome::flushed);
        QCOMPARE(f.cuts.size(), std::size_t(1));
        // All 70 chunks are in the segment, so the underfull tick kept its audio, and without the
        // detector nothing was trimmed to a pre-roll.
        QCOMPARE(f.cuts[0].samples.size(), std::size_t(35840));
        QCOMPARE(f.cuts[0].kind, SegmentationPipeline::CutKind::timer);
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(0));  // no overlap without the detector
        QCOMPARE(f.pipeline.segmentTimerTick(), SegmentationPipeline::TimerOutcome::idle);
    }

    void streamWindows() {
        Fixture f;
        std::vector<float> window;
        f.feedRepeated(loud(), 4);  // 2048 samples < 5120 (0.32 s)
        QVERIFY(f.pipeline.speechActive());
        QVERIFY(!f.pipeline.copyStreamWindow(window));
        // Exactly 0.32 s is enough for a window: 10 * 512 = 5120.
        f.feedRepeated(loud(), 6);  // 5120
        QVERIFY(f.pipeline.copyStreamWindow(window));
        QCOMPARE(window.size(), std::size_t(5120));
        // 410 chunks make 209920 samples: more than the 160000 of a full window, but below the
        // 320000 at which a cut would take the audio away.
        f.feedRepeated(loud(), 400);  // beyond the 10 s window
        QVERIFY(f.pipeline.copyStreamWindow(window));
        QCOMPARE(window.size(), std::size_t(160000));
        const std::size_t before = f.pipeline.bufferedSamples();
        QCOMPARE(before, std::size_t(410 * 512));
        QCOMPARE(f.pipeline.bufferedSamples(), before);  // the buffer is not changed
    }

    void noWindowWhileRecognisingOrIdle() {
        Fixture f;
        std::vector<float> window;
        // 12000 samples would be long enough for a window, so it is refused here because no speech
        // is active.
        f.feedRepeated(quiet(), 30);
        QVERIFY(!f.pipeline.copyStreamWindow(window));
        SegmentationTuning tuning = whisperDefaults();
        tuning.vadMaxSec = 5;
        Fixture g(tuning);
        g.feedRepeated(loud(), 160);
        QVERIFY(g.pipeline.isTranscribing());
        QVERIFY(!g.pipeline.copyStreamWindow(window));
    }

    void intercomFilterChangesWhatTheDetectorSees() {
        Fixture plain;
        Fixture filtered(whisperDefaults(), true);
        std::vector<float> a = loud();
        std::vector<float> b = loud();
        // appendSamples returns an optional level, dereferenced here because a non-empty chunk at
        // a valid rate gives a value. Separate but equal vectors are needed, since the filter
        // overwrites its input.
        const float rmsPlain = *plain.pipeline.appendSamples(a, kRate);
        const float rmsFiltered = *filtered.pipeline.appendSamples(b, kRate);
        QVERIFY(rmsPlain != rmsFiltered);
        QVERIFY(a != b);  // filtered in place
    }

    void resetReturnsToTheInitialState() {
        Fixture f;
        // Ten chunks are past the onset, so there is active speech and buffered audio for reset to
        // clear.
        f.feedRepeated(loud(), 10);
        f.pipeline.reset();
        QVERIFY(!f.pipeline.speechActive());
        QVERIFY(!f.pipeline.isTranscribing());
        QCOMPARE(f.pipeline.bufferedSamples(), std::size_t(0));
        QCOMPARE(f.pipeline.loudStreak(), 0);
    }
};

// Runs the tests under a QCoreApplication, with no display needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TestSegmentationPipeline)
#include "tst_segmentation_pipeline.moc"
