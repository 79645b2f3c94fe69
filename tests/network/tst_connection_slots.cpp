#include <QTest>

#include "network/connection_slots.h"

using namespace std::chrono_literals;

// The admission rule the three listeners share, step by step. A script of steps, each
// "add <id> <address> <seconds>", "touch <id> <seconds>" or "release <id>", sets up the
// slots; the newcomer's decision is then "admit", "refuse" or "evict <id>".
class TestConnectionSlots : public QObject {
    Q_OBJECT

    static QString run(int total, const QStringList& script, ConnectionSlots* out = nullptr) {
        ConnectionSlots held(total);
        for (const QString& step : script) {
            const QStringList part = step.split(QLatin1Char(' '));
            const quint64 id = part.at(1).toULongLong();
            if (part.at(0) == QLatin1String("add"))
                held.add(id, QHostAddress(part.at(2)), std::chrono::seconds(part.at(3).toInt()));
            else if (part.at(0) == QLatin1String("touch"))
                held.touch(id, std::chrono::seconds(part.at(2).toInt()));
            else
                held.release(id);
        }
        if (out)
            *out = held;
        const ConnectionSlots::Decision decision = held.decide();
        if (decision.refused)
            return QStringLiteral("refuse");
        return decision.evict ? QStringLiteral("evict %1").arg(*decision.evict)
                              : QStringLiteral("admit");
    }

private slots:
    void decides_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("decision");
        QTest::newRow("room left")
            << 3 << QStringList{"add 1 10.0.0.1 0", "add 2 10.0.0.1 1"} << "admit";
        QTest::newRow("a released slot is room again")
            << 2 << QStringList{"add 1 10.0.0.1 0", "add 2 10.0.0.1 1", "release 1"} << "admit";
        QTest::newRow("full: the longest idle of the fullest address")
            << 4
            << QStringList{"add 1 10.0.0.1 0", "add 2 10.0.0.1 1", "add 3 10.0.0.1 2",
                           "add 4 10.0.0.2 3"}
            << "evict 1";
        // The oldest connection spoke last; the one that has been idle longest goes.
        QTest::newRow("idle, not old, decides")
            << 4 << QStringList{"add 1 10.0.0.1 0", "add 2 10.0.0.1 1", "add 3 10.0.0.1 2",
                                "add 4 10.0.0.2 3", "touch 1 9",        "touch 3 8"}
            << "evict 2";
        // The address holding one slot keeps it, however long it has been idle.
        QTest::newRow("the fullest address pays, not the idlest connection")
            << 3 << QStringList{"add 1 10.0.0.2 0", "add 2 10.0.0.1 5", "add 3 10.0.0.1 6"}
            << "evict 2";
        QTest::newRow("equally full addresses: the idlest of them")
            << 4
            << QStringList{"add 1 10.0.0.1 0", "add 2 10.0.0.2 1", "add 3 10.0.0.1 2",
                           "add 4 10.0.0.2 3", "touch 1 7"}
            << "evict 2";
        QTest::newRow("every address holds one")
            << 3 << QStringList{"add 1 10.0.0.1 0", "add 2 10.0.0.2 1", "add 3 10.0.0.3 2"}
            << "refuse";
        QTest::newRow("an IPv6 /64 is one address")
            << 3
            << QStringList{"add 1 2001:db8::1 0", "add 2 2001:db8::2 1", "add 3 2001:db8:0:1::1 2"}
            << "evict 1";
        QTest::newRow("IPv6 /64s apart are apart")
            << 2 << QStringList{"add 1 2001:db8:0:1::1 0", "add 2 2001:db8:0:2::1 1"} << "refuse";
        QTest::newRow("an IPv4 peer seen through IPv6 is its IPv4 address")
            << 2 << QStringList{"add 1 ::ffff:10.0.0.1 0", "add 2 10.0.0.1 1"} << "evict 1";
    }
    void decides() {
        QFETCH(int, total);
        QFETCH(QStringList, script);
        QFETCH(QString, decision);
        QCOMPARE(run(total, script), decision);
    }

    void countsByAddress() {
        ConnectionSlots held(1);
        run(8,
            {"add 1 10.0.0.1 0", "add 2 ::ffff:10.0.0.1 0", "add 3 2001:db8::1 0",
             "add 4 2001:db8::ffff 0", "add 1 10.0.0.9 0", "release 9"},
            &held);
        QCOMPARE(held.count(), 4);
        QCOMPARE(held.countFrom(QHostAddress(QStringLiteral("10.0.0.1"))), 2);
        QCOMPARE(held.countFrom(QHostAddress(QStringLiteral("2001:db8::42"))), 2);
        QCOMPARE(held.countFrom(QHostAddress(QStringLiteral("10.0.0.9"))), 0);
        held.release(3);
        held.release(4);
        QCOMPARE(held.countFrom(QHostAddress(QStringLiteral("2001:db8::42"))), 0);
        held.clear();
        QCOMPARE(held.count(), 0);
        QCOMPARE(held.decide().evict, std::nullopt);
    }

    void theMachineSetsTheDefault() {
        const int held = ConnectionSlots::forThisMachine();
        QVERIFY(held >= 64);
        QVERIFY(held <= 4096);
    }
};

QTEST_GUILESS_MAIN(TestConnectionSlots)
#include "tst_connection_slots.moc"
