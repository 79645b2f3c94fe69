// The capture hand-over ring: room measured in samples whatever the callback size, chunks
// and their sample rates kept across wrap-around, and a real producer thread against a
// consumer.
#include <QTest>
#include <thread>
#include <vector>

#include "engines/audio_block_ring.h"

namespace {

// Samples numbered from `first`, exactly representable as floats.
std::vector<float> numbered(std::size_t first, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = float((first + i) % (1u << 24));
    return samples;
}

struct Drained {
    std::vector<float> samples;
    std::vector<std::pair<double, std::size_t>> runs;  // rate, samples per pop
};

Drained drainAll(AudioBlockRing& ring) {
    Drained drained;
    std::vector<float> chunk(AudioBlockRing::kBlockFrames);
    double rate = 0;
    while (const std::size_t n = ring.pop(chunk.data(), &rate)) {
        drained.samples.insert(drained.samples.end(), chunk.begin(), chunk.begin() + n);
        drained.runs.emplace_back(rate, n);
    }
    return drained;
}

bool inOrderFrom(const std::vector<float>& samples, std::size_t first) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != float((first + i) % (1u << 24)))
            return false;
    }
    return true;
}

}  // namespace

class TestAudioBlockRing : public QObject {
    Q_OBJECT

private slots:
    // More than a second of 512-frame callbacks at 48 kHz without a drain: nothing lost.
    void stallOfTwoAndAHalfSecondsLosesNothing() {
        AudioBlockRing ring;
        const std::size_t callbacks = 2500 * 48 / 512;
        std::size_t dropped = 0;
        for (std::size_t i = 0; i < callbacks; ++i)
            dropped += ring.push(numbered(i * 512, 512).data(), 512, 48000);
        QCOMPARE(dropped, std::size_t(0));
        const Drained drained = drainAll(ring);
        QCOMPARE(drained.samples.size(), callbacks * 512);
        QVERIFY(inOrderFrom(drained.samples, 0));
        for (const auto& [rate, n] : drained.runs) {
            QCOMPARE(rate, 48000.0);
            QCOMPARE(n, std::size_t(512));
        }
    }

    // The reserve is the same for every callback size; what does not fit is counted.
    void fullReserveForAnyCallbackSize_data() {
        QTest::addColumn<int>("frames");
        QTest::newRow("32, the smallest with the full reserve") << 32;
        QTest::newRow("128") << 128;
        QTest::newRow("441") << 441;
        QTest::newRow("512") << 512;
        QTest::newRow("4096") << 4096;
        QTest::newRow("10000, longer than a pop") << 10000;
    }
    void fullReserveForAnyCallbackSize() {
        QFETCH(int, frames);
        AudioBlockRing ring;
        const std::size_t size = std::size_t(frames);
        std::size_t pushed = 0;
        std::size_t dropped = 0;
        while (pushed + size <= AudioBlockRing::kCapacityFrames + size) {
            dropped += ring.push(numbered(pushed, size).data(), size, 16000);
            pushed += size;
        }
        QCOMPARE(pushed - dropped, AudioBlockRing::kCapacityFrames);
        QCOMPARE(ring.push(numbered(0, size).data(), size, 16000), size);
        const Drained drained = drainAll(ring);
        QCOMPARE(drained.samples.size(), AudioBlockRing::kCapacityFrames);
        QVERIFY(inOrderFrom(drained.samples, 0));
    }

    // Chunks come out as they went in, each with its rate, also across the end of the
    // storage; only a chunk longer than a pop is split.
    void chunksKeepTheirBoundsAndRates() {
        AudioBlockRing ring;
        // Move the positions close to the end of the storage first, leaving the last
        // chunk queued so that the ring is never empty and writing goes on from there.
        const std::size_t lead = AudioBlockRing::kCapacityFrames - 700;
        for (std::size_t done = 0; done < lead; done += 500) {
            const std::size_t n = std::min<std::size_t>(500, lead - done);
            QCOMPARE(ring.push(numbered(done, n).data(), n, 8000), std::size_t(0));
        }
        std::vector<float> chunk(AudioBlockRing::kBlockFrames);
        double rate = 0;
        std::size_t popped = 0;
        while (ring.queuedChunks() > 1)
            popped += ring.pop(chunk.data(), &rate);
        const std::size_t left = lead - popped;
        QCOMPARE(ring.push(numbered(lead, 1000).data(), 1000, 48000), std::size_t(0));
        QCOMPARE(ring.push(numbered(lead + 1000, 300).data(), 300, 44100), std::size_t(0));
        QCOMPARE(ring.push(numbered(lead + 1300, 5000).data(), 5000, 44100), std::size_t(0));
        QCOMPARE(ring.push(numbered(lead + 6300, 10).data(), 10, 48000), std::size_t(0));
        QCOMPARE(ring.touchedSamples(), AudioBlockRing::kCapacityFrames);
        const Drained drained = drainAll(ring);
        QVERIFY(inOrderFrom(drained.samples, popped));
        const std::vector<std::pair<double, std::size_t>> expected = {
            {8000, left},
            {48000, 1000},
            {44100, 300},
            {44100, AudioBlockRing::kBlockFrames},
            {44100, 5000 - AudioBlockRing::kBlockFrames},
            {48000, 10}};
        QCOMPARE(drained.runs, expected);
    }

    // A consumer that drains between callbacks (or every few) keeps using the front of
    // the store: the reserve of seconds is never written, so it never becomes resident.
    void keptUpConsumerTouchesOnlyTheFront_data() {
        QTest::addColumn<std::size_t>("callbackFrames");
        QTest::addColumn<int>("callbacksPerDrain");
        QTest::newRow("512 frames, every callback") << std::size_t(512) << 1;
        QTest::newRow("512 frames, 100 ms") << std::size_t(512) << 10;
        QTest::newRow("4800 frames, every callback") << std::size_t(4800) << 1;
    }

    void keptUpConsumerTouchesOnlyTheFront() {
        QFETCH(std::size_t, callbackFrames);
        QFETCH(int, callbacksPerDrain);
        AudioBlockRing ring;
        std::size_t sent = 0;
        std::size_t received = 0;
        bool ordered = true;
        // Ten times the whole store passes through.
        while (sent < 10 * AudioBlockRing::kCapacityFrames) {
            for (int c = 0; c < callbacksPerDrain; ++c) {
                QCOMPARE(ring.push(numbered(sent, callbackFrames).data(), callbackFrames, 48000),
                         std::size_t(0));
                sent += callbackFrames;
            }
            const Drained drained = drainAll(ring);
            ordered = ordered && inOrderFrom(drained.samples, received);
            received += drained.samples.size();
        }
        QVERIFY(ordered);
        QCOMPARE(received, sent);
        QVERIFY2(ring.touchedSamples() <= callbackFrames * std::size_t(callbacksPerDrain),
                 qPrintable(
                     QStringLiteral("%1 samples of the store written").arg(ring.touchedSamples())));
    }

    // A capture thread and a draining thread at once: every sample arrives once, in order.
    void concurrentProducerAndConsumer() {
        AudioBlockRing ring;
        constexpr std::size_t kTotal = 3'000'000;
        std::thread producer([&ring] {
            std::size_t sent = 0;
            while (sent < kTotal) {
                const std::size_t n = std::min<std::size_t>(512, kTotal - sent);
                const std::vector<float> block = numbered(sent, n);
                const std::size_t dropped = ring.push(block.data(), n, 48000);
                sent += n - dropped;  // the dropped tail is offered again
                if (dropped)
                    std::this_thread::yield();
            }
        });
        std::vector<float> received;
        received.reserve(kTotal);
        std::vector<float> chunk(AudioBlockRing::kBlockFrames);
        double rate = 0;
        int wrongRates = 0;
        while (received.size() < kTotal) {
            const std::size_t n = ring.pop(chunk.data(), &rate);
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            wrongRates += rate == 48000.0 ? 0 : 1;
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        }
        producer.join();
        QCOMPARE(wrongRates, 0);
        QVERIFY(inOrderFrom(received, 0));
    }
};

QTEST_GUILESS_MAIN(TestAudioBlockRing)
#include "tst_audio_block_ring.moc"
