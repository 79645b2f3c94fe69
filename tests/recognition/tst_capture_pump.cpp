// The capture pump wakes for published work only: it drains everything a producer
// announces, never misses a notification that arrives while it drains, and does not run
// while nothing is waiting.
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "recognition/capture_pump.h"
#include "recognition/spsc_float_ring.h"

namespace {
constexpr int kDeadlineMs = 30000;
}

class TestCapturePump : public QObject {
    Q_OBJECT

private slots:
    // Each announced piece costs at most two drains (the wake-up and one re-check); a pump
    // that looked for work by itself would drain many more times meanwhile.
    void drainsOnlyWhenWorkIsAnnounced() {
        SpscFloatRing ring(1024);
        std::atomic<std::size_t> drained{0};
        std::atomic<int> drains{0};
        std::vector<float> scratch(1024);
        CapturePump pump(
            [&] {
                drains.fetch_add(1);
                drained.fetch_add(ring.read(scratch));
            },
            [&] { return ring.readAvailable() > 0; });
        pump.start();
        QTRY_VERIFY_WITH_TIMEOUT(drains.load() >= 1, kDeadlineMs);

        constexpr int kPieces = 20;
        const float piece[16] = {};
        for (int i = 0; i < kPieces; ++i) {
            ring.write(piece);
            pump.notify();
            QTRY_COMPARE_WITH_TIMEOUT(drained.load(), std::size_t(16 * (i + 1)), kDeadlineMs);
        }
        pump.stop();
        QVERIFY2(drains.load() <= 1 + 2 * kPieces, qPrintable(QString::number(drains.load())));
        // One kernel write per announced piece at most, and the one of stop().
        QVERIFY(pump.wakeUps() <= unsigned(kPieces) + 1);
    }

    // A producer announcing as fast as it can, racing the pump's drain and arming: every
    // sample arrives, so no announcement between a drain and the sleep was lost.
    void noAnnouncementIsLostWhileDraining() {
        // Room for everything: the producer never waits for the pump.
        SpscFloatRing ring(1 << 18);
        std::atomic<std::size_t> drained{0};
        std::vector<float> scratch(1 << 18);
        CapturePump pump([&] { drained.fetch_add(ring.read(scratch)); },
                         [&] { return ring.readAvailable() > 0; });
        pump.start();
        constexpr std::size_t kPieces = 200000;
        std::size_t written = 0;
        std::thread producer([&] {
            const float sample[1] = {1.0f};
            for (std::size_t i = 0; i < kPieces; ++i) {
                written += ring.write(sample);
                pump.notify();
            }
        });
        producer.join();
        QCOMPARE(written, kPieces);
        QTRY_COMPARE_WITH_TIMEOUT(drained.load(), kPieces, kDeadlineMs);
        pump.stop();
    }

    // stop() ends a pump that sleeps with nothing to do, and start() runs it again.
    void stopWakesASleepingPumpAndStartResumes() {
        std::atomic<int> drains{0};
        std::atomic<int> checks{0};
        CapturePump pump([&] { drains.fetch_add(1); },
                         [&] {
                             checks.fetch_add(1);
                             return false;
                         });
        pump.start();
        QTRY_VERIFY_WITH_TIMEOUT(checks.load() >= 1, kDeadlineMs);
        pump.stop();
        QVERIFY(!pump.isRunning());
        const int before = drains.load();
        pump.start();
        QTRY_VERIFY_WITH_TIMEOUT(drains.load() > before, kDeadlineMs);
        pump.stop();
    }
};

QTEST_GUILESS_MAIN(TestCapturePump)
#include "tst_capture_pump.moc"
