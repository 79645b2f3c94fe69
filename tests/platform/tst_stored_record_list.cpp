#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "platform/console.h"
#include "platform/stored_record_list.h"
#include "settings_test_folder.h"

namespace {
struct Record {
    QString name;
};
std::optional<Record> decodeRecord(const QJsonValue& value) {
    const QJsonValue name = value.toObject().value(QStringLiteral("name"));
    if (!name.isString())
        return std::nullopt;
    return Record{name.toString()};
}
const QString kKey = QStringLiteral("com.murmelot.channels");
const QString kAside = QStringLiteral("com.murmelot.channels.unreadable");

// Writes a settings file whose "values" are exactly `values`, as another build or a damaged
// disk could leave it.
void writeSettingsFile(const QString& path, const QJsonObject& values) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QJsonObject root{{QStringLiteral("format"), QStringLiteral("murmelot-settings")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("values"), values}};
    file.write(QJsonDocument(root).toJson());
}

}  // namespace

class TestStoredRecordList : public QObject {
    Q_OBJECT

private:
    SettingsTestFolder m_folder;
    QString freshPath() { return m_folder.freshPath(); }

private slots:
    void roundTrip() {
        SettingsStore store(freshPath());
        StoredRecordList::write(
            store, kKey, QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("A")}}});
        QVERIFY(store.dataValue(kKey).has_value());  // kept as data, like the system's lists
        const QList<Record> records = StoredRecordList::load<Record>(store, kKey, decodeRecord);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().name, QStringLiteral("A"));
    }

    void elementsAreCountedWithoutParsing_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << QByteArray(" [ ] ") << 10 << 0;
        QTest::newRow("one") << QByteArray("[0]") << 10 << 1;
        QTest::newRow("nested commas") << QByteArray("[[1,2],{\"a\":1,\"b\":[3,4]}, 5]") << 10 << 3;
        QTest::newRow("commas and brackets in strings")
            << QByteArray("[\"a,]}\", \"b\\\",[\", \"c\\\\\", 1]") << 10 << 4;
        QTest::newRow("at the limit") << QByteArray("[1,2,3]") << 3 << 3;
        QTest::newRow("stops past the limit") << QByteArray("[1,2,3,4,5,6]") << 2 << 3;
        QTest::newRow("not an array") << QByteArray("{\"a\":[1,2]}") << 10 << -1;
        QTest::newRow("nothing") << QByteArray("  ") << 10 << -1;
    }
    void elementsAreCountedWithoutParsing() {
        QFETCH(QByteArray, json);
        QFETCH(int, limit);
        QFETCH(int, count);
        QCOMPARE(StoredRecordList::countElements(json, limit), qsizetype(count));
    }

    // A list beyond its bound is refused from its count: the text after the first record
    // past the bound is never read (here it is not even JSON), and a million small
    // records cost one pass over their bytes. It is kept aside like an unreadable one.
    void listBeyondItsBoundIsRefusedFromItsCount_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("refused");
        QByteArray million = "[0";
        for (int i = 1; i < 1000000; ++i)
            million += ",0";
        million += ']';
        QTest::newRow("a million records") << million << true;
        QByteArray broken = "[0";
        for (int i = 1; i <= 100; ++i)
            broken += ",0";
        broken += ",}{ not json";
        QTest::newRow("past the bound, then damage") << broken << true;
        QByteArray full = "[0";
        for (int i = 1; i < 100; ++i)
            full += ",0";
        QTest::newRow("at the bound") << full + ']' << false;
    }
    void listBeyondItsBoundIsRefusedFromItsCount() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, refused);
        SettingsStore store(freshPath());
        store.setValue(kKey, stored);
        ConsoleCapture console;
        const std::optional<QJsonArray> array = StoredRecordList::read(store, kKey, 100);
        QCOMPARE(!array, refused);
        QCOMPARE(console.contains(QStringLiteral("❌ 已保存的 %1 超出上限，未载入: 至少 101 条记录，"
                                                 "最多 100 条")
                                      .arg(kKey)),
                 refused);
        QCOMPARE(store.dataValue(kAside).has_value(), refused);
        if (refused)
            QCOMPARE(store.dataValue(kAside), std::optional<QByteArray>(stored));
        else
            QCOMPARE(array->size(), 100);
    }

    void missingListIsEmptyWithoutReport() {
        SettingsStore store(freshPath());
        ConsoleCapture console;
        QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
        QVERIFY(console.lines().isEmpty());
        QVERIFY(!store.contains(kAside));
    }

    void unreadableListIsKeptAsideExactlyOnce_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("not json") << QVariant(QByteArray("[{\"name\":"));
        QTest::newRow("json object, not array") << QVariant(QByteArray("{\"name\":\"A\"}"));
        QTest::newRow("one bad element") << QVariant(QByteArray("[{\"name\":\"A\"},{\"name\":5}]"));
        QTest::newRow("string instead of data") << QVariant(QStringLiteral("[]"));
    }
    void unreadableListIsKeptAsideExactlyOnce() {
        QFETCH(QVariant, stored);
        const QString path = freshPath();
        {
            SettingsStore store(path);
            store.setValue(kKey, stored);
            ConsoleCapture console;
            QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
            QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
            QCOMPARE(store.value(kAside), store.value(kKey));

            // The next save of the (now empty) list cannot destroy what was kept.
            StoredRecordList::write(store, kKey, QJsonArray{});
        }
        SettingsStore reopened(path);
        QCOMPARE(reopened.value(kAside).typeId(), stored.typeId());
        QCOMPARE(reopened.value(kAside), stored);
        QVERIFY(!reopened.contains(kAside + QStringLiteral(".2")));
    }

    // Entries the settings store itself cannot decode never reach a reader as a value; the
    // list must still be reported and kept, and survive the next save of the list.
    void entryTheStoreCannotDecodeIsKeptAside_data() {
        QTest::addColumn<QJsonValue>("entry");
        const auto entry = [](const QJsonValue& type, const QJsonValue& value) {
            QJsonObject o{{QStringLiteral("value"), value}};
            if (!type.isUndefined())
                o.insert(QStringLiteral("type"), type);
            return QJsonValue(o);
        };
        QTest::newRow("invalid base64") << entry(QStringLiteral("data"), QStringLiteral("W3t9*!"));
        QTest::newRow("number where data is expected") << entry(QStringLiteral("data"), 5);
        QTest::newRow("unknown type") << entry(QStringLiteral("colour"), QStringLiteral("W10="));
        QTest::newRow("missing type") << entry(QJsonValue::Undefined, QStringLiteral("W10="));
        QTest::newRow("not an entry") << QJsonValue(QStringLiteral("W10="));
    }
    void entryTheStoreCannotDecodeIsKeptAside() {
        QFETCH(QJsonValue, entry);
        const QString path = freshPath();
        writeSettingsFile(path, QJsonObject{{kKey, entry}});
        {
            SettingsStore store(path);
            ConsoleCapture console;
            QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
            QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
            QCOMPARE(store.rawEntry(kAside), std::optional<QJsonValue>(entry));

            StoredRecordList::write(store, kKey, QJsonArray{});
        }
        QCOMPARE(SettingsTestFolder::valuesInFile(path).value(kAside), entry);
        SettingsStore reopened(path);
        ConsoleCapture console;
        QVERIFY(StoredRecordList::load<Record>(reopened, kKey, decodeRecord).isEmpty());
        QVERIFY(console.lines().isEmpty());  // the empty list saved last reads cleanly
        QCOMPARE(reopened.rawEntry(kAside), std::optional<QJsonValue>(entry));
        QVERIFY(!reopened.hasEntry(kAside + QStringLiteral(".2")));
    }

    // An earlier aside entry the store cannot decode still occupies its key.
    void undecodableAsideEntryIsNotOverwritten() {
        const QString path = freshPath();
        const QJsonValue earlier = QJsonObject{{QStringLiteral("type"), QStringLiteral("data")},
                                               {QStringLiteral("value"), 7}};
        writeSettingsFile(path, QJsonObject{{kAside, earlier}});
        SettingsStore store(path);
        store.setValue(kKey, QByteArray("second"));
        StoredRecordList::load<Record>(store, kKey, decodeRecord);
        QCOMPARE(store.rawEntry(kAside), std::optional<QJsonValue>(earlier));
        QCOMPARE(store.dataValue(kAside + QStringLiteral(".2")),
                 std::optional<QByteArray>("second"));
    }

    void laterDifferentUnreadableValueDoesNotOverwriteEarlier() {
        SettingsStore store(freshPath());
        store.setValue(kKey, QByteArray("first"));
        StoredRecordList::load<Record>(store, kKey, decodeRecord);
        store.setValue(kKey, QByteArray("second"));
        StoredRecordList::load<Record>(store, kKey, decodeRecord);
        QCOMPARE(store.dataValue(kAside), std::optional<QByteArray>("first"));
        QCOMPARE(store.dataValue(kAside + QStringLiteral(".2")),
                 std::optional<QByteArray>("second"));
    }
};

QTEST_GUILESS_MAIN(TestStoredRecordList)
#include "tst_stored_record_list.moc"
