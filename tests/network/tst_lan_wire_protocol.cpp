/*
 * Checks the bytes that LAN peers exchange: length-prefixed frames, the JSON snapshots a host
 * sends and the JSON commands a client sends. Qt Test runs a slot whose name has a matching _data
 * slot once per row of that slot's table, so a new case is usually one more row. Frames are built
 * with lanFrame and taken apart by LANFrameReader, while snapshot and command bodies go straight
 * to decode without a frame around them. Hand-written JSON pins down what decode accepts or
 * refuses, and the round trips check that encode and decode agree. The slots share no state beyond
 * the constant JSON helpers, so they can run in any order.
 */
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>
#include <limits>

#include "network/lan_client_command.h"
#include "network/lan_frame_reader.h"
#include "network/lan_shared_snapshot.h"
#include "platform/console.h"
#include "platform/peer_text.h"

namespace {

// Gives table rows a real QByteArray. Streaming a bare string literal into a row would store a
// QString, which does not match the QByteArray columns.
QByteArray json(const char* text) {
    return QByteArray(text);
}

// A group with its required keys and no accessPassword, so the "complete" row also shows that the
// password may be missing.
const char* const kGroup =
    R"({"id":"G","name":"Stage","lanTextInputEnabled":true,"channels":[],"messages":[]})";

// Splices one message object into a snapshot that is otherwise readable, so whether decode
// succeeds depends on that message alone.
QByteArray snapshotWithMessage(const char* message) {
    return QByteArray(R"({"kind":"delta","hostName":"H","sentAt":1,"removedGroupIds":[],)"
                      R"("groups":[{"id":"G","name":"Stage","lanTextInputEnabled":false,)"
                      R"("channels":[],"messages":[)") +
           message + "]}]}";
}

}  // namespace

class TestLanWireProtocol : public QObject {
    Q_OBJECT

private slots:
    // 45 is 0x2d and 70000 is 0x11170. The 256 row exposes a wrong byte order: little-endian would
    // give 00 01 00 00 instead of 00 00 01 00. The empty row looks the same in either order.
    void frameHeaderIsBigEndianLength_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("45 bytes") << 45 << QByteArray::fromHex("0000002d");
        QTest::newRow("empty") << 0 << QByteArray::fromHex("00000000");
        QTest::newRow("256 bytes") << 256 << QByteArray::fromHex("00000100");
        QTest::newRow("70000 bytes") << 70000 << QByteArray::fromHex("00011170");
    }
    void frameHeaderIsBigEndianLength() {
        QFETCH(int, length);
        QFETCH(QByteArray, header);
        const QByteArray body(length, 'x');
        const QByteArray frame = lanFrame(body);
        // The length counts the body only, not the four header bytes: a 45-byte body makes a
        // 49-byte frame that announces 45.
        QCOMPARE(frame.left(4), header);
        QCOMPARE(frame.mid(4), body);
    }

    // The same stream cut into pieces of every size gives the same bodies; empty frames
    // are skipped.
    void readerSplitsFramesAcrossReads_data() {
        // The stream is 327 bytes long. Pieces of 1, 2 and 3 bytes split the four-byte header
        // itself, 64 splits the 300-byte body several times, and 100000 delivers all frames in one
        // call.
        QTest::addColumn<int>("pieceSize");
        for (int size : {1, 2, 3, 5, 7, 64, 100000})
            QTest::addRow("pieces of %d", size) << size;
    }
    void readerSplitsFramesAcrossReads() {
        QFETCH(int, pieceSize);
        // Two empty frames in a row, so skipping one must leave the reader ready for another
        // header and not for a body.
        const QByteArray stream = lanFrame("first") + lanFrame("") + lanFrame("") +
                                  lanFrame(QByteArray(300, 'b')) + lanFrame("{}");
        LANFrameReader reader(1024);
        QList<QByteArray> bodies;
        for (qsizetype at = 0; at < stream.size(); at += pieceSize) {
            // The last piece is usually shorter, and sliced must not run past the end: with pieces
            // of 64 the final one starts at 320 and has 7 bytes. The state has to stay reading
            // after every piece, even one that ends inside a header.
            QCOMPARE(reader.feed(QByteArrayView(stream).sliced(
                                     at, std::min<qsizetype>(pieceSize, stream.size() - at)),
                                 [&](QByteArray body) { bodies.append(body); }),
                     LANFrameReader::State::reading);
        }
        // Five frames go in and three bodies come out, in stream order.
        QCOMPARE(bodies, (QList<QByteArray>{"first", QByteArray(300, 'b'), "{}"}));
    }

    // The limit is inclusive: 1024 passes and 1025 does not. The largest header would be -1 as a
    // signed 32-bit number and so slip under a signed comparison.
    void readerStopsAtAnAnnouncedLengthOverItsLimit_data() {
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the limit") << quint32(1024) << false;
        QTest::newRow("one over") << quint32(1025) << true;
        QTest::newRow("largest header") << quint32(0xffffffff) << true;
    }
    void readerStopsAtAnAnnouncedLengthOverItsLimit() {
        QFETCH(quint32, announced);
        QFETCH(bool, refused);
        // The header is written by hand because lanFrame takes the length from the body, and here
        // the two must be able to disagree. The array may start uninitialized since qToBigEndian
        // fills all four bytes.
        QByteArray header(4, Qt::Uninitialized);
        qToBigEndian(announced, header.data());
        QBuffer device;
        // A refused length is followed by only 16 bytes, so the refusal has to come from the
        // header alone and not from waiting for the announced body. An accepted length needs its
        // full body, or "after" would not line up.
        const QByteArray body(refused ? 16 : qsizetype(announced), 'z');
        // QBuffer does not accept setData while it is open, so the data goes in before open.
        device.setData(lanFrame("before") + header + body + lanFrame("after"));
        device.open(QIODevice::ReadOnly);
        LANFrameReader reader(1024);
        QList<QByteArray> bodies;
        // One readFrom call works through several frames and passes on each body as it is
        // completed, so "before" arrives even when the next header is refused.
        const auto state = reader.readFrom(device, [&](QByteArray body) { bodies.append(body); });
        QCOMPARE(state == LANFrameReader::State::tooLong, refused);
        QCOMPARE(bodies.first(), QByteArray("before"));
        if (refused) {
            // "after" must not arrive: once a length is refused, the reader cannot tell where the
            // next frame starts.
            QCOMPARE(bodies.size(), 1);
            QCOMPARE(reader.refusedLength(), announced);
        } else {
            QCOMPARE(bodies, (QList<QByteArray>{"before", body, "after"}));
        }
    }

    // From 2001-01-01 to 2024-11-05 is 8709 days, or 752457600 seconds; 08:30:05 adds 30605, which
    // gives 752488205. Both directions are checked in UTC, and the fraction .25 must survive as
    // 250 ms.
    void datesCountSecondsSince2001() {
        const QDateTime date(QDate(2024, 11, 5), QTime(8, 30, 5), Qt::UTC);
        QCOMPARE(lanSecondsFromDate(date), 752488205.0);
        QCOMPARE(lanDateFromSeconds(752488205.0), date);
        QCOMPARE(lanDateFromSeconds(752488205.25), date.addMSecs(250));
        // A hostile number stays a valid date.
        QVERIFY(lanDateFromSeconds(1e300).isValid());
    }

    // For unreadable rows the two flag columns are only fillers, since messageReading compares
    // them only after a successful decode.
    void messageReading_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("gesture");
        QTest::newRow("no flags reads false for both")
            << json(R"({"id":"M","text":"hi","timestamp":5})") << true << false << false;
        QTest::newRow("flags as written")
            << json(R"({"id":"M","text":"hi","timestamp":5,"isKeyboardInput":true,)"
                    R"("isGestureInput":true})")
            << true << true << true;
        // Null is harmless only for optional keys. The same null in the required timestamp,
        // further down, makes the message unreadable.
        QTest::newRow("null flags count as absent")
            << json(R"({"id":"M","text":"hi","timestamp":5,"isKeyboardInput":null})") << true
            << false << false;
        QTest::newRow("null optional text counts as absent")
            << json(R"({"id":"M","text":"hi","timestamp":5,"translatedText":null})") << true
            << false << false;
        QTest::newRow("no timestamp")
            << json(R"({"id":"M","text":"hi"})") << false << false << false;
        QTest::newRow("null timestamp")
            << json(R"({"id":"M","text":"hi","timestamp":null})") << false << false << false;
        QTest::newRow("timestamp as text")
            << json(R"({"id":"M","text":"hi","timestamp":"5"})") << false << false << false;
        // An optional key that is present must still have the right type: 1 is not taken as true,
        // nor is it ignored as if absent.
        QTest::newRow("flag as number")
            << json(R"({"id":"M","text":"hi","timestamp":5,"isGestureInput":1})") << false << false
            << false;
        // The colour as a whole may be missing, but one that is given needs all its components.
        // There is no default for blue.
        QTest::newRow("channel colour without blue")
            << json(R"({"id":"M","text":"hi","timestamp":5,"channelColor":{"r":1,"g":0}})") << false
            << false << false;
        QTest::newRow("id as number")
            << json(R"({"id":7,"text":"hi","timestamp":5})") << false << false << false;
    }
    // A message decides whether the whole frame is readable.
    void messageReading() {
        QFETCH(QByteArray, message);
        QFETCH(bool, readable);
        QFETCH(bool, keyboard);
        QFETCH(bool, gesture);
        const std::optional<LANSharedSnapshot> snapshot =
            LANSharedSnapshot::decode(snapshotWithMessage(message.constData()));
        QCOMPARE(snapshot.has_value(), readable);
        // The snapshot holds a value only in readable rows, so the fields may be looked at only
        // here.
        if (readable) {
            const LANSharedMessage read = snapshot->groups.at(0).messages.at(0);
            QCOMPARE(read.isKeyboardInput, keyboard);
            QCOMPARE(read.isGestureInput, gesture);
            // Holds for the row with a null translatedText too: it reads as no value, not as an
            // empty string.
            QVERIFY(!read.translatedText);
            QCOMPARE(read.timestamp, lanDateFromSeconds(5));
        }
    }

    // Most refused rows break a single key of an otherwise readable body, so a failing row points
    // at the check that changed.
    void snapshotReading_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        const QByteArray group(kGroup);
        QTest::newRow("complete") << QByteArray(R"({"kind":"full","hostName":"H","sentAt":1,)"
                                                R"("removedGroupIds":[],"groups":[)" +
                                                group + "]}")
                                  << true;
        // The kind "x" is accepted as well: decode wants a string there but does not compare it
        // with the known kinds, so that is left to whoever uses the snapshot.
        QTest::newRow("unknown keys are ignored")
            << QByteArray(R"({"kind":"x","hostName":"H","sentAt":1,"removedGroupIds":["A"],)"
                          R"("groups":[],"extra":{"a":[1]}})")
            << true;
        QTest::newRow("no kind") << QByteArray(R"({"hostName":"H","sentAt":1,)"
                                               R"("removedGroupIds":[],"groups":[]})")
                                 << false;
        QTest::newRow("null groups") << QByteArray(R"({"kind":"full","hostName":"H","sentAt":1,)"
                                                   R"("removedGroupIds":[],"groups":null})")
                                     << false;
        QTest::newRow("sentAt as text")
            << QByteArray(R"({"kind":"full","hostName":"H","sentAt":"1",)"
                          R"("removedGroupIds":[],"groups":[]})")
            << false;
        QTest::newRow("removed id as number")
            << QByteArray(R"({"kind":"full","hostName":"H","sentAt":1,)"
                          R"("removedGroupIds":[1],"groups":[]})")
            << false;
        // Unlike the flags of a message, which read as false when absent, lanTextInputEnabled is
        // required in a group.
        QTest::newRow("group without flag")
            << QByteArray(R"({"kind":"full","hostName":"H","sentAt":1,"removedGroupIds":[],)"
                          R"("groups":[{"id":"G","name":"S","channels":[],"messages":[]}]})")
            << false;
        QTest::newRow("password as number")
            << QByteArray(R"({"kind":"full","hostName":"H","sentAt":1,"removedGroupIds":[],)"
                          R"("groups":[{"id":"G","name":"S","accessPassword":1,)"
                          R"("lanTextInputEnabled":true,"channels":[],"messages":[]}]})")
            << false;
        // A fault deep inside one channel refuses the whole body; the channel is not just dropped.
        QTest::newRow("channel without name")
            << QByteArray(R"({"kind":"full","hostName":"H","sentAt":1,"removedGroupIds":[],)"
                          R"("groups":[{"id":"G","name":"S","lanTextInputEnabled":true,)"
                          R"("channels":[{"id":"C"}],"messages":[]}]})")
            << false;
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("array body") << QByteArray("[]") << false;
        // The hex escape ends before the g, which is not a hex digit. A text starting with a to f
        // would be swallowed into the escape.
        QTest::newRow("not JSON") << QByteArray("\x01garbage") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void snapshotReading() {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        QCOMPARE(LANSharedSnapshot::decode(body).has_value(), readable);
    }

    // What is written is read back the same; optional fields without a value are left out.
    void snapshotRoundTrip() {
        LANSharedSnapshot snapshot;
        snapshot.kind = LANSharedSnapshot::kFull;
        snapshot.hostName = QStringLiteral("Stage-Left");
        snapshot.sentAt = QDateTime(QDate(2024, 11, 5), QTime(8, 30, 5), Qt::UTC);
        LANSharedGroup group;
        group.id = QStringLiteral("G1");
        group.name = QStringLiteral("Bühne");
        // A null QString still gives the optional a value, so the key is written as "". It reads
        // back as an empty string, which Qt treats as equal to a null one, so the final comparison
        // holds.
        group.accessPassword = QString();
        // The component 1.5 shows that values above 1 are carried unclamped. These fractions are
        // exact in binary, so they can be compared for equality.
        group.channels.append(
            {QStringLiteral("C1"), QStringLiteral("Left [L]"), LANSharedColor{0.25, 0.5, 1.5}});
        group.channels.append({QStringLiteral("C2"), QStringLiteral("Right"), std::nullopt});
        LANSharedMessage message;
        message.id = QStringLiteral("M1");
        message.text = QStringLiteral("hello");
        // 125 ms is 0.125 s, also exact in binary, so the sub-second part comes back without
        // rounding.
        message.timestamp = snapshot.sentAt.addMSecs(125);
        message.channelId = QStringLiteral("C1");
        message.isKeyboardInput = true;
        group.messages.append(message);
        snapshot.groups.append(group);
        const std::optional<QByteArray> body = snapshot.encode();
        QVERIFY(body);
        // A plain byte search, which works only as long as no name or text in this fixture
        // contains the word null.
        QVERIFY(!body->contains("null"));
        QVERIFY(!body->contains('\n'));
        QVERIFY(body->contains(R"("accessPassword":"")"));
        QVERIFY(!body->contains("channelName"));
        QVERIFY(!body->contains("translatedText"));
        // An empty optional differs from any value, so a failed decode also fails here.
        QCOMPARE(LANSharedSnapshot::decode(*body), snapshot);
    }

    // Names another host sends are cut as a LAN sender's name is (never inside a pair);
    // identifiers and texts are kept as sent.
    void namesFromAHostAreBounded_data() {
        // Each row makes one field long and leaves the other three short, so a bound missing from
        // a single field shows up.
        QTest::addColumn<QString>("field");
        QTest::newRow("host name") << "hostName";
        QTest::newRow("group name") << "group";
        QTest::newRow("channel name") << "channel";
        QTest::newRow("a message's channel name") << "channelName";
    }
    void namesFromAHostAreBounded() {
        QFETCH(QString, field);
        // The bound counts UTF-16 units. The emoji's two units fall on either side of it, so a
        // plain cut would keep half a pair; the expected result is the bound - 1 letters before
        // it.
        const qsizetype bound = PeerText::kMaxNameLength;
        const QString longName = QString(bound - 1, QLatin1Char('n')) +
                                 QStringLiteral("\U0001F600") + QString(5000, QLatin1Char('n'));
        const QString longId = QString(5000, QLatin1Char('i'));
        // Gives the long name only to the field the current row selects. The names passed here
        // must match the strings in the table.
        const auto name = [&](const char* which) {
            return field == QLatin1String(which) ? longName : QStringLiteral("short");
        };
        LANSharedSnapshot sent;
        sent.kind = LANSharedSnapshot::kFull;
        sent.hostName = name("hostName");
        LANSharedGroup group;
        group.id = longId;
        group.name = name("group");
        group.channels.append({longId, name("channel"), std::nullopt});
        LANSharedMessage message;
        message.id = longId;
        message.text = QString(5000, QLatin1Char('t'));
        message.channelId = longId;
        message.channelName = name("channelName");
        group.messages.append(message);
        sent.groups.append(group);

        const std::optional<LANSharedSnapshot> read = LANSharedSnapshot::decode(*sent.encode());
        QVERIFY(read);
        const LANSharedGroup& readGroup = read->groups.first();
        const LANSharedMessage& readMessage = readGroup.messages.first();
        const QStringList names{read->hostName, readGroup.name, readGroup.channels.first().name,
                                *readMessage.channelName};
        for (const QString& readName : names) {
            QVERIFY(readName == QStringLiteral("short") ||
                    readName == QString(bound - 1, QLatin1Char('n')));
        }
        // Exactly one name was cut. Without this count, a misspelt field in the table would leave
        // all four short and still pass the loop above.
        QCOMPARE(names.count(QString(bound - 1, QLatin1Char('n'))), 1);
        // Identifiers are matched against each other, so a shortened one would no longer find its
        // counterpart; all 5000 letters must return.
        QCOMPARE(readGroup.id, longId);
        QCOMPARE(readGroup.channels.first().id, longId);
        QCOMPARE(readMessage.id, longId);
        QCOMPARE(readMessage.channelId, std::optional<QString>(longId));
        QCOMPARE(readMessage.text, message.text);
    }

    void snapshotThatCannotBeCarriedIsNotEncoded_data() {
        QTest::addColumn<double>("component");
        QTest::addColumn<int>("textLength");
        QTest::newRow("finite and small") << 0.5 << 10;
        // JSON has no way to write infinity or NaN, so encode has to give up the whole snapshot
        // instead of sending a changed colour.
        QTest::newRow("infinite component") << std::numeric_limits<double>::infinity() << 10;
        QTest::newRow("NaN component") << std::numeric_limits<double>::quiet_NaN() << 10;
        // The text alone is as long as the largest body, so the keys and quotes around it push the
        // result over.
        QTest::newRow("over 64 MiB") << 0.5 << int(LANSharedSnapshot::kMaxBodyLength);
    }
    void snapshotThatCannotBeCarriedIsNotEncoded() {
        QFETCH(double, component);
        QFETCH(int, textLength);
        LANSharedSnapshot snapshot;
        snapshot.kind = LANSharedSnapshot::kDelta;
        LANSharedGroup group;
        group.channels.append(
            {QStringLiteral("C"), QStringLiteral("C"), LANSharedColor{component, 0, 0}});
        LANSharedMessage message;
        message.text = QString(textLength, QLatin1Char('a'));
        group.messages.append(message);
        snapshot.groups.append(group);
        // 1000 merely separates the 10-letter rows from the huge one; it is not a limit of the
        // protocol.
        const bool carried = std::isfinite(component) && textLength < 1000;
        QCOMPARE(snapshot.encode().has_value(), carried);
    }

    // kind, groupId and text are given in every readable row; the other keys may be missing or
    // null, but a wrong type in one of them still refuses the command.
    void commandReading_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::newRow("minimal") << json(R"({"kind":"postText","groupId":"G","text":"t"})") << true;
        QTest::newRow("all fields")
            << json(R"({"kind":"postText","groupId":"G","text":"t","messageId":"",)"
                    R"("timestamp":752488205,"senderName":"Ann",)"
                    R"("senderColor":{"r":1,"g":0.5,"b":0}})")
            << true;
        // The capital P makes this a different kind, yet it reads: decode reports the kind as sent
        // and leaves the decision to its caller.
        QTest::newRow("other kind")
            << json(R"({"kind":"PostText","groupId":"G","text":"t"})") << true;
        QTest::newRow("null optionals")
            << json(R"({"kind":"postText","groupId":"G","text":"t","senderName":null,)"
                    R"("senderColor":null,"timestamp":null})")
            << true;
        QTest::newRow("no text") << json(R"({"kind":"postText","groupId":"G"})") << false;
        QTest::newRow("timestamp as text")
            << json(R"({"kind":"postText","groupId":"G","text":"t","timestamp":"now"})") << false;
        QTest::newRow("colour without green")
            << json(R"({"kind":"postText","groupId":"G","text":"t","senderColor":{"r":1,"b":0}})")
            << false;
        // The bytes ff and fe cannot occur in UTF-8, so this is not JSON text at all.
        QTest::newRow("garbage") << QByteArray("\xff\xfe{") << false;
    }
    void commandReading() {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        QCOMPARE(LANClientCommand::decode(body).has_value(), readable);
    }

    // A post's text and its sender's name are cut to their bounds where the command is
    // read, a surrogate pair kept whole or dropped whole, and the cut said on the console.
    void postedTextsAreBoundedWhereTheyEnter_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("jsonValue");  // the member's value as the client writes it
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("cut");
        const QByteArray emoji = QStringLiteral("\U0001F600").toUtf8();
        // Both pairs must have the same type for the braced list to work, so the two bounds have
        // to share one integer type.
        for (const auto& [member, bound] :
             {std::pair(QStringLiteral("senderName"), PeerText::kMaxNameLength),
              std::pair(QStringLiteral("text"), PeerText::kMaxMessageLength)}) {
            // Starts a row with the member already filled in; the caller streams the other three
            // columns in order: value, expected text, cut.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", qPrintable(member), name) << member;
            };
            const QString full(bound, QLatin1Char('n'));
            row("one below the bound")
                << QByteArray(bound - 1, 'n') << QString(bound - 1, QLatin1Char('n')) << false;
            row("at the bound") << QByteArray(bound, 'n') << full << false;
            row("one past the bound") << QByteArray(bound + 1, 'n') << full << true;
            // As long as one command may be: a frame holds at most 1 MiB.
            row("half a megabyte") << QByteArray(512 * 1024, 'n') << full << true;
            // Two letters fewer plus a two-unit pair is exactly the bound, so nothing is cut and
            // nothing is reported.
            row("pair ending at the bound")
                << QByteArray(bound - 2, 'n') + emoji
                << QString(bound - 2, QLatin1Char('n')) + QStringLiteral("\U0001F600") << false;
            // One letter fewer plus the pair is one unit too many. The pair goes as a whole, so
            // the result is one shorter than the bound.
            row("pair across the bound") << QByteArray(bound - 1, 'n') + emoji
                                         << QString(bound - 1, QLatin1Char('n')) << true;
            row("pair just past the bound") << QByteArray(bound, 'n') + emoji << full << true;
            // The doubled backslash sends the six characters of a JSON escape, since C++ source
            // cannot name a lone surrogate. It reads as one replacement character, so the length
            // is exactly the bound and no cut is reported.
            row("lone surrogate at the bound")
                << QByteArray(bound - 1, 'n') + QByteArrayLiteral("\\ud83d")
                << QString(bound - 1, QLatin1Char('n')) + QChar(QChar::ReplacementCharacter)
                << false;
        }
    }
    void postedTextsAreBoundedWhereTheyEnter() {
        QFETCH(QString, member);
        QFETCH(QByteArray, jsonValue);
        QFETCH(QString, expected);
        QFETCH(bool, cut);
        const bool text = member == QLatin1String("text");
        // The body is joined by hand so that the escape in jsonValue reaches the parser as
        // written. The member not under test gets a short value, so only the tested one can cause
        // a cut.
        const QByteArray body = "{\"kind\":\"postText\",\"groupId\":\"G\",\"text\":\"" +
                                (text ? jsonValue : QByteArray("t")) + "\",\"senderName\":\"" +
                                (text ? QByteArray("Ann") : jsonValue) + "\"}";
        // Must exist before decode runs, because the message it looks for is written during that
        // call.
        ConsoleCapture console;
        const std::optional<LANClientCommand> command = LANClientCommand::decode(body);
        QVERIFY(command);
        const QString read = text ? command->text : command->senderName.value_or(QString());
        // Sizes come first: a failed check ends the test, so a wrong length is reported as two
        // numbers and not as two very long strings.
        QCOMPARE(read.size(), expected.size());
        QCOMPARE(read, expected);
        // Looks only for the start of the console line, so what follows it may vary. Rows without
        // a cut require that the line is absent.
        QCOMPARE(console.contains(QStringLiteral("⚠️ 来自局域网客户端的文本有")),
                 cut);
    }

    void commandRoundTrip() {
        LANClientCommand command;
        command.kind = LANClientCommand::kPostText;
        command.groupId = QStringLiteral("G");
        command.text = QStringLiteral("hi");
        // Present but empty, which must not turn into absent on the way.
        command.messageId = QString();
        command.timestamp = lanDateFromSeconds(752488205.5);
        // The spaces around the name must come back: neither encode nor decode trims it.
        command.senderName = QStringLiteral(" Ann ");
        command.senderColor = LANSharedColor{1, 0.5, 0};
        QCOMPARE(LANClientCommand::decode(command.encode()), command);
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestLanWireProtocol)
#include "tst_lan_wire_protocol.moc"
