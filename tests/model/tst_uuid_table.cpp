// The flat id table against QHash taking the same changes.
#include <QHash>
#include <QRandomGenerator>
#include <QTest>

#include "model/uuid_table.h"

class TestUuidTable : public QObject {
    Q_OBJECT

private slots:
    // Insertions, look-ups, erasures (one by one, on a visit and by a condition), reservations and
    // clearing, with few ids (so erased ids come back, and entries pile up next to each other
    // and wrap around the end of the array) or many; the null id is one of them. After every
    // step the same entries, each found, and a pass visits each once.
    void holdsWhatAHashHolds_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("ids");
        QTest::newRow("few ids") << 3u << 20;
        QTest::newRow("some ids") << 5u << 300;
        QTest::newRow("many ids") << 7u << 5000;
    }
    void holdsWhatAHashHolds() {
        QFETCH(quint32, seed);
        QFETCH(int, ids);
        QRandomGenerator random(seed);
        QList<QUuid> pool{QUuid()};
        while (pool.size() < ids)
            pool.append(QUuid::createUuid());
        const auto anyId = [&] { return pool.at(int(random.bounded(int(pool.size())))); };

        UuidTable<int> table;
        QHash<QUuid, int> expected;
        for (int step = 0; step < 20000; ++step) {
            const int roll = int(random.bounded(100));
            if (roll < 50) {
                const QUuid id = anyId();
                table[id] += step;
                expected[id] += step;
            } else if (roll < 70) {
                const QUuid id = anyId();
                const bool erased = expected.remove(id);
                QCOMPARE(table.erase(id), erased);
                // An erasure leaves at least an eighth of the places used.
                if (erased)
                    QVERIFY(table.capacity() <= std::max<qsizetype>(16, 8 * table.size()));
            } else if (roll < 85) {
                // An entry visited, and erased when its value is even, in one probe.
                const QUuid id = anyId();
                const bool had = expected.contains(id);
                const bool found = table.visitAndMaybeErase(id, [&](int& value) {
                    value += 1;
                    return value % 2 == 0;
                });
                QCOMPARE(found, had);
                if (had && ++expected[id] % 2 == 0) {
                    expected.remove(id);
                    QVERIFY(table.capacity() <= std::max<qsizetype>(16, 8 * table.size()));
                }
            } else if (roll < 95) {
                const QUuid id = anyId();
                table.prefetch(id);
                const int* value = table.find(id);
                QCOMPARE(value != nullptr, expected.contains(id));
                if (value)
                    QCOMPARE(*value, expected.value(id));
            } else if (roll < 98) {
                const int modulus = 2 + int(random.bounded(5));
                table.eraseIf([&](const QUuid&, int value) { return value % modulus == 0; });
                expected.removeIf([&](const auto& entry) { return entry.value() % modulus == 0; });
            } else if (roll < 99) {
                table.reserve(qsizetype(random.bounded(2 * ids)));
            } else {
                table.clear();
                expected.clear();
            }
            if (step % 97 != 0 && ids > 300)
                continue;
            QCOMPARE(table.size(), expected.size());
            QHash<QUuid, int> visited;
            table.forEach([&](const QUuid& id, int value) {
                QVERIFY(!visited.contains(id));
                visited.insert(id, value);
            });
            QCOMPARE(visited, expected);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                const int* value = std::as_const(table).find(it.key());
                QVERIFY(value);
                QCOMPARE(*value, it.value());
            }
        }
    }

    // A table that held many entries and lost most of them holds memory for what it keeps:
    // the array shrinks as erasures empty it, one at a time or on a visit, and a pass over it
    // costs what is left.
    void memoryFollowsTheEntriesKept_data() {
        QTest::addColumn<bool>("onAVisit");
        QTest::newRow("erased one by one") << false;
        QTest::newRow("erased on a visit") << true;
    }
    void memoryFollowsTheEntriesKept() {
        QFETCH(bool, onAVisit);
        QList<QUuid> ids;
        UuidTable<int> table;
        for (int i = 0; i < 100000; ++i) {
            ids.append(QUuid::createUuid());
            table[ids.last()] = i;
        }
        QVERIFY(table.capacity() >= 200000);
        for (qsizetype i = 0; i < ids.size() - 10; ++i) {
            if (onAVisit)
                QVERIFY(table.visitAndMaybeErase(ids[i], [](int&) { return true; }));
            else
                QVERIFY(table.erase(ids[i]));
        }
        QCOMPARE(table.size(), 10);
        QVERIFY2(table.capacity() <= 128, qPrintable(QString::number(table.capacity())));
        int visited = 0;
        table.forEach([&](const QUuid& id, int value) {
            QCOMPARE(id, ids[value]);
            ++visited;
        });
        QCOMPARE(visited, 10);
        for (qsizetype i = ids.size() - 10; i < ids.size(); ++i)
            QVERIFY(table.erase(ids[i]));
        QCOMPARE(table.capacity(), 16);
        table[ids.first()] = 1;  // and it takes entries again
        QCOMPARE(*table.find(ids.first()), 1);
    }
};

QTEST_GUILESS_MAIN(TestUuidTable)
#include "tst_uuid_table.moc"
