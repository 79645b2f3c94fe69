#include <QTest>
#include <atomic>
#include <thread>

#include "platform/wake_signal.h"

using namespace std::chrono_literals;

class TestWakeSignal : public QObject {
    Q_OBJECT

private slots:
    // A busy (unarmed) consumer costs the producer no kernel write; an armed one is woken
    // by exactly one write however many notifications follow.
    void writesOnlyForAnArmedConsumer() {
        WakeSignal signal;
        QVERIFY(signal.isValid());
        for (int i = 0; i < 100; ++i)
            signal.notify();
        QCOMPARE(signal.writes(), 0ull);
        QVERIFY(!signal.wait(0ms));

        signal.arm();
        for (int i = 0; i < 100; ++i)
            signal.notify();
        QCOMPARE(signal.writes(), 1ull);
        QVERIFY(signal.wait(0ms));
        QVERIFY(!signal.wait(0ms));  // consumed

        signal.arm();
        signal.disarm();
        signal.notify();
        QCOMPARE(signal.writes(), 1ull);
        signal.notifyAlways();
        QVERIFY(signal.wait(0ms));
    }

    // The consumer loop of the header never sleeps through published work: a producer
    // counting up and a consumer that must see every count end together.
    void consumerLoopMissesNoWork() {
        WakeSignal signal;
        std::atomic<long> published{0};
        constexpr long kItems = 200000;
        std::thread producer([&] {
            for (long i = 1; i <= kItems; ++i) {
                published.store(i, std::memory_order_seq_cst);
                signal.notify();
            }
        });
        long seen = 0;
        while (seen < kItems) {
            seen = published.load(std::memory_order_seq_cst);
            if (seen == kItems)
                break;
            signal.arm();
            if (published.load(std::memory_order_seq_cst) != seen) {
                signal.disarm();
                continue;
            }
            // A lost wake-up would block here until the deadline and fail below.
            QVERIFY(signal.wait(30s));
        }
        producer.join();
        QCOMPARE(seen, kItems);
        QVERIFY(signal.writes() < unsigned(kItems));
    }
};

QTEST_GUILESS_MAIN(TestWakeSignal)
#include "tst_wake_signal.moc"
