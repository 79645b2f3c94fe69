#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "platform/console.h"
#include "platform/stored_record_list.h"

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
}  // namespace

class TestStoredRecordList : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_round = 0;
    QString freshPath() { return m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round)); }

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
        QTest::newRow("one bad element") << QVariant(QByteArray(R"([{"name":"A"},{"name":5}])"));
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
