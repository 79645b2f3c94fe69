#include <QTest>
#include <set>
#include <vector>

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
        // Bits 64 to 127 are the host's own: a /64 minted full of addresses is one key.
        QTest::newRow("an IPv6 /64 is one address in its upper host bits too")
            << 2 << QStringList{"add 1 2001:db8::1:0:0:1 0", "add 2 2001:db8::ffff:0:0:1 1"}
            << "evict 1";
        // Every host of a LAN shares its /64, and every link fe80::/64: inside it the address
        // that opened the most pays, not the idle follower beside it.
        QTest::newRow("inside a /64 the fullest address pays")
            << 3 << QStringList{"add 1 2001:db8::1 0", "add 2 2001:db8::2 1", "add 3 2001:db8::2 2"}
            << "evict 2";
        QTest::newRow("inside fe80::/64 the fullest address pays")
            << 3 << QStringList{"add 1 fe80::1 0", "add 2 fe80::1:0:0:2 1", "add 3 fe80::1:0:0:2 2"}
            << "evict 2";
        QTest::newRow("inside a /64 equally full addresses: the idlest of them")
            << 4
            << QStringList{"add 1 2001:db8::1 0", "add 2 2001:db8::2 1", "add 3 2001:db8::1 2",
                           "add 4 2001:db8::2 3", "touch 1 7"}
            << "evict 2";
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

    // One address of a LAN's /64 opens 3,000 connections beside listen-only followers of the
    // same /64 and of fe80::/64, each holding one connection that has been idle since it
    // came: every newcomer takes the slot of the crowd's own longest-idle connection, and
    // every follower keeps its own.
    void followersOfTheCrowdsLANKeepTheirSlots_data() {
        QTest::addColumn<QString>("crowd");
        QTest::newRow("a global address") << "2001:db8::99";
        QTest::newRow("a link-local address") << "fe80::99";
    }
    void followersOfTheCrowdsLANKeepTheirSlots() {
        QFETCH(QString, crowd);
        constexpr int kSlots = 64;
        constexpr int kFollowersPerPrefix = 8;
        constexpr int kCrowd = 3000;
        ConnectionSlots held(kSlots);
        quint64 next = 1;
        std::set<quint64> followers;
        for (const char* prefix : {"2001:db8::", "fe80::"}) {
            for (int i = 1; i <= kFollowersPerPrefix; ++i) {
                held.add(next, QHostAddress(QLatin1String(prefix) + QString::number(i)),
                         std::chrono::seconds(i));
                followers.insert(next++);
            }
        }
        int refused = 0;
        for (int i = 0; i < kCrowd; ++i) {
            const ConnectionSlots::Decision decision = held.decide();
            if (decision.refused) {
                ++refused;
                continue;
            }
            if (decision.evict) {
                QVERIFY2(!followers.count(*decision.evict),
                         qPrintable(QStringLiteral("newcomer %1 evicts follower %2")
                                        .arg(i)
                                        .arg(*decision.evict)));
                held.release(*decision.evict);
            }
            held.add(next++, QHostAddress(crowd), std::chrono::seconds(100 + i));
        }
        QCOMPARE(refused, 0);
        QCOMPARE(held.count(), kSlots);
        QCOMPARE(held.countFrom(QHostAddress(QStringLiteral("2001:db8::42"))) +
                     held.countFrom(QHostAddress(QStringLiteral("fe80::42"))),
                 kSlots);
    }

    // A peer that mints a new address of its /64 for one or two connections at a time,
    // whether it closes them itself or the full house takes them: the slots keep only the
    // addresses that hold a connection now, so what the full-house decision walks stays as
    // small as the slots. With two connections an address, the addresses kept are fewer than
    // the connections: a count of connections cannot pass for one of addresses.
    void addressesThatCameAndWentLeaveNothing_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<bool>("evicted");  // else the peer closes each one after it spoke
        QTest::addColumn<int>("keptAddresses");
        // The full house's next pick, counted back from the newest connection.
        QTest::addColumn<int>("nextEvictedFromNewest");
        QTest::newRow("closed by the peer") << "2001:db8::" << 1 << false << 1 << 0;
        QTest::newRow("taken by the full house") << "2001:db8::" << 1 << true << 4 << 2;
        QTest::newRow("link-local, taken by the full house") << "fe80::" << 1 << true << 4 << 2;
        QTest::newRow("two an address, closed by the peer") << "2001:db8::" << 2 << false << 1 << 0;
        // Kept: the neighbour, the newest address's two, the one before's second.
        QTest::newRow("two an address, taken by the full house")
            << "2001:db8::" << 2 << true << 3 << 1;
        QTest::newRow("two an address, link-local, taken by the full house")
            << "fe80::" << 2 << true << 3 << 1;
    }
    void addressesThatCameAndWentLeaveNothing() {
        QFETCH(QString, prefix);
        QFETCH(int, perAddress);
        QFETCH(bool, evicted);
        QFETCH(int, keptAddresses);
        QFETCH(int, nextEvictedFromNewest);
        constexpr int kSlots = 4;
        constexpr int kAddresses = 10000;
        ConnectionSlots held(kSlots);
        const QHostAddress neighbour(prefix + QStringLiteral("1"));
        held.add(1, neighbour, 0s);
        held.touch(1, std::chrono::seconds(10 * kAddresses));  // it spoke last
        quint64 next = 2;
        for (int i = 0; i < kAddresses; ++i) {
            const QHostAddress minted(prefix + QStringLiteral("1:%1").arg(i, 0, 16));
            std::vector<quint64> opened;
            for (int c = 0; c < perAddress; ++c) {
                const ConnectionSlots::Decision decision = held.decide();
                QVERIFY(!decision.refused);
                if (decision.evict) {
                    QVERIFY2(*decision.evict != 1, qPrintable(QString::number(i)));
                    held.release(*decision.evict);
                }
                const quint64 id = next++;
                held.add(id, minted, std::chrono::seconds(1 + i));
                held.touch(id, std::chrono::seconds(2 + i));
                opened.push_back(id);
            }
            if (!evicted) {
                for (const quint64 id : opened)
                    held.release(id);
            }
        }
        const int kept = evicted ? kSlots : 1;
        QCOMPARE(held.count(), kept);
        QCOMPARE(held.countFrom(neighbour), kept);
        QCOMPARE(held.addressesSharing(neighbour), keptAddresses);
        // The full house still takes from the minting address, never from its neighbour.
        if (evicted)
            QCOMPARE(held.decide().evict,
                     std::optional<quint64>(next - 1 - quint64(nextEvictedFromNewest)));
        for (quint64 id = 1; id < next; ++id)
            held.release(id);
        QCOMPARE(held.addressesSharing(neighbour), 0);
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
        // An IPv4 peer seen through IPv6 is the same address; two hosts of a /64 are two.
        QCOMPARE(held.addressesSharing(QHostAddress(QStringLiteral("10.0.0.1"))), 1);
        QCOMPARE(held.addressesSharing(QHostAddress(QStringLiteral("2001:db8::42"))), 2);
        held.release(3);
        held.release(4);
        QCOMPARE(held.countFrom(QHostAddress(QStringLiteral("2001:db8::42"))), 0);
        QCOMPARE(held.addressesSharing(QHostAddress(QStringLiteral("2001:db8::42"))), 0);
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
