// The flat id table against QHash taking the same changes.
#include <QHash>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <iterator>

#include "model/uuid_table.h"
#include "platform/uuid_key.h"

namespace {

// Qt's hash of a QUuid before the seed: the id's words folded into one.
quint32 qtFold(const QUuid& id) {
    const auto word = [&](int at) {
        return quint32(id.data4[at]) << 24 | quint32(id.data4[at + 1]) << 16 |
               quint32(id.data4[at + 2]) << 8 | quint32(id.data4[at + 3]);
    };
    return id.data1 ^ id.data2 ^ quint32(id.data3) << 16 ^ word(0) ^ word(4);
}

// `count` valid random ids that all fold to one word, as a stored file or a peer could choose
// them: the last four bytes cancel what the others fold to.
QList<QUuid> crowdFoldingAlike(int count) {
    QList<QUuid> crowd;
    for (int i = 0; i < count; ++i) {
        QUuid id = QUuid::createUuid();
        const quint32 last = qtFold(id) ^ 0x5eed1e55u;
        for (int b = 0; b < 4; ++b)
            id.data4[4 + b] ^= uchar(last >> (24 - 8 * b));
        crowd.append(id);
    }
    return crowd;
}

// `count` valid ids that share all of their first eight bytes (`sameFirstHalf`) or all of their
// last eight, and differ only in the other half: a hash of either half alone would give the
// whole crowd one place.
QList<QUuid> crowdSharingAHalf(int count, bool sameFirstHalf) {
    const QUuid shared = QUuid::createUuid();
    QList<QUuid> crowd;
    for (int i = 0; i < count; ++i) {
        QUuid id = QUuid::createUuid();
        if (sameFirstHalf) {
            id.data1 = shared.data1;
            id.data2 = shared.data2;
            id.data3 = shared.data3;
        } else {
            std::copy(std::begin(shared.data4), std::end(shared.data4), std::begin(id.data4));
        }
        crowd.append(id);
    }
    return crowd;
}

QList<QUuid> randomIds(int count) {
    QList<QUuid> ids;
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid());
    return ids;
}

// The crowd a test row names: "folding alike", "same first 8 bytes" or "same last 8 bytes".
QList<QUuid> crowdOf(const QString& name, int count) {
    if (name == QLatin1String("folding alike"))
        return crowdFoldingAlike(count);
    return crowdSharingAHalf(count, name.startsWith(u"same first"));
}

const char* const kCrowds[] = {"folding alike", "same first 8 bytes", "same last 8 bytes"};

// The places a look-up of each of `ids` reads in a flat table holding them all, on average.
double meanPlacesRead(const QList<QUuid>& ids) {
    UuidTable<int> table;
    for (const QUuid& id : ids)
        table[id] = 1;
    qsizetype read = 0;
    for (const QUuid& id : ids)
        read += table.placesRead(id);
    return double(read) / double(ids.size());
}

}  // namespace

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

    // Ids chosen so that Qt's hash gives them one place under every seed, or alike in all but
    // one half of their bytes, cost a table what as many random ids do: a look-up reads about
    // as many places for either.
    void aCrowdOfIdsDoesNotPileUp_data() {
        QTest::addColumn<QString>("crowd");
        for (const char* crowd : kCrowds)
            QTest::newRow(crowd) << QString::fromLatin1(crowd);
    }
    void aCrowdOfIdsDoesNotPileUp() {
        QFETCH(QString, crowd);
        constexpr int kIds = 32000;
        const QList<QUuid> ids = crowdOf(crowd, kIds);
        if (crowd == QLatin1String("folding alike"))
            QVERIFY(qHash(ids[0], 1) == qHash(ids[1], 1) && qHash(ids[0], 7) == qHash(ids[2], 7));
        const double random = meanPlacesRead(randomIds(kIds));
        const double crowded = meanPlacesRead(ids);
        // At most half of the places used: about 1.5 places a look-up, for both.
        QVERIFY2(random < 4 && crowded < 2 * random + 1,
                 qPrintable(QStringLiteral("%1 places for random ids, %2 for the crowd")
                                .arg(random)
                                .arg(crowded)));
    }

    // The key every QHash and QSet of ids uses spreads a crowd over a table's places as random
    // ids spread, under the process's seed and under a fixed one: ids that fold alike for Qt's
    // own hash, and ids alike in all but one half of their bytes.
    void theIdKeySpreadsACrowd_data() {
        QTest::addColumn<QString>("crowd");
        QTest::addColumn<bool>("processSeed");
        for (const char* crowd : kCrowds) {
            QTest::addRow("%s, the process's seed", crowd) << QString::fromLatin1(crowd) << true;
            QTest::addRow("%s, seed 0", crowd) << QString::fromLatin1(crowd) << false;
        }
    }
    void theIdKeySpreadsACrowd() {
        QFETCH(QString, crowd);
        QFETCH(bool, processSeed);
        const size_t seed = processSeed ? size_t(QHashSeed::globalSeed()) : 0;
        constexpr int kIds = 32000;
        constexpr size_t kPlaces = 1 << 15;
        const auto placesTaken = [&](const QList<QUuid>& ids) {
            QSet<size_t> places;
            for (const QUuid& id : ids)
                places.insert(qHash(UuidKey(id), seed) & (kPlaces - 1));
            return places.size();
        };
        const QList<QUuid> ids = crowdOf(crowd, kIds);
        // Random ids take about 32768 × (1 − e^(−32000/32768)) ≈ 20,400 places.
        const qsizetype random = placesTaken(randomIds(kIds));
        const qsizetype taken = placesTaken(ids);
        QVERIFY2(
            random > 19000 && taken > 19000,
            qPrintable(
                QStringLiteral("random ids take %1 places, the crowd %2").arg(random).arg(taken)));
    }
};

QTEST_GUILESS_MAIN(TestUuidTable)
#include "tst_uuid_table.moc"
