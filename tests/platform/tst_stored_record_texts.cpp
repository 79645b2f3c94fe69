#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <QUuid>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "platform/stored_record_list.h"
#include "platform/stored_record_texts.h"

namespace {
// A record as the managers keep them: an id that may repeat, a text, a number that may not be
// finite (and then does not encode).
struct Item {
    QUuid id;
    QString name;
    std::optional<double> value;
    friend bool operator==(const Item&, const Item&) = default;
};

std::optional<QJsonObject> encoded(const Item& item) {
    QJsonObject object{{QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("name"), item.name}};
    if (item.value) {
        if (!std::isfinite(*item.value))
            return std::nullopt;
        object.insert(QStringLiteral("value"), *item.value);
    }
    return object;
}

// What the whole list encodes to in one go: the text the store has always been given.
std::optional<QByteArray> wholeText(const QList<Item>& items) {
    QJsonArray array;
    for (const Item& item : items) {
        const std::optional<QJsonObject> object = encoded(item);
        if (!object)
            return std::nullopt;
        array.append(*object);
    }
    return StoredRecordList::text(array);
}

Item item(const QString& name) {
    return Item{QUuid::createUuid(), name, std::nullopt};
}

QList<Item> eight() {
    QList<Item> items;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
        items.append(item(QString::fromLatin1(name)));
    items[3].value = 0.25;
    return items;
}

using Edit = std::function<void(QList<Item>&)>;
}  // namespace

Q_DECLARE_METATYPE(Edit)

class TestStoredRecordTexts : public QObject {
    Q_OBJECT

private slots:
    void aChangeEncodesTheRecordsItChanged_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<qsizetype>("encoded");
        const auto rename = [](qsizetype at) {
            return Edit([at](QList<Item>& items) { items[at].name += QStringLiteral("!"); });
        };
        const auto insert = [](qsizetype at) {
            return Edit(
                [at](QList<Item>& items) { items.insert(at, item(QStringLiteral("new"))); });
        };
        const auto remove = [](qsizetype at, qsizetype count) {
            return Edit([at, count](QList<Item>& items) { items.remove(at, count); });
        };
        const auto move = [](qsizetype from, qsizetype to) {
            return Edit([from, to](QList<Item>& items) { items.move(from, to); });
        };
        QTest::newRow("the same list") << Edit([](QList<Item>&) {}) << qsizetype(0);
        QTest::newRow("an equal copy") << Edit([](QList<Item>& items) {
            QList<Item> copy;
            for (const Item& i : std::as_const(items))
                copy.append(Item{i.id, QString(i.name.constData(), i.name.size()), i.value});
            items = copy;
        }) << qsizetype(0);
        QTest::newRow("first renamed") << rename(0) << qsizetype(1);
        QTest::newRow("one in the middle renamed") << rename(4) << qsizetype(1);
        QTest::newRow("last renamed") << rename(7) << qsizetype(1);
        QTest::newRow("a number changed")
            << Edit([](QList<Item>& items) { items[3].value = 0.5; }) << qsizetype(1);
        QTest::newRow("a text opening with U+FEFF")
            << Edit([](QList<Item>& items) { items[2].name = QStringLiteral("\uFEFFcue"); })
            << qsizetype(1);
        QTest::newRow("added first") << insert(0) << qsizetype(1);
        QTest::newRow("added in the middle") << insert(5) << qsizetype(1);
        QTest::newRow("added last") << insert(8) << qsizetype(1);
        QTest::newRow("first removed") << remove(0, 1) << qsizetype(0);
        QTest::newRow("one in the middle removed") << remove(3, 1) << qsizetype(0);
        QTest::newRow("last removed") << remove(7, 1) << qsizetype(0);
        QTest::newRow("a block removed") << remove(2, 4) << qsizetype(0);
        QTest::newRow("two apart removed") << Edit([](QList<Item>& items) {
            items.remove(5);
            items.remove(2);
        }) << qsizetype(0);
        QTest::newRow("moved to the end") << move(0, 7) << qsizetype(1);
        QTest::newRow("moved to the start") << move(7, 0) << qsizetype(1);
        QTest::newRow("moved three on") << move(2, 5) << qsizetype(1);
        QTest::newRow("moved three back") << move(5, 2) << qsizetype(1);
        QTest::newRow("neighbours swapped") << move(3, 4) << qsizetype(1);
        QTest::newRow("an id repeated")
            << Edit([](QList<Item>& items) { items.insert(2, items.at(1)); }) << qsizetype(1);
        QTest::newRow("emptied") << Edit([](QList<Item>& items) { items.clear(); }) << qsizetype(0);
        QTest::newRow("every one renamed") << Edit([](QList<Item>& items) {
            for (Item& i : items)
                i.name += QStringLiteral("?");
        }) << qsizetype(8);
    }
    void aChangeEncodesTheRecordsItChanged() {
        QFETCH(Edit, edit);
        QFETCH(qsizetype, encoded);
        StoredRecordTexts<Item> texts;
        const auto encode = [](const Item& i, qsizetype) { return ::encoded(i); };
        QList<Item> items = eight();
        QCOMPARE(texts.text(items, encode), wholeText(items));
        QCOMPARE(texts.encodedLastTime(), items.size());  // nothing kept yet: every record
        edit(items);
        QCOMPARE(texts.text(items, encode), wholeText(items));
        QCOMPARE(texts.encodedLastTime(), encoded);
    }

    void aRecordThatDoesNotEncodeStopsTheTextAndKeepsTheLastOne() {
        StoredRecordTexts<Item> texts;
        QList<qsizetype> asked;
        const auto encode = [&asked](const Item& i, qsizetype position) {
            asked.append(position);
            return encoded(i);
        };
        const QList<Item> before = eight();
        QVERIFY(texts.text(before, encode));
        QList<Item> broken = before;
        broken[2].value = std::numeric_limits<double>::quiet_NaN();
        broken[5].name = QStringLiteral("changed too");
        asked.clear();
        QCOMPARE(texts.text(broken, encode), std::nullopt);
        QCOMPARE(asked, QList<qsizetype>{2});  // given its place, and nothing after it
        // An infinity equals itself, unlike a NaN; neither is ever kept.
        broken[2].value = std::numeric_limits<double>::infinity();
        QCOMPARE(texts.text(broken, encode), std::nullopt);
        QCOMPARE(texts.text(broken, encode), std::nullopt);
        // What is kept is still the list before.
        QList<Item> next = before;
        next[6].name = QStringLiteral("g2");
        QCOMPARE(texts.text(next, encode), wholeText(next));
        QCOMPARE(texts.encodedLastTime(), 1);
    }

    // Edits of every shape in a seeded random order, some that do not encode: after each,
    // the text is byte for byte what the whole list encodes to.
    void randomEditsGiveTheWholeEncodingByteForByte() {
        QRandomGenerator random(20240611);
        StoredRecordTexts<Item> texts;
        const auto encode = [](const Item& i, qsizetype) { return encoded(i); };
        QList<Item> items;
        for (int step = 0; step < 3000; ++step) {
            QList<Item> next = items;
            const auto at = [&](qsizetype extra = 0) {
                return qsizetype(random.bounded(int(next.size() + extra)));
            };
            const int kind = next.isEmpty() ? 0 : random.bounded(10);
            switch (kind) {
                case 0:
                    next.insert(at(1), item(QStringLiteral("n%1").arg(step)));
                    break;
                case 1:
                    next[at()].name = random.bounded(4) == 0
                                          ? QStringLiteral("\uFEFFbom%1").arg(step)
                                          : QStringLiteral("r%1 \u00e9\u4e2d\"\\").arg(step);
                    break;
                case 2:
                    next.remove(at());
                    break;
                case 3: {
                    const qsizetype from = at();
                    next.remove(from, std::min<qsizetype>(next.size() - from, random.bounded(5)));
                    break;
                }
                case 4:
                    next.move(at(), at());
                    break;
                case 5:
                    next.insert(at(1), next.at(at()));  // the same id (and record) twice
                    break;
                case 6: {
                    const double values[] = {0.0,
                                             -0.0,
                                             1e-300,
                                             0.1,
                                             1e300,
                                             std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::infinity()};
                    next[at()].value = values[random.bounded(7)];
                    break;
                }
                case 7:
                    std::reverse(next.begin(), next.end());
                    break;
                case 8:
                    next[at()].id = next.at(at()).id;
                    break;
                default:
                    break;  // stored again unchanged
            }
            const std::optional<QByteArray> whole = wholeText(next);
            const std::optional<QByteArray> made = texts.text(next, encode);
            QCOMPARE(made, whole);
            if (made)
                items = next;  // what does not encode is not kept, as the managers do
        }
    }
};

QTEST_GUILESS_MAIN(TestStoredRecordTexts)
#include "tst_stored_record_texts.moc"
