/*
 * Checks three small helpers that work on text: writing and reading UUIDs, choosing between the
 * English and the Chinese interface text by the stored language, and telling standard JSON from
 * looser forms. Most tests are tables: QTest fills the rows from the slot ending in _data and then
 * runs the slot of the same name once for each row. The JSON rows go through two readers, the
 * program's own and the tests' strict one, and both must give the verdict in the row.
 */
#include <QTemporaryDir>
#include <QTest>

#include "platform/interface_text.h"
#include "platform/json_text.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "strict_json_reader.h"

class TestTextHelpers : public QObject {
    Q_OBJECT

private slots:
    // The input has braces and lower-case digits, so both the removal of the braces and the change
    // of case are visible in the result.
    void uuidIsWrittenUpperCaseWithoutBraces() {
        const QUuid uuid =
            QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
        QCOMPARE(uuidString(uuid), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        // A new UUID differs on each run, so its form is checked by properties: upper-casing it
        // changes nothing, and reading it back gives the same value as Qt's own parser.
        const QString fresh = newUuidString();
        QCOMPARE(fresh, fresh.toUpper());
        QCOMPARE(parseUuid(fresh), std::optional<QUuid>(QUuid::fromString(fresh)));
    }

    // The accepted form is 36 characters, hex digits in groups of 8-4-4-4-12 with dashes between.
    // QUuid::fromString also takes braces, so that row shows parseUuid to be the stricter of the
    // two.
    void uuidIsReadInAnyCaseOnly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E") << true;
        QTest::newRow("lower") << QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e") << true;
        QTest::newRow("mixed") << QStringLiteral("0f8FAD5b-d9cb-469F-a165-70867728950e") << true;
        QTest::newRow("braces") << QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")
                                << false;
        QTest::newRow("no dashes") << QStringLiteral("0f8fad5bd9cb469fa16570867728950e") << false;
        // A complete UUID with one more digit, 37 characters: a valid beginning is not enough.
        QTest::newRow("trailing text")
            << QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e0") << false;
        QTest::newRow("not hex") << QStringLiteral("0g8fad5b-d9cb-469f-a165-70867728950e") << false;
        // Still 36 characters and four dashes, but grouped 9-3-4-4-12, so checking the length or
        // counting the dashes would not reject it.
        QTest::newRow("dash misplaced")
            << QStringLiteral("0f8fad5bd-9cb-469f-a165-70867728950e") << false;
        // The first character is U+FF10, a digit to Unicode but not one of the ASCII hex digits.
        QTest::newRow("full-width digit")
            << QStringLiteral("０f8fad5b-d9cb-469f-a165-70867728950e") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void uuidIsReadInAnyCaseOnly() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = parseUuid(text);
        QCOMPARE(parsed.has_value(), valid);
        // An empty optional must not be dereferenced, so the round trip is checked for the valid
        // rows alone.
        if (valid)
            QCOMPARE(uuidString(*parsed), text.toUpper());
    }

    // Chinese is the answer for whatever is not the string "en". The last row holds the same two
    // letters as a byte array, which QVariant could convert to a string, so the stored type counts
    // as well as the text.
    void englishOnlyForExactlyEn_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << QVariant(QStringLiteral("en")) << QStringLiteral("Settings");
        QTest::newRow("zh") << QVariant(QStringLiteral("zh")) << QStringLiteral("设置");
        QTest::newRow("EN") << QVariant(QStringLiteral("EN")) << QStringLiteral("设置");
        QTest::newRow("en-US") << QVariant(QStringLiteral("en-US")) << QStringLiteral("设置");
        QTest::newRow("missing") << QVariant() << QStringLiteral("设置");
        QTest::newRow("data holding en") << QVariant(QByteArray("en")) << QStringLiteral("设置");
    }
    void englishOnlyForExactlyEn() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        // A new folder for each row means that no language stored by an earlier row can be read
        // here.
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("s.json")));
        // The "missing" row carries an invalid QVariant; the key is then left out of the store
        // instead of being set to nothing.
        if (stored.isValid())
            store.setValue(InterfaceText::kLanguage.key(), stored);
        QCOMPARE(InterfaceText::pick(QStringLiteral("Settings"), QStringLiteral("设置"), store),
                 expected);
    }

    // What the settings store carries into its saves as it was read must be standard JSON;
    // the tests' own strict reader must draw the same line, or it could not tell.
    void standardJsonIsToldFromWhatOnlyALenientReaderTakes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("standard");
        const auto row = [](const char* name, const QByteArray& text, bool standard) {
            QTest::newRow(name) << text << standard;
        };
        row("an entry", R"({"type": "bool", "value": true})", true);
        row("white space around", " \t\r\n[1, -2.5e+3, 0, 0.0, 1E9, null, false] \n", true);
        row("every escape", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\\ud800\"]", true);
        // Inside a string U+FEFF and 0x7F are ordinary characters; the control characters that
        // must be escaped end at 0x1F.
        row("raw UTF-8 and U+FEFF", "[\"\xC3\xA9\xE4\xBD\xA0\xEF\xBB\xBF\x7F\"]", true);
        row("nested", R"({"a": [{"b": {}}, []], "b": {"a": 1}})", true);
        row("names differing in case", R"({"a": 1, "A": 2})", true);
        row("a bare point", "1.", false);
        row("a point first", ".5", false);
        row("a leading zero", "01", false);
        row("a plus sign", "+1", false);
        row("an empty exponent", "1e", false);
        row("a minus alone", "-", false);
        row("an unknown escape", "\"\\q\"", false);
        row("a short \\u escape", "\"\\u00e\"", false);
        row("a raw control character", "\"a\x01\"", false);
        row("a raw tab", "\"a\tb\"", false);
        // The text is "a\" with its last quote escaped, so the string has no end.
        row("a string not closed", "\"a\\\"", false);
        row("a member twice", R"({"a": 1, "a": 2})", false);
        row("a member twice, once escaped", "{\"a\": 1, \"\\u0061\": 2}", false);
        row("a member twice, deeper down", "[{\"x\": {\"é\": 1, \"\\u00e9\": 2}}]", false);
        // The four raw bytes are U+1F600, and so is the pair: (0xD83D - 0xD800) * 0x400 + (0xDE00
        // - 0xDC00) + 0x10000 = 0x1F600. The two names are therefore equal.
        row("a member twice, as a surrogate pair",
            "{\"\xF0\x9F\x98\x80\": 1, \"\\ud83d\\ude00\": 2}", false);
        row("a trailing comma", "[1, 2,]", false);
        row("a trailing comma in an object", R"({"a": 1,})", false);
        row("two values", "1 2", false);
        // JSON white space is space, tab, line feed and carriage return; a form feed passes in C's
        // isspace but not here.
        row("a form feed as white space", "[1,\f2]", false);
        row("a word cut short", "tru", false);
        row("a word run on", "[truex]", false);
        row("a quote for a name", "{'a': 1}", false);
        row("nothing", "", false);
        // C0 80 is an overlong encoding of U+0000, which UTF-8 forbids.
        row("not UTF-8", "[\"\xC0\x80\"]", false);
        row("an encoded surrogate", "[\"\xED\xA0\x80\"]", false);
        row("an unclosed array", "[1", false);
    }
    void standardJsonIsToldFromWhatOnlyALenientReaderTakes() {
        QFETCH(QByteArray, text);
        QFETCH(bool, standard);
        QCOMPARE(JsonText::isStandard(text), standard);
        QString error;
        QCOMPARE(StrictJsonReader::read(text, &error).has_value(), standard);
    }
};

QTEST_GUILESS_MAIN(TestTextHelpers)
#include "tst_text_helpers.moc"
