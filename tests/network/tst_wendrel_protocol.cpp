/*
 * Checks the wire format without opening a socket: how a frame is written, how a stream of bytes
 * is cut back into frames, and how payloads are read and written. In table-driven tests a
 * `_data()` slot fills the rows and Qt Test runs the slot of the same name once per row, fetching
 * columns by name. Framing rows go through readAll(), which turns what the reader reports into
 * strings a row can list. A frame is a four-byte big-endian length, a type byte and the payload;
 * the length counts the type byte but not itself. Each test builds its own reader and records, so
 * none depends on another.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "network/wendrel_frame_reader.h"
#include "network/wendrel_messages.h"

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Feeds the chunks one after the other and after each one takes every frame off, as the
// link does; each result is "<type>:<payload hex>", "wait" once a chunk is used up, or
// "bad_length" (after which the reader stops).
QStringList readAll(const QList<QByteArray>& chunks) {
    // One reader serves all the chunks, so a frame begun in one chunk can be finished by a later
    // one.
    WendrelFrameReader reader;
    QStringList events;
    for (const QByteArray& chunk : chunks) {
        reader.append(chunk);
        // One chunk can complete several frames, so next() is asked again until it wants more
        // bytes. The chunk 00000001200000000221ff000000 yields two frames and then the wait for
        // its last three bytes.
        for (;;) {
            const auto result = reader.next();
            if (result.status == WendrelFrameReader::Status::needMore) {
                events << QStringLiteral("wait");
                break;
            }
            if (result.status == WendrelFrameReader::Status::badLength) {
                events << QStringLiteral("bad_length");
                // Later chunks are not fed after this, and no "wait" is added, so "bad_length" is
                // the last event of its row.
                return events;
            }
            // The type is printed in decimal and the payload in hex: type 0x20 with payload aabb
            // becomes "32:aabb", and an empty payload leaves nothing after the colon.
            events << QStringLiteral("%1:%2")
                          .arg(result.frame.typeByte)
                          .arg(QString::fromLatin1(result.frame.payload.toByteArray().toHex()));
        }
    }
    return events;
}

}  // namespace

class TestWendrelProtocol : public QObject {
    Q_OBJECT

private slots:
    void writesFrames_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("pong, empty") << 33 << QByteArray() << hex("0000000121");
        QTest::newRow("ping, empty") << 32 << QByteArray() << hex("0000000120");
        // The payload "{}" is two bytes, 7b7d, and the type byte makes three, so the length is
        // 00000003; type 31 is written as 1f.
        QTest::newRow("error with payload") << 31 << QByteArray("{}") << hex("000000031f7b7d");
    }
    void writesFrames() {
        QFETCH(int, type);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, frame);
        const auto frameType = wendrelFrameTypeFromByte(std::uint8_t(type));
        // Ends the row here if the byte maps to no type, before the result is dereferenced.
        QVERIFY(frameType);
        QCOMPARE(writeWendrelFrame(*frameType, payload), frame);
    }

    // Walks through all 256 byte values, so a type added to or removed from the lookup fails until
    // the list is changed with it. A known byte must also map back to itself.
    void knowsExactlyTheNineTypes() {
        const QList<int> known{1, 2, 3, 4, 5, 16, 31, 32, 33};
        for (int byte = 0; byte < 256; ++byte) {
            const auto type = wendrelFrameTypeFromByte(std::uint8_t(byte));
            QCOMPARE(bool(type), known.contains(byte));
            if (type)
                QCOMPARE(int(wendrelFrameTypeByte(*type)), byte);
        }
    }

    void cutsFramesFromChunks_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("smallest frame")
            << QList<QByteArray>{hex("0000000120")} << QStringList{"32:", "wait"};
        QTest::newRow("ping with a payload")
            << QList<QByteArray>{hex("0000000320aabb")} << QStringList{"32:aabb", "wait"};
        // Since the length counts the type byte, 0 can never be valid. The four length bytes alone
        // still give "wait"; the error comes with the 0x20 in the second chunk.
        QTest::newRow("length 0 is judged only with the fifth byte")
            << QList<QByteArray>{hex("00000000"), hex("20")} << QStringList{"wait", "bad_length"};
        // The five bytes after the bad frame are a complete ping, which would show up as "32:" if
        // the reader went on.
        QTest::newRow("nothing behind a bad length is read")
            << QList<QByteArray>{hex("00000000200000000120")} << QStringList{"bad_length"};
        // The length 0x00800001 is one more than the largest allowed, 0x800000.
        QTest::newRow("above the limit")
            << QList<QByteArray>{hex("0080000120")} << QStringList{"bad_length"};
        QTest::newRow("all-ones length")
            << QList<QByteArray>{hex("ffffffff20")} << QStringList{"bad_length"};
        // The reader does not judge the type: 0 comes out as an ordinary frame, and what to do
        // about it is left to the caller.
        QTest::newRow("unknown type bytes are frames too")
            << QList<QByteArray>{hex("00000001000000000120")} << QStringList{"0:", "32:", "wait"};
        // The third frame is cut inside its length field: 000000 is kept, 02 from the next chunk
        // completes the length 2, and 20cc is its type and payload.
        QTest::newRow("two frames and three bytes of a third")
            << QList<QByteArray>{hex("00000001200000000221ff000000"), hex("0220cc")}
            << QStringList{"32:", "33:ff", "wait", "32:cc", "wait"};
        // Each of the first five bytes gives a "wait". The sixth completes the frame, and the wait
        // after it ends that chunk.
        QTest::newRow("a frame split byte by byte")
            << QList<QByteArray>{hex("00"), hex("00"), hex("00"), hex("02"), hex("20"), hex("dd")}
            << QStringList{"wait", "wait", "wait", "wait", "wait", "32:dd", "wait"};
    }
    void cutsFramesFromChunks() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, events);
        QCOMPARE(readAll(chunks), events);
    }

    void readsTheLargestFrameOnceComplete() {
        const quint32 length = WendrelFrameReader::kMaxFrameLength;
        // Just the header of the frame: length 0x00800000 and type 0x10, which is 16 in decimal.
        QByteArray frame = hex("0080000010");
        // Ties the constant to the bytes written out above, so that changing the limit alone fails
        // here and not further down.
        QCOMPARE(qsizetype(length), qsizetype(0x800000));
        const QByteArray payload(qsizetype(length) - 1, 'x');
        WendrelFrameReader reader;
        reader.append(frame);
        QCOMPARE(reader.next().status, WendrelFrameReader::Status::needMore);
        // In 64 KiB chunks, as a connection delivers it.
        for (qsizetype at = 0; at < payload.size(); at += 65536) {
            // Checked before each append, so the reader must still want more until the last chunk
            // is in. The 8,388,607 payload bytes make 127 full chunks and one of 65,535 bytes.
            QCOMPARE(reader.next().status, WendrelFrameReader::Status::needMore);
            reader.append(
                QByteArrayView(payload).sliced(at, qMin<qsizetype>(65536, payload.size() - at)));
        }
        const auto result = reader.next();
        QCOMPARE(result.status, WendrelFrameReader::Status::frame);
        QCOMPARE(int(result.frame.typeByte), 16);
        QCOMPARE(result.frame.payload.size(), payload.size());
        QCOMPARE(reader.next().status, WendrelFrameReader::Status::needMore);
        // Once the frame has been taken off, none of its bytes may still count as waiting.
        QCOMPARE(reader.pendingBytes(), 0);
    }

    void readsTheOpusHeader_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<quint32>("sampleRate");
        QTest::addColumn<quint16>("channels");
        QTest::addColumn<quint16>("frameSamples");
        QTest::addColumn<quint32>("sequence");
        QTest::addColumn<QByteArray>("opusData");
        // One byte short of the 12-byte header. The value columns are fillers here, because the
        // test returns as soon as the payload proves unreadable.
        QTest::newRow("11 bytes") << hex("0000bb800001000300000000").left(11) << false << 0u
                                  << quint16(0) << quint16(0) << 0u << QByteArray();
        // The fields are big-endian, in the order of the columns: 0000bb80 is 48000, 0001 is one
        // channel, 03c0 is 960 samples and 00000007 is sequence 7. Nothing follows, so the Opus
        // data is empty.
        QTest::newRow("12 bytes: empty Opus data")
            << hex("0000bb80000103c000000007") << true << 48000u << quint16(1) << quint16(960) << 7u
            << QByteArray();
        QTest::newRow("all zero, with data") << hex("000000000000000000000000fc01") << true << 0u
                                             << quint16(0) << quint16(0) << 0u << hex("fc01");
        // With all bits set, a field read as signed or too narrow would give another value.
        QTest::newRow("largest values")
            << hex("ffffffffffffffffffffffff") << true << 0xffffffffu << quint16(0xffff)
            << quint16(0xffff) << 0xffffffffu << QByteArray();
    }
    void readsTheOpusHeader() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, readable);
        const auto read = WendrelOpusHeader::read(payload);
        QCOMPARE(bool(read), readable);
        if (!read)
            return;
        QTEST(read->header.sampleRate, "sampleRate");
        QTEST(read->header.channels, "channels");
        QTEST(read->header.frameSamples, "frameSamples");
        QTEST(read->header.sequence, "sequence");
        QTEST(read->opusData.toByteArray(), "opusData");
        // Writing the header back with its data must restore the payload byte for byte, which
        // keeps read() and toBytes() on one layout.
        QCOMPARE(read->header.toBytes(read->opusData), payload);
    }

    void readsHello_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("version");
        QTest::newRow("complete")
            << QByteArray(R"({"protocolVersion":1,"clientName":"P","role":"sender"})") << true << 1;
        // Reading does not judge the version. The link answers another version with
        // version_mismatch and not with bad_hello, so this payload has to be readable.
        QTest::newRow("other version, unknown key")
            << QByteArray(R"({"protocolVersion":2,"clientName":"P","role":"r","x":[1]})") << true
            << 2;
        QTest::newRow("empty payload") << QByteArray() << false << 0;
        QTest::newRow("role missing")
            << QByteArray(R"({"protocolVersion":1,"clientName":"P"})") << false << 0;
        QTest::newRow("role null")
            << QByteArray(R"({"protocolVersion":1,"clientName":"P","role":null})") << false << 0;
        QTest::newRow("version as text")
            << QByteArray(R"({"protocolVersion":"1","clientName":"P","role":"r"})") << false << 0;
        QTest::newRow("version not whole")
            << QByteArray(R"({"protocolVersion":1.5,"clientName":"P","role":"r"})") << false << 0;
        QTest::newRow("an array") << QByteArray("[1]") << false << 0;
        QTest::newRow("not JSON") << QByteArray("\xff\xfe") << false << 0;
    }
    void readsHello() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, readable);
        const auto hello = WendrelHello::fromJson(payload);
        QCOMPARE(bool(hello), readable);
        if (hello)
            QTEST(hello->protocolVersion, "version");
    }

    void readsSelectChannel_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("channelId");  // null: none
        QTest::newRow("empty object") << QByteArray("{}") << true << QString();
        QTest::newRow("null") << QByteArray(R"({"channelId":null})") << true << QString();
        QTest::newRow("text") << QByteArray(R"({"channelId":"abc"})") << true << QString("abc");
        // A missing or null id means no channel, but an id of the wrong type makes the whole
        // payload unreadable.
        QTest::newRow("number") << QByteArray(R"({"channelId":5})") << false << QString();
        QTest::newRow("no object") << QByteArray("") << false << QString();
    }
    void readsSelectChannel() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, readable);
        QFETCH(QString, channelId);
        const auto select = WendrelSelectChannel::fromJson(payload);
        QCOMPARE(bool(select), readable);
        // QString compares null and empty as equal, so this check could not tell "no id" from an
        // empty one; the rows hold no empty id.
        if (select)
            QCOMPARE(select->channelId.value_or(QString()), channelId);
    }

    void recordsReadWhatTheyWrite() {
        const WendrelHello hello{1, QStringLiteral("Plug"), QStringLiteral("sender")};
        const auto helloBack = WendrelHello::fromJson(hello.toJson());
        QVERIFY(helloBack);
        QCOMPARE(helloBack->clientName, hello.clientName);
        QCOMPARE(helloBack->role, hello.role);

        const WendrelHelloAck ack{1, QStringLiteral("Stage-Left")};
        QCOMPARE(WendrelHelloAck::fromJson(ack.toJson())->hostName, ack.hostName);

        // Alpha has an empty abbreviation and Beta has none, and the two must stay different on
        // the way through JSON. Beta's whole-number colours must come back equal too.
        const WendrelChannelList list{
            {WendrelChannelDTO{"A", "Alpha", QStringLiteral(""), 0.1, 0.2, 0.3},
             WendrelChannelDTO{"B", "Beta", std::nullopt, 1, 0, 0.5}}};
        QCOMPARE(WendrelChannelList::fromJson(list.toJson())->channels, list.channels);
        // An abbreviation is written even when empty, and left out when absent.
        const QJsonObject second =
            QJsonDocument::fromJson(list.toJson()).object()["channels"].toArray()[1].toObject();
        QVERIFY(!second.contains("abbreviation"));

        // An answer without a channel leaves the key out instead of writing null, and an empty
        // selection below is written as a bare object.
        const WendrelSelectAck cleared{true, std::nullopt};
        QCOMPARE(cleared.toJson(), QByteArray(R"({"ok":true})"));
        QCOMPARE(WendrelSelectAck::fromJson(cleared.toJson())->ok, true);
        QCOMPARE(WendrelSelectChannel{}.toJson(), QByteArray("{}"));
    }

    // The texts are spelled out here because tst_wendrel_share_service.cpp builds its expected
    // error frames from the same functions, so a changed wording would go unnoticed there.
    void writesTheErrorPairs_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("bad_length")
            << WendrelErrorMessage::badLength().toJson()
            << QByteArray(R"({"code":"bad_length","message":"Invalid frame length"})");
        QTest::newRow("unknown_type")
            << WendrelErrorMessage::unknownType(0).toJson()
            << QByteArray(R"({"code":"unknown_type","message":"Unknown frame type 0"})");
        QTest::newRow("unknown_type 255")
            << WendrelErrorMessage::unknownType(255).toJson()
            << QByteArray(R"({"code":"unknown_type","message":"Unknown frame type 255"})");
        QTest::newRow("bad_hello")
            << WendrelErrorMessage::badHello().toJson()
            << QByteArray(R"({"code":"bad_hello","message":"Malformed hello"})");
        QTest::newRow("version_mismatch")
            << WendrelErrorMessage::versionMismatch().toJson()
            << QByteArray(
                   R"({"code":"version_mismatch","message":"Server expects protocolVersion 1"})");
        QTest::newRow("bad_select")
            << WendrelErrorMessage::badSelect().toJson()
            << QByteArray(R"({"code":"bad_select","message":"Malformed selectChannel"})");
        QTest::newRow("bad_opus") << WendrelErrorMessage::badOpus().toJson()
                                  << QByteArray(
                                         R"({"code":"bad_opus","message":"Opus frame too short"})");
    }
    void writesTheErrorPairs() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, expected);
        QCOMPARE(json, expected);
    }
};

// Makes a main() with a QCoreApplication and no GUI. The include after it is needed because a
// class with Q_OBJECT defined in a .cpp file has its moc output compiled in the same file.
QTEST_GUILESS_MAIN(TestWendrelProtocol)
#include "tst_wendrel_protocol.moc"
