#include <QTest>
#include <map>
#include <random>

#include "fake_clock.h"
#include "network/deadline_queue.h"

using namespace std::chrono_literals;

namespace {

// A queue on a fake clock that writes down which key fell due at which second. Keys named in
// `chained` set a deadline of their own when they fall due (key, seconds from then), as a
// server's expiry handler does for the next step of a connection.
struct Rig {
    Rig() : queue(clock, &context, [this](quint64 key) { expired(key); }) {}

    void expired(quint64 key) {
        const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime());
        fired << QStringLiteral("%1@%2").arg(key).arg(double(seconds.count()) / 1000.0);
        const auto next = chained.find(key);
        if (next != chained.end())
            queue.set(next->second.first, clock.uptime() + next->second.second);
    }

    FakeClock clock;
    QObject context;
    QStringList fired;
    std::map<quint64, std::pair<quint64, Clock::Duration>> chained;
    DeadlineQueue queue;
};

}  // namespace

// The one timer of a server's deadlines. A script of steps, each "set <key> <second>" (the
// deadline at that second of the clock), "cancel <key>", "clear", "chain <key> <next> <s>"
// (when key falls due it sets next, s seconds later) or "advance <seconds>", runs on a fake
// clock; what fell due is written "<key>@<second>", in order.
class TestDeadlineQueue : public QObject {
    Q_OBJECT

private slots:
    void fallsDueAtItsOwnTime_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("fired");
        QTest::addColumn<int>("left");  // deadlines held at the end
        QTest::newRow("one deadline") << QStringList{"set 1 10", "advance 9.999", "advance 0.001"}
                                      << QStringList{"1@10"} << 0;
        // A connection's 10 s deadline while another's 30 s one holds the timer.
        QTest::newRow("an earlier deadline added while a later one is armed")
            << QStringList{"set 1 30", "set 2 10", "advance 40"} << QStringList{"2@10", "1@30"}
            << 0;
        QTest::newRow("an earlier deadline added after time has passed")
            << QStringList{"set 1 30", "advance 5", "set 2 8", "advance 40"}
            << QStringList{"2@8", "1@30"} << 0;
        QTest::newRow("a deadline moved earlier")
            << QStringList{"set 1 30", "set 1 10", "advance 40"} << QStringList{"1@10"} << 0;
        // The timer armed for 10 s falls due, finds nothing and is armed again.
        QTest::newRow("a deadline moved later")
            << QStringList{"set 1 10", "set 1 30", "advance 29.999", "advance 0.001"}
            << QStringList{"1@30"} << 0;
        QTest::newRow("the soonest cancelled: the next still falls due")
            << QStringList{"set 1 10", "set 2 20", "cancel 1", "advance 40"} << QStringList{"2@20"}
            << 0;
        QTest::newRow("a later one cancelled")
            << QStringList{"set 1 10", "set 2 20", "cancel 2", "advance 40"} << QStringList{"1@10"}
            << 0;
        QTest::newRow("cancelled, then set again")
            << QStringList{"set 1 10", "cancel 1", "set 1 15", "advance 40"} << QStringList{"1@15"}
            << 0;
        QTest::newRow("an unknown key cancelled")
            << QStringList{"set 1 10", "cancel 7", "advance 40"} << QStringList{"1@10"} << 0;
        QTest::newRow("cleared") << QStringList{"set 1 10", "set 2 20", "clear", "advance 40"}
                                 << QStringList{} << 0;
        QTest::newRow("armed again after each expiry")
            << QStringList{"set 3 30", "set 1 10", "set 2 20", "advance 15", "advance 100"}
            << QStringList{"1@10", "2@20", "3@30"} << 0;
        QTest::newRow("due together: all of them, in key order")
            << QStringList{"set 2 10", "set 1 10", "set 3 11", "advance 10"}
            << QStringList{"1@10", "2@10"} << 1;
        QTest::newRow("already past: due at once")
            << QStringList{"advance 5", "set 1 3", "advance 0"} << QStringList{"1@5"} << 0;
        QTest::newRow("the same deadline set twice")
            << QStringList{"set 1 10", "set 1 10", "advance 40"} << QStringList{"1@10"} << 0;
        // The expiry handler sets deadlines: one sooner than those held fires at its time.
        QTest::newRow("set while expiring, sooner than the rest")
            << QStringList{"chain 1 2 5", "set 1 10", "set 3 60", "advance 100"}
            << QStringList{"1@10", "2@15", "3@60"} << 0;
        QTest::newRow("set while expiring, due at once")
            << QStringList{"chain 1 2 0", "set 1 10", "set 3 60", "advance 10"}
            << QStringList{"1@10", "2@10"} << 1;
        QTest::newRow("set again while expiring: a repeating deadline")
            << QStringList{"chain 1 1 10", "set 1 10", "advance 35"}
            << QStringList{"1@10", "1@20", "1@30"} << 1;
    }
    void fallsDueAtItsOwnTime() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, fired);
        QFETCH(int, left);
        Rig rig;
        const auto at = [](const QString& seconds) {
            return std::chrono::duration_cast<Clock::Duration>(
                std::chrono::duration<double>(seconds.toDouble()));
        };
        for (const QString& step : script) {
            const QStringList part = step.split(QLatin1Char(' '));
            if (part.at(0) == QLatin1String("set"))
                rig.queue.set(part.at(1).toULongLong(), at(part.at(2)));
            else if (part.at(0) == QLatin1String("cancel"))
                rig.queue.cancel(part.at(1).toULongLong());
            else if (part.at(0) == QLatin1String("clear"))
                rig.queue.clear();
            else if (part.at(0) == QLatin1String("chain"))
                rig.chained[part.at(1).toULongLong()] = {part.at(2).toULongLong(), at(part.at(3))};
            else
                rig.clock.advance(at(part.at(1)));
            // One timer serves them all; none is left without a deadline.
            QVERIFY2(rig.clock.activeTimers() == (rig.queue.size() > 0 ? 1 : 0), qPrintable(step));
        }
        QCOMPARE(rig.fired, fired);
        QCOMPARE(rig.queue.size(), left);
    }

    // Thousands of connections' deadlines, set, moved and cancelled in random order: each
    // falls due exactly at its own time, soonest first, on a single timer.
    void manyDeadlinesEachAtItsOwnTime() {
        FakeClock clock;
        QObject context;
        QList<std::pair<Clock::Duration, quint64>> fired;
        DeadlineQueue queue(clock, &context, [&](quint64 key) {
            fired.append({clock.uptime(), key});
        });
        std::mt19937 random(62);
        std::uniform_int_distribution<int> millis(1, 120000);
        constexpr quint64 kKeys = 5000;
        std::map<quint64, Clock::Duration> expected;
        for (quint64 key = 0; key < kKeys; ++key) {
            const Clock::Duration due = std::chrono::milliseconds(millis(random));
            queue.set(key, due);
            expected[key] = due;
        }
        // Every third moved (earlier or later), every seventh cancelled.
        for (quint64 key = 0; key < kKeys; key += 3) {
            const Clock::Duration due = std::chrono::milliseconds(millis(random));
            queue.set(key, due);
            expected[key] = due;
        }
        for (quint64 key = 0; key < kKeys; key += 7) {
            queue.cancel(key);
            expected.erase(key);
        }
        QCOMPARE(queue.size(), int(expected.size()));
        QCOMPARE(clock.activeTimers(), 1);
        // In uneven steps, so that some steps pass many deadlines and some none.
        while (clock.uptime() < 121s)
            clock.advance(std::chrono::milliseconds(millis(random) / 40));
        QCOMPARE(fired.size(), qsizetype(expected.size()));
        for (qsizetype i = 0; i < fired.size(); ++i) {
            const auto [when, key] = fired[i];
            QVERIFY2(expected.count(key), qPrintable(QString::number(key)));
            QCOMPARE(when.count(), expected[key].count());
            if (i > 0)
                QVERIFY(fired[i - 1] < fired[i]);
        }
        QCOMPARE(queue.size(), 0);
        QCOMPARE(clock.activeTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDeadlineQueue)
#include "tst_deadline_queue.moc"
