// The value a chat window is opened for, its coding, and the LAN sender key.
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include "model/chat_window_selection.h"
#include "model/lan_source_key.h"

namespace {
// The "both" row in coding_data spells out the digits of these two UUIDs again as JSON text, so a
// change here has to be made there too.
const QUuid kGroup = QUuid::fromString(QStringLiteral("{6f1c1a58-1b7e-4a4e-9b1e-0d7f7e0d6a11}"));
const QUuid kChannel = QUuid::fromString(QStringLiteral("{a3b5d2c4-9e8f-4f1a-8b2c-3d4e5f6a7b8c}"));
using Id = std::optional<QUuid>;
}  // namespace

// Qt Test runs each slot once per row of the table built by the slot of the same name plus
// "_data". QFETCH looks columns up by name and type, so both must match the addColumn calls.
class TestChatWindowSelection : public QObject {
    Q_OBJECT

private slots:
    void initialSelection_data() {
        QTest::addColumn<Id>("group");
        QTest::addColumn<Id>("channel");
        QTest::addColumn<Id>("startGroup");
        QTest::addColumn<Id>("startChannel");
        // With both ids set, the channel wins and the group is dropped; a group survives only when
        // no channel is given.
        QTest::newRow("channel and group: channel only")
            << Id(kGroup) << Id(kChannel) << Id() << Id(kChannel);
        QTest::newRow("group only") << Id(kGroup) << Id() << Id(kGroup) << Id();
        QTest::newRow("channel only") << Id() << Id(kChannel) << Id() << Id(kChannel);
        QTest::newRow("none: empty") << Id() << Id() << Id() << Id();
    }

    void initialSelection() {
        QFETCH(Id, group);
        QFETCH(Id, channel);
        QFETCH(Id, startGroup);
        QFETCH(Id, startChannel);
        const ChatWindowSelection start = ChatWindowSelection{group, channel}.initialSelection();
        QCOMPARE(start.groupId, startGroup);
        QCOMPARE(start.channelId, startChannel);
    }

    void coding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Id>("group");
        QTest::addColumn<Id>("channel");
        QTest::newRow("empty") << QByteArray("{}") << true << Id() << Id();
        // An explicit null counts as an absent field, and an unknown key does not make the object
        // invalid.
        QTest::newRow("nulls and other keys")
            << QByteArray(R"({"groupId": null, "channelId": null, "x": 1})") << true << Id()
            << Id();
        // The group is in upper case and both ids lack braces, yet they must equal the constants,
        // since QUuid compares values and not spelling.
        QTest::newRow("both") << QByteArray(
                                     R"({"groupId": "6F1C1A58-1B7E-4A4E-9B1E-0D7F7E0D6A11",)"
                                     R"( "channelId": "a3b5d2c4-9e8f-4f1a-8b2c-3d4e5f6a7b8c"})")
                              << true << Id(kGroup) << Id(kChannel);
        QTest::newRow("not a UUID")
            << QByteArray(R"({"groupId": "stage"})") << false << Id() << Id();
        // Unlike null, a value of the wrong type must fail the decoding and not pass as absent.
        QTest::newRow("a number") << QByteArray(R"({"channelId": 7})") << false << Id() << Id();
    }

    void coding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(Id, group);
        QFETCH(Id, channel);
        MurmelotError error;
        const std::optional<ChatWindowSelection> decoded =
            ChatWindowSelection::fromJson(QJsonDocument::fromJson(json).object(), &error);
        QCOMPARE(decoded.has_value(), valid);
        // Rejected rows stop here, because decoded is empty and must not be dereferenced below.
        if (!valid) {
            QVERIFY(!error.description.isEmpty());
            return;
        }
        QCOMPARE(decoded->groupId, group);
        QCOMPARE(decoded->channelId, channel);
        // Encoding writes only present fields and decodes to the same value.
        const QJsonObject encoded = decoded->toJson();
        // The round trip alone would miss a field written as null, since null also decodes to
        // absent; hence the check on the keys.
        QCOMPARE(encoded.contains("groupId"), group.has_value());
        QCOMPARE(encoded.contains("channelId"), channel.has_value());
        QCOMPARE(ChatWindowSelection::fromJson(encoded), decoded);
    }

    void equalityAndHashing() {
        const ChatWindowSelection none;
        const ChatWindowSelection groupOnly{kGroup, std::nullopt};
        // This deliberately reuses kGroup, so the two values differ only in which field holds the
        // id.
        const ChatWindowSelection channelOnly{std::nullopt, kGroup};
        QVERIFY(groupOnly != channelOnly);
        QVERIFY(none != groupOnly);
        QCOMPARE((ChatWindowSelection{kGroup, kChannel}), (ChatWindowSelection{kGroup, kChannel}));
        // Four entries with groupOnly twice must collapse to three.
        const QSet<ChatWindowSelection> set{none, groupOnly, channelOnly, groupOnly};
        QCOMPARE(set.size(), 3);
        // A hash that mixed both fields symmetrically could give these two the same number. QSet
        // would still work through equality, so only this line would notice.
        QVERIFY(qHash(groupOnly) != qHash(channelOnly));
    }

    void lanKeys_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("name") << " Alice "
                              << "lan-source:alice";
        QTest::newRow("key") << "lan-source:alice"
                             << "lan-source:alice";
        // The prefix is recognised in any case, and the space after the colon goes too.
        QTest::newRow("key in capitals") << "LAN-SOURCE: Alice"
                                         << "lan-source:alice";
        QTest::newRow("prefix repeated") << "lan-source:lan-source:bob"
                                         << "lan-source:bob";
        QTest::newRow("spacing and punctuation") << "lan-source:Studio iPad"
                                                 << "lan-source:studioipad";
        // Accented letters fold to their base letter and the hyphen is dropped, while the next row
        // shows that non-Latin characters stay.
        QTest::newRow("accents") << "Café-Bühne"
                                 << "lan-source:cafebuhne";
        QTest::newRow("other script") << " 导播台 "
                                      << "lan-source:导播台";
        // When nothing of the name is left, the result is the bare prefix, not an empty string.
        QTest::newRow("no letters") << "lan-source:!!"
                                    << "lan-source:";
    }

    void lanKeys() {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QCOMPARE(normalizedLANKey(input), normalized);
        // Normalizing must be idempotent, so a key that is already normalized can be passed in
        // again unchanged.
        QCOMPARE(normalizedLANKey(normalized), normalized);
        QCOMPARE(lanSourceKey(QStringLiteral(" Alice ")), QStringLiteral("lan-source:alice"));
        QVERIFY(isLANSourceUID(QStringLiteral("lan-source:x")));
        QVERIFY(!isLANSourceUID(QStringLiteral("lan-network:x")));
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestChatWindowSelection)
#include "tst_chat_window_selection.moc"
