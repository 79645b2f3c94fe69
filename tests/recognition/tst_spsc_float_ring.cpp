/*
 * Checks a ring of float samples twice: exact counts on a single thread, then order between a real
 * producer thread and a real consumer thread. The first test walks one ring through a partial
 * read, a wrapping write, an overflow and silence, so each step depends on the fill level the step
 * before it left behind. The second sends a counting sequence through a small ring and compares it
 * on the reading side.
 */
#include <QTest>
#include <thread>
#include <vector>

#include "recognition/spsc_float_ring.h"

class TestSpscFloatRing : public QObject {
    Q_OBJECT

private slots:
    void wrapsAroundAndDropsWhatDoesNotFit() {
        SpscFloatRing ring(6);
        // The requested 6 becomes 8, and the later counts (6 taken of 8, then 8 read) rest on that
        // larger capacity.
        QCOMPARE(ring.capacity(), std::size_t(8));
        const std::vector<float> six{1, 2, 3, 4, 5, 6};
        QCOMPARE(ring.write(six), std::size_t(6));
        std::vector<float> out(4);
        QCOMPARE(ring.read(out), std::size_t(4));
        QCOMPARE(out, (std::vector<float>{1, 2, 3, 4}));

        // 2 left + 6 new fill the ring across its end; 2 more do not fit.
        const std::vector<float> eight{7, 8, 9, 10, 11, 12, 13, 14};
        QCOMPARE(ring.write(eight), std::size_t(6));
        QCOMPARE(ring.droppedSamples(), std::uint64_t(2));
        // A full ring refuses silence too, and the refused sample goes to the same drop counter: 2
        // + 1 = 3.
        QCOMPARE(ring.writeSilence(1), std::size_t(0));
        QCOMPARE(ring.droppedSamples(), std::uint64_t(3));
        out.assign(10, -1);
        QCOMPARE(ring.read(out), std::size_t(8));
        QCOMPARE(std::vector<float>(out.begin(), out.begin() + 8),
                 (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
        QCOMPARE(ring.readAvailable(), std::size_t(0));
        QCOMPARE(ring.writeSilence(3), std::size_t(3));
        // Filled with -1 first, so the zeros compared below must have come out of the ring.
        out.assign(3, -1);
        ring.read(out);
        QCOMPARE(out, (std::vector<float>{0, 0, 0}));
    }

    // A producer and a consumer thread: every sample arrives once, in order.
    void producerAndConsumerThreadsKeepOrder() {
        // Whole numbers up to 200000 are exact in a float, so comparing with == is sound here.
        constexpr int kTotal = 200000;
        SpscFloatRing ring(1024);
        std::thread producer([&] {
            std::vector<float> block(97);
            int next = 0;
            while (next < kTotal) {
                const int count = std::min<int>(int(block.size()), kTotal - next);
                for (int i = 0; i < count; ++i)
                    block[i] = float(next + i);
                const auto written = int(ring.write(std::span<const float>(block.data(), count)));
                // Advances by what the ring accepted; the refused tail is rebuilt and sent again
                // in the next round, so a full ring costs a retry and not a sample.
                next += written;
                if (written < count)
                    std::this_thread::yield();
            }
        });
        std::vector<float> out(61);
        int expected = 0;
        bool inOrder = true;
        while (expected < kTotal) {
            const std::size_t got = ring.read(out);
            for (std::size_t i = 0; i < got; ++i)
                inOrder &= out[i] == float(expected++);
            if (got == 0)
                std::this_thread::yield();
        }
        producer.join();
        // Checked after join(): a failing QVERIFY returns from the function, and destroying a
        // thread that is still joinable ends the process.
        QVERIFY(inOrder);
    }
};

QTEST_GUILESS_MAIN(TestSpscFloatRing)
#include "tst_spsc_float_ring.moc"
