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

    // A list an earlier version stored with a raw U+FEFF opening a text reads back with it,
    // however it is read: whole, cut at its count, with its records tested.
    void listStoredWithARawMarkReadsBackWithIt_data() {
        QTest::addColumn<QString>("reading");
        QTest::addColumn<int>("records");  // how many load
        QTest::newRow("whole") << QStringLiteral("whole") << 2;
        QTest::newRow("cut at its count") << QStringLiteral("count") << 1;
        QTest::newRow("a record over its bound") << QStringLiteral("bound") << 1;
        QTest::newRow("a record that cannot be read") << QStringLiteral("readable") << 1;
    }
    void listStoredWithARawMarkReadsBackWithIt() {
        QFETCH(QString, reading);
        QFETCH(int, records);
        const QString mark(QChar(0xFEFF));
        SettingsStore store(freshPath());
        QVERIFY(store.setValue(kKey, QByteArray("[{\"name\":\"\xEF\xBB\xBF"
                                                "A\"},{\"name\":\"B\"}]")));
        std::optional<QJsonArray> read;
        if (reading == QLatin1String("whole"))
            read = StoredRecordList::read(store, kKey);
        else if (reading == QLatin1String("count"))
            read = StoredRecordList::read(store, kKey, 1);
        else if (reading == QLatin1String("bound"))
            read = StoredRecordList::read(store, kKey, 10, [](QByteArrayView, qsizetype position) {
                return position == 1 ? QStringLiteral("over") : QString();
            });
        else
            read = StoredRecordList::read(store, kKey, 10, {}, [](const QJsonValue& record) {
                return record[QStringLiteral("name")] != QLatin1String("B");
            });
        QVERIFY(read);
        QCOMPARE(read->size(), records);
        QCOMPARE(read->at(0)[QStringLiteral("name")].toString(), mark + "A");
        if (records == 2)
            QCOMPARE(read->at(1)[QStringLiteral("name")].toString(), QStringLiteral("B"));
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

    // A list past its count loads its records up to the count; those past it are cut off the
    // text unparsed and set aside together, in a file of their own, and the list keeps the
    // others as stored. A million small records cost one pass over their bytes. A list whose
    // text cannot be cut (damage past the count, text after its "]") goes aside whole, as one
    // that cannot be read.
    void listPastItsCountLoadsUpToIt_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("stays");  // records kept; -1: the list goes aside whole
        const auto numbers = [](int count) {
            QByteArrayList items;
            for (int i = 0; i < count; ++i)
                items.append(QByteArray::number(i));
            return items.join(',');
        };
        QTest::newRow("at the count") << '[' + numbers(100) + ']' << 100;
        QTest::newRow("one past the count") << '[' + numbers(101) + ']' << 100;
        QTest::newRow("a million records") << "[ " + numbers(1000000) + " ]\n" << 100;
        QTest::newRow("past the count, then damage") << '[' + numbers(101) + ",}{ not json" << -1;
        QTest::newRow("past the count, then text after the list")
            << '[' + numbers(101) + "] [0]" << -1;
    }
    void listPastItsCountLoadsUpToIt() {
        QFETCH(QByteArray, stored);
        QFETCH(int, stays);
        SettingsStore store(freshPath());
        store.setValue(kKey, stored);
        const qsizetype count = StoredRecordList::countElements(stored, 2000000);
        ConsoleCapture console;
        const std::optional<QJsonArray> array = StoredRecordList::read(store, kKey, 100);
        const QString lines = console.lines().join(QLatin1Char('\n'));
        QCOMPARE(array.has_value(), stays >= 0);
        QVERIFY2(!console.contains(QStringLiteral("无法解析")) || stays < 0, qPrintable(lines));
        if (stays < 0) {
            // Where its records end cannot be told: kept aside whole, as stored.
            QVERIFY2(console.contains(QStringLiteral("❌ 已保存的 %1 超出上限，未载入: 至少 101 "
                                                     "条记录，最多 100 条")
                                          .arg(kKey)),
                     qPrintable(lines));
            QVERIFY2(console.contains(QStringLiteral("❌ 无法解析已保存的 %1").arg(kKey)),
                     qPrintable(lines));
            QCOMPARE(SettingsTestFolder::asideFiles(store.filePath(), kKey),
                     QByteArrayList{stored});
            QVERIFY(!store.hasEntry(kKey));
            QCOMPARE(store.setAsideEntries().size(), 1);
            QVERIFY(store.setAsideEntries().first().reason ==
                    SettingsStore::SetAsideEntry::Reason::unreadable);
            return;
        }
        QCOMPARE(array->size(), stays);
        for (int i = 0; i < stays; ++i)
            QCOMPARE(array->at(i).toInt(), i);
        QVERIFY(!store.hasEntry(kAside));
        if (count == stays) {
            QCOMPARE(console.lines(), QStringList{});
            QCOMPARE(store.dataValue(kKey), std::optional<QByteArray>(stored));
            QVERIFY(store.setAsideEntries().isEmpty());
            return;
        }
        QVERIFY2(console.contains(QStringLiteral("❌ 已保存的 %1 超出上限: %2 条记录，最多 100 条；"
                                                 "前 100 条照常载入，其后 %3 条未载入")
                                      .arg(kKey)
                                      .arg(count)
                                      .arg(count - 100)),
                 qPrintable(lines));
        // The records past the count, as one array, in a file of their own; the others stay.
        const QByteArray stayed = QJsonDocument(*array).toJson(QJsonDocument::Compact);
        QCOMPARE(store.dataValue(kKey), std::optional<QByteArray>(stayed));
        QByteArray past = '[' + stored.sliced(stored.indexOf(",100") + 1);
        past.truncate(past.lastIndexOf(']') + 1);
        past.replace(" ]", "]");
        const QByteArrayList aside = SettingsTestFolder::asideFiles(store.filePath(), kKey);
        QCOMPARE(aside, QByteArrayList{past});
        QCOMPARE(QJsonDocument::fromJson(aside.first()).array().size(), count - 100);
        const QList<SettingsStore::SetAsideEntry> noted = store.setAsideEntries();
        QCOMPARE(noted.size(), 1);
        QVERIFY(noted.first().reason == SettingsStore::SetAsideEntry::Reason::overCount);
        QCOMPARE(noted.first().bound, qsizetype(100));
        QCOMPARE(noted.first().excess, count - 100);
        QVERIFY(noted.first().records.isEmpty());
        QVERIFY(QFileInfo(noted.first().file).isFile());
    }

    // The console line of a list kept aside whole says why: one over a bound can be read.
    void listKeptAsideWholeSaysWhy_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("line");
        QTest::newRow("cannot be read")
            << int(SettingsStore::SetAsideEntry::Reason::unreadable)
            << QStringLiteral("❌ 无法解析已保存的 %1，原始数据已保留在 ");
        QTest::newRow("over a bound")
            << int(SettingsStore::SetAsideEntry::Reason::overBound)
            << QStringLiteral("❌ 已保存的 %1 超出上限，原始数据已保留在 ");
    }
    void listKeptAsideWholeSaysWhy() {
        QFETCH(int, reason);
        QFETCH(QString, line);
        SettingsStore store(freshPath());
        store.setValue(kKey, QByteArray("[1,2,3]"));
        ConsoleCapture console;
        StoredRecordList::keepAside(store, kKey, StoredRecordList::Reason(reason));
        QCOMPARE(console.count(QStringLiteral("❌")), 1);
        QVERIFY2(console.contains(line.arg(kKey)),
                 qPrintable(console.lines().join(QLatin1Char('\n'))));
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

    // When no file can be written for it (here: the settings file's name leaves no room for a
    // longer name beside it), the list is moved within the store to key + ".unreadable"
    // instead: never lost, and the file grows by the longer key only.
    void listIsKeptInTheStoreWhenNoFileCanTakeIt() {
        const QString aside = kKey + QStringLiteral(".unreadable");
        const QString path = m_folder.filePath(QString(240, QLatin1Char('s')));
        {
            SettingsStore store(path);
            store.setValue(kKey, QByteArray("[{\"name\":"));
            const qint64 before = store.fileBytes();
            ConsoleCapture console;
            QVERIFY(StoredRecordList::load<Record>(store, kKey, decodeRecord).isEmpty());
            QVERIFY(console.count(QStringLiteral("❌")) >= 1);
            QVERIFY(!store.hasEntry(kKey));
            QCOMPARE(store.fileBytes(), before + QStringLiteral(".unreadable").size());
            StoredRecordList::write(store, kKey, QJsonArray{});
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
