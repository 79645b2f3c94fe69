#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "platform/json_text.h"
#include "platform/settings_store.h"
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

// What a reader makes of one stored record; nullopt when it is not one.
std::optional<Item> decoded(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    const QUuid id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
    if (id.isNull() || !object.value(QStringLiteral("name")).isString())
        return std::nullopt;
    Item item{id, object.value(QStringLiteral("name")).toString(), std::nullopt};
    if (object.contains(QStringLiteral("value")))
        item.value = object.value(QStringLiteral("value")).toDouble();
    return item;
}

// The records of a stored list's text, read as the managers read them (a raw U+FEFF that
// opens a text kept).
QList<Item> readBack(const QByteArray& text) {
    QList<Item> items;
    const QJsonDocument document = QJsonDocument::fromJson(JsonText::escapedByteOrderMarks(text));
    for (const QJsonValue& value : document.array())
        items.append(decoded(value).value_or(Item{}));
    return items;
}

const QString kKey = QStringLiteral("com.murmelot.items");

// A store over a settings file of its own.
struct Store {
    QTemporaryDir folder;
    std::unique_ptr<SettingsStore> store =
        std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("settings.json")));
};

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

    // A list read at a start changes as one given does: what the first change encodes, and
    // the text it makes, are those of a later change.
    void aListReadBackChangesAsAGivenOneDoes_data() { aChangeEncodesTheRecordsItChanged_data(); }
    void aListReadBackChangesAsAGivenOneDoes() {
        QFETCH(Edit, edit);
        QFETCH(qsizetype, encoded);
        Store stored;
        QVERIFY(StoredRecordList::write(*stored.store, kKey, *wholeText(eight())));
        QList<Item> items = readBack(*stored.store->dataValue(kKey));
        StoredRecordTexts<Item> texts;
        texts.seed(*stored.store, kKey, items);
        edit(items);
        const auto encode = [](const Item& i, qsizetype) { return ::encoded(i); };
        QCOMPARE(texts.text(items, encode), wholeText(items));
        QCOMPARE(texts.encodedLastTime(), encoded);
    }

    // A record read at a start keeps the text it was stored as until it changes, when that
    // text is standard JSON; one only a lenient reader takes is written anew. Either way the
    // list written reads back to the list given.
    void aStoredTextIsCarriedWhenItIsStandard_data() {
        QTest::addColumn<QByteArray>("stored");   // the fourth record's text; %1 its id
        QTest::addColumn<QByteArray>("written");  // what it is written as; empty: encoded anew
        const QByteArray canonical(R"({"id":"%1","name":"d","value":0.25})");
        QTest::newRow("as written") << canonical << canonical;
        const auto carried = [](const char* name, const QByteArray& text) {
            QTest::newRow(name) << text << text;
        };
        carried("members in another order", R"({"value":0.25,"name":"d","id":"%1"})");
        carried("white space inside",
                "{ \"id\" : \"%1\",\n\t\"name\" : \"d\" , \"value\" : 0.25 }");
        carried("a letter escaped", R"({"id":"%1","name":"\u0064","value":0.25})");
        carried("a number in another form", R"({"id":"%1","name":"d","value":2.5E-1})");
        carried("a member this build does not know", R"({"id":"%1","name":"d","cue":[1,{}]})");
        QTest::newRow("a text opening with a raw U+FEFF")
            << QByteArray(
                   "{\"id\":\"%1\",\"name\":\"\xEF\xBB\xBF"
                   "d\"}")
            << QByteArray(R"({"id":"%1","name":"\ufeffd"})");
        const auto anew = [](const char* name, const QByteArray& text) {
            QTest::newRow(name) << text << QByteArray();
        };
        anew("a number only a lenient reader takes", R"({"id":"%1","name":"d","value":1.})");
        anew("a raw tab in a text", "{\"id\":\"%1\",\"name\":\"d\te\"}");
        anew("an escape only a lenient reader takes", R"({"id":"%1","name":"\q"})");
        anew("a member named twice", R"({"id":"%1","name":"c","name":"d"})");
    }
    void aStoredTextIsCarriedWhenItIsStandard() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, written);
        const QList<Item> given = eight();
        const QByteArray id = given.at(3).id.toString(QUuid::WithoutBraces).toUtf8();
        QByteArrayList records;
        for (const Item& i : given)
            records.append(QJsonDocument(*encoded(i)).toJson(QJsonDocument::Compact));
        records[3] = QByteArray(stored).replace("%1", id);
        Store store;
        QVERIFY(store.store->setValue(kKey, '[' + records.join(',') + ']'));
        QList<Item> items = readBack(*store.store->dataValue(kKey));
        QCOMPARE(items.size(), given.size());
        QCOMPARE(items.at(3).id, given.at(3).id);
        StoredRecordTexts<Item> texts;
        texts.seed(*store.store, kKey, items);
        items[0].name = QStringLiteral("a2");
        const std::optional<QByteArray> text =
            texts.text(items, [](const Item& i, qsizetype) { return encoded(i); });
        QVERIFY(text);
        QCOMPARE(readBack(*text), items);
        QVERIFY(JsonText::isStandard(*text));
        records[0] = QJsonDocument(*encoded(items.at(0))).toJson(QJsonDocument::Compact);
        records[3] = written.isEmpty()
                         ? QJsonDocument(*encoded(items.at(3))).toJson(QJsonDocument::Compact)
                         : QByteArray(written).replace("%1", id);
        QCOMPARE(*text, JsonText::escapedByteOrderMarks('[' + records.join(',') + ']'));
        QCOMPARE(texts.encodedLastTime(), written.isEmpty() ? 2 : 1);
    }

    // A reader may have a record read at a start keep another text than the one it was
    // stored as (a record whose reading is not the same every time), or none. It is asked
    // once for each record, with that record's stored text; the first change writes what it
    // gave, and encodes the record only when it gave no text.
    void aRecordKeepsTheTextItsReaderGivesForIt_data() {
        QTest::addColumn<bool>("restated");
        QTest::addColumn<QByteArray>("given");    // %1 the record's id; empty: no text
        QTest::addColumn<QByteArray>("written");  // empty: encoded anew
        const QByteArray stored(R"({ "id":"%1","name":"d","value":0.25})");
        QTest::newRow("as stored") << false << QByteArray() << stored;
        const QByteArray other(R"({"value":25e-2,"id":"%1","name":"d"})");
        QTest::newRow("a text of its own") << true << other << other;
        QTest::newRow("no text") << true << QByteArray() << QByteArray();
    }
    void aRecordKeepsTheTextItsReaderGivesForIt() {
        QFETCH(bool, restated);
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, written);
        const QList<Item> stored = eight();
        const QByteArray id = stored.at(3).id.toString(QUuid::WithoutBraces).toUtf8();
        const auto compact = [](const Item& i) {
            return QJsonDocument(*encoded(i)).toJson(QJsonDocument::Compact);
        };
        QByteArrayList records;
        for (const Item& i : stored)
            records.append(compact(i));
        records[3] = QByteArray(R"({ "id":"%1","name":"d","value":0.25})").replace("%1", id);
        Store store;
        QVERIFY(store.store->setValue(kKey, '[' + records.join(',') + ']'));
        QList<Item> items = readBack(*store.store->dataValue(kKey));
        QCOMPARE(items, stored);
        StoredRecordTexts<Item> texts;
        QList<qsizetype> asked;
        QByteArray seen;
        texts.seed(*store.store, kKey, items,
                   [&](qsizetype position, QByteArrayView text) -> std::optional<QByteArray> {
                       asked.append(position);
                       if (position != 3)
                           return std::nullopt;
                       seen = text.toByteArray();
                       if (!restated)
                           return std::nullopt;
                       return given.isEmpty() ? QByteArray() : QByteArray(given).replace("%1", id);
                   });
        QCOMPARE(asked, (QList<qsizetype>{0, 1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(seen, records[3]);
        items[0].name = QStringLiteral("a2");
        const std::optional<QByteArray> text =
            texts.text(items, [](const Item& i, qsizetype) { return encoded(i); });
        QVERIFY(text);
        records[0] = compact(items.at(0));
        records[3] = written.isEmpty() ? compact(items.at(3)) : written.replace("%1", id);
        QCOMPARE(*text, '[' + records.join(',') + ']');
        QCOMPARE(readBack(*text), items);
        QCOMPARE(texts.encodedLastTime(), written.isEmpty() ? 2 : 1);
    }

    // The records read from a list some of whose records were set aside at the start take
    // the texts they were read from; when the store cannot write its file the set-aside
    // records stay in the stored list for the run, and the first change encodes the list
    // whole. Either way it writes the records read, each in its place.
    void theRecordsReadTakeTheirOwnTexts_data() {
        QTest::addColumn<QString>("aside");
        QTest::addColumn<bool>("writable");
        for (const bool writable : {true, false}) {
            const char* const how = writable ? "" : ", the file not writable";
            for (const char* aside : {"past the count", "over a record bound", "unreadable"})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1%2").arg(QLatin1String(aside), QLatin1String(how))))
                    << QString::fromLatin1(aside) << writable;
        }
    }
    void theRecordsReadTakeTheirOwnTexts() {
        QFETCH(QString, aside);
        QFETCH(bool, writable);
        const QList<Item> given = eight();
        Store stored;
        if (!writable)
            stored.store->setReplaceCheck([](const QString&) { return QStringLiteral("只读"); });
        QVERIFY(stored.store->setValue(kKey, *wholeText(given)));
        // Records "b" and "f", or the last two, do not load.
        const auto goes = [](const QJsonValue& record) {
            const QString name = record[QStringLiteral("name")].toString();
            return name == QLatin1String("b") || name == QLatin1String("f");
        };
        std::optional<QJsonArray> array;
        if (aside == QLatin1String("past the count")) {
            array = StoredRecordList::read(*stored.store, kKey, 6);
        } else if (aside == QLatin1String("over a record bound")) {
            array = StoredRecordList::read(
                *stored.store, kKey, 100, [&goes](QByteArrayView record, qsizetype) {
                    return goes(QJsonDocument::fromJson(record.toByteArray()).object())
                               ? QStringLiteral("over")
                               : QString();
                });
        } else {
            array = StoredRecordList::read(*stored.store, kKey, 100, {},
                                           [&goes](const QJsonValue& r) { return !goes(r); });
        }
        QVERIFY(array);
        QCOMPARE(array->size(), 6);
        QList<Item> items;
        for (const QJsonValue& value : *array)
            items.append(*decoded(value));
        StoredRecordTexts<Item> texts;
        texts.seed(*stored.store, kKey, items);
        items[2].name = QStringLiteral("changed");
        const std::optional<QByteArray> text =
            texts.text(items, [](const Item& i, qsizetype) { return encoded(i); });
        QCOMPARE(text, wholeText(items));
        QCOMPARE(texts.encodedLastTime(), writable ? 1 : items.size());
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
    // the text is byte for byte what the whole list encodes to, from an empty list and from
    // one read from the text this build stored.
    void randomEditsGiveTheWholeEncodingByteForByte_data() {
        QTest::addColumn<bool>("readAtStart");
        QTest::newRow("from an empty list") << false;
        QTest::newRow("from a list read at a start") << true;
    }
    void randomEditsGiveTheWholeEncodingByteForByte() {
        QFETCH(bool, readAtStart);
        QRandomGenerator random(20240611);
        StoredRecordTexts<Item> texts;
        const auto encode = [](const Item& i, qsizetype) { return encoded(i); };
        QList<Item> items;
        Store stored;
        if (readAtStart) {
            QVERIFY(StoredRecordList::write(*stored.store, kKey, *wholeText(eight())));
            items = readBack(*stored.store->dataValue(kKey));
            texts.seed(*stored.store, kKey, items);
        }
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
