/*
 * Checks how channel, group, keyword and message records are read from JSON, written back and
 * prepared for display. JSON text goes through QJsonDocument into fromJson(), which returns an
 * empty optional for a record it rejects; the tests then compare fields, or the keys that toJson()
 * writes. Channels and keywords refuse a wrongly typed optional field, while groups read it as
 * unset or false. Functions ending in _data supply rows to the test of the same name, and the
 * tests share nothing but a constant and two helpers, so their order does not matter.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "model/channel.h"
#include "model/group.h"
#include "model/keyword.h"
#include "model/message.h"
#include "model/standard_colors.h"

namespace {
// The spelling the encoder must produce: upper case and no braces. The input it is compared with
// is the same ID in lower case.
const QString kId = QStringLiteral("6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B");

// Malformed JSON gives an empty object and no error here, so a typing mistake in a literal shows
// up as a record that fails to decode.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// Sorting makes the comparison independent of key order; the expected lists therefore have to be
// written in sorted order too.
QStringList sortedKeys(const QJsonObject& o) {
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}
}  // namespace

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    // Channel -----------------------------------------------------------------------

    void channelDisplayName_data() {
        QTest::addColumn<QString>("name");
        // An optional, so that an empty abbreviation and an absent one can be separate rows; both
        // must show the bare name.
        QTest::addColumn<std::optional<QString>>("abbreviation");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with abbreviation")
            << "Stage Left" << std::optional<QString>("SL") << "Stage Left [SL]";
        QTest::newRow("desk") << "Desk" << std::optional<QString>("D") << "Desk [D]";
        QTest::newRow("empty abbreviation") << "Desk" << std::optional<QString>("") << "Desk";
        QTest::newRow("absent abbreviation") << "Desk" << std::optional<QString>() << "Desk";
        // The abbreviation is tested for being empty and is not trimmed, so two spaces still get
        // their brackets.
        QTest::newRow("spaces are shown") << "Desk" << std::optional<QString>("  ") << "Desk [  ]";
    }
    void channelDisplayName() {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, abbreviation);
        QFETCH(QString, shown);
        Channel c;
        c.name = name;
        c.abbreviation = abbreviation;
        QCOMPARE(c.displayName(), shown);
    }

    void customColourNeedsAllThreeComponents() {
        Channel c;
        c.color = ChannelColor::teal;
        c.customColorRed = 0.2;
        c.customColorGreen = 0.4;
        // Blue is still unset, so the two components given are ignored and the named colour stays
        // in force.
        QCOMPARE(c.displayColor(), standardColor(StandardColor::teal));
        c.customColorBlue = 0.6;
        QCOMPARE(c.displayColor(), (RgbaColor{0.2, 0.4, 0.6, 1}));
        // Zero counts as a component that is present. A test for non-zero values would wrongly
        // fall back to teal here.
        c.customColorRed = c.customColorGreen = c.customColorBlue = 0.0;
        QCOMPARE(c.displayColor(), (RgbaColor{0, 0, 0, 1}));  // black, not the named colour

        Keyword k;
        // Keywords follow the same rule; here the gap is in the middle, with green missing.
        k.color = KeywordColor::pink;
        k.customColorRed = 1;
        k.customColorBlue = 1;
        QCOMPARE(k.displayColor(), standardColor(StandardColor::pink));
    }

    void channelDisplayFont() {
        Channel c;
        // With neither font field set, the argument supplies the size, and an empty family stands
        // for the system font.
        QCOMPARE(c.displayFont(15),
                 (FontDescriptor{QString(), 15, FontDescriptor::Weight::regular}));
        c.fontName = QStringLiteral("No Such Font");
        // The record's own size wins over the argument: 22 is expected although 15 is passed.
        c.fontSize = 22;
        const FontDescriptor font = c.displayFont(15);
        QCOMPARE(font.family, QStringLiteral("No Such Font"));  // views fall back to system
        QCOMPARE(font.pointSize, 22.0);
        // The font name is now present but empty, which must count as the system font just like an
        // absent name; the size of 22 is still set.
        c.fontName = QString();
        QVERIFY(c.displayFont(15).isSystemFont());
    }

    void threeKeyChannelReencodesToExactlyThoseKeys() {
        const std::optional<Channel> c = Channel::fromJson(
            parse(R"({"id":"6f1c2b9e-3d4a-4e5f-8a7b-1c2d3e4f5a6b","name":"Desk","color":"teal"})"));
        QVERIFY(c);
        QCOMPARE(c->color, ChannelColor::teal);
        // Keys missing from the JSON must stay unset and not turn into defaults, or the encoding
        // below would gain keys the input never had.
        QVERIFY(!c->icon && !c->abbreviation && !c->audioInputChannel && !c->audioDeviceUID);
        QVERIFY(!c->noiseGateThreshold && !c->wendrelEnabled && !c->fontSize);
        const QJsonObject encoded = *c->toJson();
        QCOMPARE(sortedKeys(encoded), (QStringList{"color", "id", "name"}));
        QCOMPARE(encoded.value("id").toString(), kId);  // upper case
    }

    // Each row adds one peculiarity to an otherwise valid channel, so a wrong result points to a
    // single rule.
    void channelDecoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        const QByteArray base = R"("id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","name":"A")";
        // Completes the object around base: the first row becomes
        // {"id":…,"name":"A","color":"magenta"}. It captures base by reference, so it must not
        // outlive this function.
        auto with = [&](const char* extra) { return "{" + base + "," + extra + "}"; };
        QTest::newRow("unknown colour") << with(R"("color":"magenta")") << false;
        QTest::newRow("channel number as text")
            << with(R"("color":"blue","audioInputChannel":"2")") << false;
        // A channel number with a fraction rejects the record; 2.5 is neither rounded nor cut to
        // 2.
        QTest::newRow("fractional channel")
            << with(R"("color":"blue","audioInputChannel":2.5)") << false;
        // Null in an optional field means the same as leaving the key out. The "null name" row
        // shows that a required field has no such leniency.
        QTest::newRow("null icon") << with(R"("color":"blue","icon":null)") << true;
        QTest::newRow("unknown key ignored") << with(R"("color":"blue","extra":[1])") << true;
        QTest::newRow("flag as string")
            << with(R"("color":"blue","wendrelEnabled":"yes")") << false;
        QTest::newRow("missing colour") << "{" + base + "}" << false;
        // QUuid accepts the form with braces by itself, so the decoder has to be stricter than a
        // plain QUuid conversion.
        QTest::newRow("bad uuid")
            << QByteArray(
                   R"({"id":"{6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B}","name":"A","color":"red"})")
            << false;
        QTest::newRow("null name")
            << QByteArray(
                   R"({"id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","name":null,"color":"red"})")
            << false;
    }
    void channelDecoding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const std::optional<Channel> c = Channel::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(c.has_value(), decodes);
        // Matters for the "null icon" row, where the decoded field must be unset and not an empty
        // string.
        if (decodes)
            QVERIFY(!c->icon);
    }

    // Sets every field the count below covers. A new channel field needs a value here as well,
    // otherwise its loss in the round trip would go unnoticed.
    void everyPresentChannelFieldSurvivesARoundTrip() {
        Channel c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("Stage");
        c.icon = QStringLiteral("sf:mic");
        c.abbreviation = QStringLiteral("ST");
        c.audioInputChannel = 3;
        c.audioDeviceUID = QStringLiteral("lan-source:foh");
        c.color = ChannelColor::pink;
        c.customColorRed = 0.1;
        c.customColorGreen = 0.25;
        c.customColorBlue = 1.0;
        c.noiseGateThreshold = 0.0125;
        c.intercomOptimizationEnabled = true;
        c.fontName = QStringLiteral("DejaVu Sans");
        c.fontSize = 17.5;
        c.recognitionLocale = QStringLiteral("en-US");
        c.translationLocale = QStringLiteral("zh-CN");
        c.wendrelEnabled = false;
        const QJsonObject encoded = *c.toJson();
        QCOMPARE(encoded.value("wendrelEnabled"), QJsonValue(false));  // written, not left out
        // One key for each of the 17 assignments above; a field that toJson() forgets lowers the
        // count.
        QCOMPARE(encoded.size(), 17);
        // Goes through real JSON text and not just the object, so values such as 0.1 and 0.0125
        // must also come back exactly from their decimal spelling.
        const QByteArray compact = QJsonDocument(encoded).toJson(QJsonDocument::Compact);
        QCOMPARE(Channel::fromJson(QJsonDocument::fromJson(compact).object()), c);
    }

    // JSON has no way to write NaN. The encoder gives an empty optional for the whole channel,
    // which is why callers must check toJson() before dereferencing it.
    void nonFiniteNumberCannotBeEncoded() {
        Channel c;
        c.id = QUuid::createUuid();
        c.noiseGateThreshold = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(!c.toJson());
    }

    // Group -------------------------------------------------------------------------

    void minimalGroupDecodesWithDefaults() {
        const std::optional<Group> g = Group::fromJson(parse(
            R"({"id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","name":"FOH","channelIds":[],"isActive":true})"));
        QVERIFY(g);
        QVERIFY(g->isActive);
        QVERIFY(!g->icon && !g->accessPassword);
        QVERIFY(!g->textInputEnabled && !g->lanShareEnabled && !g->lanTextInputEnabled);
        const QJsonObject encoded = g->toJson();
        QCOMPARE(encoded.value("channelIds"), QJsonValue(QJsonArray()));  // not left out
        QCOMPARE(sortedKeys(encoded),
                 (QStringList{"channelIds", "id", "isActive", "lanShareEnabled",
                              "lanTextInputEnabled", "name", "textInputEnabled"}));
    }

    void groupDecoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("textInput");
        QTest::addColumn<bool>("hasIcon");
        QTest::addColumn<bool>("hasPassword");
        const QByteArray head = R"({"id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","name":"G",)";
        // The text "true" is not a JSON boolean, so the switch reads false and the group survives.
        // A channel's wendrelEnabled given as text rejects the whole channel instead.
        QTest::newRow("switch as string reads false")
            << head + R"("channelIds":[],"isActive":true,"textInputEnabled":"true"})" << true
            << false << false << false;
        // A number is no icon and null is no password; both fields end up unset without costing
        // the group.
        QTest::newRow("icon as number, password null")
            << head + R"("channelIds":[],"isActive":true,"icon":5,"accessPassword":null})" << true
            << false << false << false;
        QTest::newRow("everything well formed")
            << head +
                   R"("channelIds":[],"isActive":false,"icon":"🎤","textInputEnabled":true,"accessPassword":"x"})"
            << true << true << true << true;
        QTest::newRow("missing isActive")
            << head + R"("channelIds":[]})" << false << false << false << false;
        // One unreadable ID rejects the whole group; dropping it quietly would change the group's
        // members.
        QTest::newRow("one invalid channel id")
            << head +
                   R"("channelIds":["6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","nope"],"isActive":true})"
            << false << false << false << false;
        QTest::newRow("channelIds missing")
            << head + R"("isActive":true})" << false << false << false << false;
    }
    void groupDecoding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const std::optional<Group> g = Group::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(g.has_value(), decodes);
        // A rejected group has no fields to look at, and dereferencing the empty optional would be
        // undefined behaviour.
        if (!decodes)
            return;
        // QTEST compares with the current row's value in the named column, so these columns need
        // no QFETCH.
        QTEST(g->textInputEnabled, "textInput");
        QTEST(g->icon.has_value(), "hasIcon");
        QTEST(g->accessPassword.has_value(), "hasPassword");
    }

    void groupPassword_data() {
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<std::optional<QString>>("readBack");
        // A password of nothing but white space counts as none: the key is not written, and
        // reading back gives an unset field.
        QTest::newRow("blank is not written")
            << std::optional<QString>("   \n") << std::optional<QString>();
        QTest::newRow("empty is not written")
            << std::optional<QString>("") << std::optional<QString>();
        // Blankness is judged on the trimmed text, but the password is stored as typed, so its
        // leading space survives.
        QTest::newRow("leading space kept")
            << std::optional<QString>(" secret") << std::optional<QString>(" secret");
    }
    void groupPassword() {
        QFETCH(std::optional<QString>, password);
        QFETCH(std::optional<QString>, readBack);
        Group g;
        g.id = QUuid::createUuid();
        g.name = QStringLiteral("G");
        g.accessPassword = password;
        const QJsonObject encoded = g.toJson();
        QCOMPARE(encoded.contains("accessPassword"), readBack.has_value());
        QCOMPARE(Group::fromJson(encoded)->accessPassword, readBack);
    }

    // Keyword -----------------------------------------------------------------------

    void sixKeyKeywordReencodesToExactlyThoseKeys() {
        const std::optional<Keyword> k = Keyword::fromJson(parse(
            R"({"id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","text":"fire","color":"red","colorHighlightEnabled":true,"triggerAlert":false,"triggerMIDI":false})"));
        QVERIFY(k);
        QVERIFY(!k->customColorRed && !k->keywordVisible && !k->replacement);
        QVERIFY(!k->midiChannel && !k->midiNote);
        // The five unset optional fields checked above must not appear, not even as null.
        QCOMPARE(sortedKeys(*k->toJson()), (QStringList{"color", "colorHighlightEnabled", "id",
                                                        "text", "triggerAlert", "triggerMIDI"}));
    }

    void keywordDecoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // Ends in a comma, so each row supplies the remaining fields and the closing brace.
        const QByteArray head =
            R"({"id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","text":"cue","colorHighlightEnabled":true,"triggerAlert":true,)";
        // triggerMIDI is required and is not inferred from the MIDI fields being there.
        QTest::newRow("no triggerMIDI, MIDI fields present")
            << head + R"("color":"red","midiChannel":1,"midiNote":2})" << false;
        // Teal is a valid channel colour but not a keyword colour, so the two sets of names must
        // stay apart.
        QTest::newRow("channel colour teal")
            << head + R"("color":"teal","triggerMIDI":false})" << false;
        QTest::newRow("note as text")
            << head + R"("color":"red","triggerMIDI":true,"midiNote":"36"})" << false;
        QTest::newRow("null replacement")
            << head + R"("color":"red","triggerMIDI":true,"replacement":null})" << true;
    }
    void keywordDecoding() {
        QFETCH(QByteArray, json);
        QTEST(Keyword::fromJson(QJsonDocument::fromJson(json).object()).has_value(), "decodes");
    }

    // The field has three states: true, false and unset. False must be written, because leaving it
    // out would read back as unset.
    void keywordVisibilityRoundTrips() {
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = QStringLiteral("go");
        k.keywordVisible = false;
        QCOMPARE(k.toJson()->value("keywordVisible"), QJsonValue(false));
        QCOMPARE(Keyword::fromJson(*k.toJson())->keywordVisible, std::optional<bool>(false));
        k.keywordVisible.reset();
        QVERIFY(!k.toJson()->contains("keywordVisible"));
        // Full equality after the reset: the unset state has to survive, along with the ID and the
        // text.
        QCOMPARE(Keyword::fromJson(*k.toJson()), k);
    }

    // Message -----------------------------------------------------------------------

    void messageDefaultsAndTypedText() {
        const Message a;
        const Message b;
        // Default construction alone must give each message an ID of its own, since notifications
        // refer to messages by it.
        QVERIFY(a.id != b.id);
        QVERIFY(a.detectedKeywords.isEmpty());
        QVERIFY(!a.channelId && !a.groupId && !a.translatedText);
        QVERIFY(!a.isKeyboardInput && !a.isGestureInput && !a.triggeredAutomation);

        // Text that is empty after trimming gives no message at all, even with a valid ID as the
        // second argument.
        QVERIFY(!Message::typed(QStringLiteral("  \n\t "), QUuid::createUuid()));
        // White space is removed at both ends, so " hello\n" is kept as "hello". The empty second
        // argument does not stop the message from being made.
        const std::optional<Message> typed = Message::typed(QStringLiteral(" hello\n"), {});
        QVERIFY(typed);
        QCOMPARE(typed->text, QStringLiteral("hello"));
        QVERIFY(typed->isKeyboardInput);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
