/*
 * Feeds hand-written settings files to SettingsLayout::entries() and to SettingsStore, and checks
 * that the two treat odd but readable bytes the same way from one start to the next. The first
 * tests call the reader directly and cut each text out of the file by the offsets it returns. The
 * later ones go through a full cycle: write a file, open a store, store a further key to force a
 * rewrite, flush, then open a second store on the result. Values are compared with sameStored(),
 * as a plain comparison would miss a changed type or a lost sign.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "platform/settings_layout.h"
#include "platform/settings_store.h"
#include "settings_file_rig.h"

using namespace SettingsFileRig;

namespace {

const QString kFFFF(QChar(0xFFFF));
const QString kGrin = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, a surrogate pair

// Equality as the store keeps values: the same type, and -0 apart from 0.
bool sameStored(const QVariant& a, const QVariant& b) {
    // Types come first because QVariant's own == converts between numbers and would take an
    // integer 1 for a double 1.0.
    if (a.typeId() != b.typeId())
        return false;
    // -0.0 == 0.0 is true for doubles, so the sign bit has to be compared as well.
    if (a.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble() &&
               std::signbit(a.toDouble()) == std::signbit(b.toDouble());
    if (a.typeId() == QMetaType::QVariantList) {
        // The sizes are compared first because this form of std::equal reads as many elements of y
        // as x has. Passing sameStored again applies the type and sign rules to nested lists.
        const QVariantList x = a.toList(), y = b.toList();
        return x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), sameStored);
    }
    return a == b;
}

QVariantMap valuesOf(const SettingsStore& store) {
    QVariantMap values;
    for (const QString& key : store.keys())
        values.insert(key, store.value(key));
    return values;
}

bool sameValues(const QVariantMap& a, const QVariantMap& b) {
    // A QMap is walked in key order, so once the key lists are equal both iterators stand on the
    // same key at each step, and the second cannot run past its end.
    return a.keys() == b.keys() && std::equal(a.cbegin(), a.cend(), b.cbegin(), sameStored);
}

// The type name is part of the text, so a failure between an integer 1 and a double 1 does not
// print two equal lines.
QString describe(const QVariantMap& values) {
    QStringList shown;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        shown.append(QStringLiteral("%1=%2(%3)")
                         .arg(it.key().toHtmlEscaped(), it.value().toString(),
                              QString::fromLatin1(it.value().typeName())));
    return shown.join(QStringLiteral(", "));
}

}  // namespace

// The one reader of a settings file's layout, and what it promises the store: the run holds
// what the next start reads, and an entry read costs the room of its own text.
class TestSettingsLayout : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("cfg/settings.json")); }

private slots:
    // Runs before every data row, so no settings file or aside file of an earlier row is there
    // when a store starts.
    void init() { QDir(m_dir.filePath(QStringLiteral("cfg"))).removeRecursively(); }

    // Keys as the parser reads them, the last of a key written twice, and where each text is.
    void entriesAreFoundAsTheParserReadsTheKeys_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("keys");  // in the order the reader gives them
        QTest::addColumn<QByteArrayList>("texts");
        const auto row = [](const char* name, const QByteArray& file, QStringList keys,
                            QByteArrayList texts) { QTest::newRow(name) << file << keys << texts; };
        // The string inside holds a colon, a comma and a closing bracket, so a reader that looks
        // for the end of an entry without following strings would cut this text short.
        const QByteArray list = "[1, {\"c\": \":,]\"}]";
        row("plain", settingsFile("\"a\": 1, \"b\" : " + list), {"a", "b"}, {"1", list});
        // A repeated key takes the place of its last occurrence: a, b, a comes back as b, then a
        // with 3, not as a, then b.
        row("a key twice: the last counts", settingsFile(R"("a": 1, "b": 2, "a": 3)"), {"b", "a"},
            {"2", "3"});
        row("an escaped key and the same key raw", settingsFile(R"("\u0061": 1, "a": 2)"), {"a"},
            {"2"});
        // Both spellings decode to the same single character, so they are one key and the second
        // text wins.
        row("U+FFFF escaped, then raw", settingsFile("\"\\uffff\": 1, \"\xEF\xBF\xBF\": 2"),
            {kFFFF}, {"2"});
        row("a character past U+FFFF escaped, then raw",
            settingsFile("\"\\ud83d\\ude00\": 1, \"\xF0\x9F\x98\x80\": 2"), {kGrin}, {"2"});
        row("\"values\" escaped", R"({"format": "murmelot-settings", "\u0076alues": {"a": 1}})",
            {"a"}, {"1"});
        row("\"values\" twice: the last counts",
            R"({"values": {"a": 1}, "format": "murmelot-settings", "values": {"b": 2}})", {"b"},
            {"2"});
        row("opened by a byte-order mark", "\xEF\xBB\xBF" + settingsFile(R"("a": 1)"), {"a"},
            {"1"});
        // The reader only finds where a text begins and ends. Whether 1e400 or tru can be read as
        // a value is not its question, and neither makes it refuse the file.
        row("a text no parser takes is still found", settingsFile(R"("a": 1e400, "b": tru)"),
            {"a", "b"}, {"1e400", "tru"});
        const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
        row("nested deeper than any bound of a reader", settingsFile("\"a\": " + deep), {"a"},
            {deep});
    }
    void entriesAreFoundAsTheParserReadsTheKeys() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, keys);
        QFETCH(QByteArrayList, texts);
        const auto entries = SettingsLayout::entries(file);
        QVERIFY(entries);
        QStringList foundKeys;
        QByteArrayList foundTexts;
        // The offsets count from the first byte of the file, a byte-order mark included: in that
        // row the text is sliced from the bytes with the mark still in front.
        for (const SettingsLayout::Entry& entry : *entries) {
            foundKeys.append(entry.key);
            foundTexts.append(file.sliced(entry.from, entry.size));
        }
        QCOMPARE(foundKeys, keys);
        QCOMPARE(foundTexts, texts);
    }

    void notASettingsFileIsRefused_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no format") << QByteArray(R"({"values": {"a": 1}})");
        QTest::newRow("another format") << QByteArray(R"({"format": "x", "values": {}})");
        QTest::newRow("no values") << QByteArray(R"({"format": "murmelot-settings"})");
        // Since the last "values" counts, the good object before it does not save the file.
        QTest::newRow("the last values is no object")
            << QByteArray(R"({"format": "murmelot-settings", "values": {"a": 1}, "values": 5})");
        QTest::newRow("cut") << settingsFile(R"("a": 1)").chopped(1);
        QTest::newRow("text after the document") << settingsFile(R"("a": 1)") + "x";
        // Damage inside an entry is tolerated, but damage in a member next to "values" refuses the
        // whole file.
        QTest::newRow("a damaged member beside the values")
            << QByteArray(R"({"format": "murmelot-settings", "x": tru, "values": {}})");
        // The byte 0xFF occurs nowhere in valid UTF-8, so this key has no reading.
        QTest::newRow("a key that is not UTF-8") << settingsFile("\"\xFF\": 1");
    }
    void notASettingsFileIsRefused() {
        QFETCH(QByteArray, file);
        QVERIFY(!SettingsLayout::entries(file));
    }

    // Whatever a file holds, the run shows the values the next start reads from the file the
    // run wrote: duplicated, escaped and non-BMP keys, "values" escaped (which once sent the file
    // to a reading of its own), and -0 wherever it stands.
    void theRunShowsWhatTheNextStartReads_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVariantMap>("values");
        const QByteArray one = R"({"type": "integer", "value": "1"})";
        const QByteArray later = R"({"type": "string", "value": "later"})";
        const auto both = [&](const char* name, const QByteArray& entries, QVariantMap values) {
            QTest::newRow(
                qPrintable(QStringLiteral("%1, read entry by entry").arg(QLatin1String(name))))
                << settingsFile(entries) << values;
            QTest::newRow(
                qPrintable(QStringLiteral("%1, \"values\" escaped").arg(QLatin1String(name))))
                << QByteArray(R"({"format": "murmelot-settings", "\u0076alues": {)" + entries +
                              "}}")
                << values;
        };
        both("U+FFFF escaped holding 1, then raw holding \"later\"",
             "\"\\uffff\": " + one + ", \"a\": " + one + ", \"\xEF\xBF\xBF\": " + later,
             {{kFFFF, QStringLiteral("later")}, {"a", qint64(1)}});
        // The order in the file decides, not the spelling: here the escaped key comes last, so 1
        // wins over "later".
        both("U+FFFF raw holding \"later\", then escaped holding 1",
             "\"\xEF\xBF\xBF\": " + later + ", \"\\uFFFF\": " + one, {{kFFFF, qint64(1)}});
        both("a character past U+FFFF escaped, then raw",
             "\"\\ud83d\\ude00\": " + one + ", \"\xF0\x9F\x98\x80\": " + later,
             {{kGrin, QStringLiteral("later")}});
        // Two different keys, and both must survive. By code point the first is the larger, but by
        // UTF-16 unit it opens with 0xD83D and sorts before 0xFFFF, so a mix of the two orders
        // could misplace one.
        both("past U+FFFF beside U+FFFF", "\"\\ud83d\\ude00\": " + one + ", \"\\uffff\": " + later,
             {{kGrin, qint64(1)}, {kFFFF, QStringLiteral("later")}});
        both("a key twice", "\"k\": " + later + ", \"k\": " + one, {{"k", qint64(1)}});
        both("an escaped key, then the same raw", "\"\\u006b\": " + later + ", \"k\": " + one,
             {{"k", qint64(1)}});
        // Integers have a single zero, so reading this text as an integer would lose the sign. It
        // has to come back as the double -0.0.
        both("-0", R"("z": {"type": "double", "value": -0})", {{"z", -0.0}});
        both("-0.0e3 in an array",
             R"("z": {"type": "array", "value": [{"type": "double", "value": -0.0e3}]})",
             {{"z", QVariantList{-0.0}}});
    }
    void theRunShowsWhatTheNextStartReads() {
        QFETCH(QByteArray, file);
        QFETCH(QVariantMap, values);
        QVERIFY(writeAll(path(), file));
        QVariantMap shown;
        {
            SettingsStore store(path());
            shown = valuesOf(store);
            QVERIFY2(sameValues(shown, values), qPrintable(describe(shown)));
            // Without a change the store would have nothing to write, and the second start would
            // read the original bytes again instead of the store's own output.
            QVERIFY(store.setValue(QStringLiteral("other"), true));
            QVERIFY(store.flush());
        }
        shown.insert(QStringLiteral("other"), true);
        // Compared with what the first run showed plus the added key, so a value that changes on
        // its way through the rewrite fails here.
        const QVariantMap next = valuesOf(SettingsStore(path()));
        QVERIFY2(sameValues(next, shown), qPrintable(describe(next)));
    }

    // A file the start takes always takes a change that fits in the room it had: an entry read
    // is counted, and written back, at the size of its own text, whatever spelling the lenient
    // reader took; and the next start loads every value as the run showed it.
    void entryReadTakesTheRoomOfItsOwnText_data() {
        QTest::addColumn<QByteArray>("text");
        // Puts a comma before each element but the first. An opening text that already holds an
        // element therefore has to end in its own comma, as in the row with exponents.
        const auto repeated = [](const QByteArray& open, const QByteArray& element, int count,
                                 const QByteArray& close) {
            QByteArray text = open;
            for (int i = 0; i < count; ++i)
                text += (i ? "," : "") + element;
            return text + close;
        };
        QTest::newRow("raw control characters")
            << "{\"type\": \"string\", \"value\": \"" + QByteArray(50000, '\x01') + "\t\"}";
        // Written out in digits, 1e14 takes 15 characters instead of 4, so 5,000 of them would add
        // 55,000 bytes.
        QTest::newRow("exponents in an entry made lenient by an unknown escape")
            << repeated(R"({"type": "array", "value": [{"type": "string", "value": "\q"},)",
                        R"({"type": "double", "value": 1e14})", 5000, "]}");
        QTest::newRow("a bare point") << repeated(R"({"type": "array", "value": [)",
                                                  R"({"type": "double", "value": 1.})", 5000, "]}");
        QTest::newRow("unknown escapes")
            << repeated(R"({"type": "array", "value": [)",
                        R"({"type": "string", "value": "\q\w\/\u0041"})", 5000, "]}");
        QTest::newRow("a raw U+FEFF opening strings")
            << repeated(R"({"type": "array", "value": [)",
                        "{\"type\": \"string\", \"value\": \"\xEF\xBB\xBFx\"}", 5000, "]}");
    }
    void entryReadTakesTheRoomOfItsOwnText() {
        QFETCH(QByteArray, text);
        const QByteArray file = settingsFile("\"big\": " + text);
        QVERIFY(writeAll(path(), file));
        QVariant shown;
        {
            SettingsStore store(path());
            shown = store.value(QStringLiteral("big"));
            QVERIFY(shown.isValid());
            // The bound is the room the file had, and a little for the new entry.
            QVERIFY(store.setValue(QStringLiteral("other"), 1, file.size() + 200));
            QVERIFY(store.flush());
            // Bounds are checked against the store's count, so that count has to match the size on
            // disk exactly.
            QCOMPARE(QFileInfo(path()).size(), store.fileBytes());
        }
        // The entry must be in the new file byte for byte, not merely as an equal value in another
        // spelling.
        QVERIFY(readAll(path()).contains(text));
        const SettingsStore next(path());
        QVERIFY(sameStored(next.value(QStringLiteral("big")), shown));
        QCOMPARE(next.integerValue(QStringLiteral("other")), std::optional<qint64>(1));
    }

    // The file of 6,000,133 bytes holding one string of 6,000,000 bytes 0x01: were it counted
    // as it would be written anew (6 bytes each) it would pass the bound, and the run could
    // change nothing that grows the file.
    void stringOfRawControlsTakesChangesAtTheBound() {
        const QByteArray file = settingsFile(R"("s": {"type": "string", "value": ")" +
                                             QByteArray(6000000, '\x01') + R"("})");
        QVERIFY(writeAll(path(), file));
        {
            SettingsStore store(path());
            QCOMPARE(store.stringValue(QStringLiteral("s"))->size(), 6000000);
            // Escaped, the string alone would take 36,000,000 bytes, more than the 33,554,432 of
            // 32 MiB. Counted at its own text it stays near 6,000,000, under a quarter of the
            // bound (8,388,608).
            QVERIFY(store.fileBytes() < SettingsStore::kMaxFileBytes / 4);
            QVERIFY(store.setValue(QStringLiteral("Sidebar Width"), 260));
            QVERIFY(store.flush());
        }
        // A fresh store reads the file the first one wrote, which shows that both the long string
        // and the new key reached the disk.
        const SettingsStore next(path());
        QCOMPARE(next.stringValue(QStringLiteral("s")), std::optional(QString(6000000, QChar(1))));
        QCOMPARE(next.integerValue(QStringLiteral("Sidebar Width")), std::optional<qint64>(260));
    }
};

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestSettingsLayout)
#include "tst_settings_layout.moc"
