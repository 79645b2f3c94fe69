#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <array>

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

    // Texts that open with U+FEFF (pasted from a file saved with a byte-order mark) read back
    // as they were written.
    void textOpenedByAByteOrderMarkReadsBackAsWritten() {
        const QString mark(QChar(0xFEFF));
        SettingsStore store(freshPath());
        StoredRecordList::write(store, kKey,
                                QJsonArray{QJsonObject{{QStringLiteral("name"), mark + "A"}},
                                           QJsonObject{{QStringLiteral("name"), mark + mark}}});
        const QList<Record> records = StoredRecordList::load<Record>(store, kKey, decodeRecord);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).name, mark + "A");
        QCOMPARE(records.at(1).name, mark + mark);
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
        // Kept aside in a file of its own, out of the store.
        QCOMPARE(SettingsTestFolder::asideFiles(store.filePath(), kKey),
                 refused ? QByteArrayList{stored} : QByteArrayList{});
        QCOMPARE(store.hasEntry(kKey), !refused);
        QVERIFY(!store.hasEntry(kAside));
        if (!refused)
            QCOMPARE(array->size(), 100);
    }

    void missingListIsEmptyWithoutReport() {
        SettingsStore store(freshPath());
        ConsoleCapture console;
        QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
        QVERIFY(console.lines().isEmpty());
        QVERIFY(!store.contains(kAside));
    }

    // An unreadable list leaves the store for a file of its own beside the settings file,
    // holding its bytes (an entry that is not data: the entry as the file holds it), once; the
    // next save of the (now empty) list cannot destroy it, and the settings file keeps no copy.
    void unreadableListIsKeptAsideExactlyOnce_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QByteArray>("kept");
        const QByteArray notJson = "[{\"name\":";
        QTest::newRow("not json") << QVariant(notJson) << notJson;
        const QByteArray object = "{\"name\":\"A\"}";
        QTest::newRow("json object, not array") << QVariant(object) << object;
        const QByteArray badElement = "[{\"name\":\"A\"},{\"name\":5}]";
        QTest::newRow("one bad element") << QVariant(badElement) << badElement;
        QTest::newRow("string instead of data")
            << QVariant(QStringLiteral("[]"))
            << QByteArray("{\"") + kKey.toUtf8() + "\":{\"type\":\"string\",\"value\":\"[]\"}}";
    }
    void unreadableListIsKeptAsideExactlyOnce() {
        QFETCH(QVariant, stored);
        QFETCH(QByteArray, kept);
        const QString path = freshPath();
        {
            SettingsStore store(path);
            store.setValue(kKey, stored);
            ConsoleCapture console;
            QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
            QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
            QVERIFY(!store.hasEntry(kKey));
            QVERIFY(!store.hasEntry(kAside));
            QCOMPARE(SettingsTestFolder::asideFiles(path, kKey), QByteArrayList{kept});

            StoredRecordList::write(store, kKey, QJsonArray{});
        }
        SettingsStore reopened(path);
        ConsoleCapture console;
        QVERIFY(StoredRecordList::load<Record>(reopened, kKey, decodeRecord).isEmpty());
        QVERIFY(console.lines().isEmpty());  // the empty list saved last reads cleanly
        QCOMPARE(reopened.keys(), QStringList{kKey});
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey), QByteArrayList{kept});
        struct stat st {};
        const QString aside =
            QFileInfo(path)
                .absoluteDir()
                .entryInfoList({QFileInfo(path).fileName() + QStringLiteral(".*.unreadable-*")})
                .value(0)
                .filePath();
        QCOMPARE(::stat(QFile::encodeName(aside).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    // Entries the settings store itself cannot decode never reach a reader as a value; the
    // list must still be reported and kept, as the file held it.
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
            QVERIFY(!store.hasEntry(kKey));

            StoredRecordList::write(store, kKey, QJsonArray{});
        }
        const QByteArrayList kept = SettingsTestFolder::asideFiles(path, kKey);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(kept.first()).object(), QJsonObject({{kKey, entry}}));
        QVERIFY(!SettingsTestFolder::valuesInFile(path).contains(kAside));
    }

    // An aside entry an earlier build left in the store stays as it is.
    void earlierAsideEntryStaysAsItIs() {
        const QString path = freshPath();
        const QJsonValue earlier = QJsonObject{{QStringLiteral("type"), QStringLiteral("data")},
                                               {QStringLiteral("value"), 7}};
        writeSettingsFile(path, QJsonObject{{kAside, earlier}});
        SettingsStore store(path);
        store.setValue(kKey, QByteArray("second"));
        StoredRecordList::load<Record>(store, kKey, decodeRecord);
        QCOMPARE(store.rawEntry(kAside), std::optional<QJsonValue>(earlier));
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey), QByteArrayList{"second"});
    }

    void laterDifferentUnreadableValueDoesNotOverwriteEarlier() {
        SettingsStore store(freshPath());
        store.setValue(kKey, QByteArray("first"));
        StoredRecordList::load<Record>(store, kKey, decodeRecord);
        store.setValue(kKey, QByteArray("second"));
        StoredRecordList::load<Record>(store, kKey, decodeRecord);
        QCOMPARE(SettingsTestFolder::asideFiles(store.filePath(), kKey),
                 (QByteArrayList{"first", "second"}));
    }

    // When no file can be written for it (here: its name would be too long for the file
    // system), the list is kept in the store under key + ".unreadable" instead: never lost.
    void listIsKeptInTheStoreWhenNoFileCanTakeIt() {
        const QString key = QStringLiteral("com.murmelot.") + QString(240, QLatin1Char('k'));
        const QString aside = key + QStringLiteral(".unreadable");
        const QString path = freshPath();
        {
            SettingsStore store(path);
            store.setValue(key, QByteArray("[{\"name\":"));
            ConsoleCapture console;
            QVERIFY(StoredRecordList::load<Record>(store, key, decodeRecord).isEmpty());
            QVERIFY(console.count(QStringLiteral("❌")) >= 1);
            StoredRecordList::write(store, key, QJsonArray{});
        }
        SettingsStore reopened(path);
        QCOMPARE(reopened.dataValue(aside), std::optional<QByteArray>("[{\"name\":"));
    }

    // The first record whose member list is over its bound, found from the text alone.
    void overlongMemberListIsFoundWithoutParsing_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << QByteArray("[{\"ids\":[1,2]},{\"ids\":[]}]") << -1 << 0;
        QTest::newRow("at the bound") << QByteArray("[{\"ids\":[1,2,3]}]") << -1 << 0;
        QTest::newRow("second record over")
            << QByteArray("[{\"ids\":[1]}, {\"name\":\"b,[\",\"ids\" : [1,2,3,4,5]}]") << 1 << 4;
        QTest::newRow("over, then damage")
            << QByteArray("[{\"ids\":[\"a\",\"b\",\"c\",\"d\"]}, }{ not json") << 0 << 4;
        QTest::newRow("escaped key") << QByteArray("[{\"i\\u0064s\":[1,2,3,4]}]") << 0 << 4;
        QTest::newRow("same name deeper down")
            << QByteArray("[{\"x\":{\"ids\":[1,2,3,4]}}]") << -1 << 0;
        QTest::newRow("same name as a value")
            << QByteArray("[{\"name\":\"ids\",\"y\":[1,2,3,4]}]") << -1 << 0;
        // A text that ends in backslashes (a path, a name) ends where its quote says.
        for (const int backslashes : {1, 2, 3}) {
            const char* const count = std::array{"one backslash", "two backslashes",
                                                 "three backslashes"}[backslashes - 1];
            const QByteArray name = "\"C:" + QByteArray(2 * backslashes, '\\') + '"';
            QTest::newRow(
                qPrintable(QStringLiteral("a name ending in %1").arg(QLatin1String(count))))
                << "[{\"name\":" + name + ",\"ids\":[1]},{\"name\":" + name + ",\"ids\":[1,2,3,4]}]"
                << 1 << 4;
        }
    }
    void overlongMemberListIsFoundWithoutParsing() {
        QFETCH(QByteArray, json);
        QFETCH(int, record);
        QFETCH(int, count);
        const auto found = StoredRecordList::firstOverlongField(json, QLatin1StringView("ids"), 3);
        QCOMPARE(found.has_value(), record >= 0);
        if (found) {
            QCOMPARE(found->record, qsizetype(record));
            QCOMPARE(found->count, qsizetype(count));
        }
    }

    // A record over its bound is set aside and the others load, also past texts that end in
    // backslashes (a path, a name): the scanner of a record's fields keeps step with where each
    // string ends.
    void recordOverItsBoundIsFoundPastBackslashes_data() {
        QTest::addColumn<QByteArray>("text");  // a string as the list writes it
        QTest::addColumn<QString>("name");     // what it reads as
        for (const int backslashes : {1, 2, 3}) {
            const char* const count = std::array{"one backslash", "two backslashes",
                                                 "three backslashes"}[backslashes - 1];
            QTest::newRow(qPrintable(QStringLiteral("ending in %1").arg(QLatin1String(count))))
                << "\"C:" + QByteArray(2 * backslashes, '\\') + '"'
                << QStringLiteral("C:") + QString(backslashes, QLatin1Char('\\'));
        }
        QTest::newRow("a backslash, then a quote")
            << QByteArray("\"C:\\\\\\\"\"") << QStringLiteral("C:\\\"");
    }
    void recordOverItsBoundIsFoundPastBackslashes() {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        SettingsStore store(freshPath());
        store.setValue(kKey, "[{\"name\":" + text + ",\"ids\":[1,2,3,4]},{\"name\":" + text +
                                 ",\"ids\":[1]},{\"ids\":[1,2,3,4],\"name\":" + text + "}]");
        const auto overBound = [](QByteArrayView record, qsizetype) {
            for (const QByteArrayView ids :
                 StoredRecordList::fieldValues(record, QLatin1StringView("ids")))
                if (StoredRecordList::countElements(ids, 3) > 3)
                    return QStringLiteral("over");
            return QString();
        };
        ConsoleCapture console;
        const std::optional<QJsonArray> loaded = StoredRecordList::read(store, kKey, 10, overBound);
        QVERIFY(loaded);
        QCOMPARE(loaded->size(), 1);
        QCOMPARE(loaded->first().toObject().value(QStringLiteral("name")).toString(), name);
    }
};

QTEST_GUILESS_MAIN(TestStoredRecordList)
#include "tst_stored_record_list.moc"
