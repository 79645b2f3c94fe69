/*
 * Feeds real Opus packets, encoded on the spot with libopus, through WendrelAudioIngress and
 * checks which sample blocks and console lines come out. A PacketSpec describes a packet, packetOf
 * builds it, and a RecognizerRecord takes the recogniser's place and writes its calls down as
 * text. The table-driven test compares that text with the expected sequence, then looks at the
 * decoder left on the connection. The other tests cover the stereo mix, the life of decoders
 * across connections, and a missing or destroyed recogniser.
 */
#include <opus.h>

#include <QScopeGuard>
#include <QTest>
#include <cmath>
#include <memory>

#include "fake_clock.h"
#include "network/wendrel_audio_ingress.h"
#include "platform/console.h"

namespace {

const QUuid kChannel = QUuid::fromString(QStringLiteral("6F1C2B7E-9A43-4D0B-8E25-3C1F7A9D0B11"));

// One Opus packet of a 440 Hz tone, encoded here with libopus. With two channels both carry
// the same tone.
QByteArray encodeTone(int sampleRate, int channels, int milliseconds) {
    int error = OPUS_OK;
    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder(
        opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_AUDIO, &error),
        opus_encoder_destroy);
    // qFatal ends the whole run: this helper returns a value, so it cannot use the QVERIFY family,
    // which leaves a void function.
    if (error != OPUS_OK)
        qFatal("opus_encoder_create: %d", error);
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(32000 * channels));
    // Samples per channel, not in total: 48000 * 20 / 1000 = 960, and 16000 * 20 / 1000 = 320. The
    // expected block sizes in the table follow from this.
    const int frames = sampleRate * milliseconds / 1000;
    std::vector<float> pcm(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[size_t(i) * channels + c] = 0.4f * std::sin(2 * M_PI * 440 * i / sampleRate);
    QByteArray packet(4000, Qt::Uninitialized);
    const int size = opus_encode_float(encoder.get(), pcm.data(), frames,
                                       reinterpret_cast<unsigned char*>(packet.data()), 4000);
    if (size < 1)
        qFatal("opus_encode_float: %d", size);
    packet.resize(size);
    return packet;
}

// The header fields and the fields for the Opus data are independent, so a row can send a header
// that does not agree with its payload.
struct PacketSpec {
    quint32 sampleRate = 0;  // header fields, as sent
    quint16 channels = 0;
    quint16 frameSamples = 0;
    int encodeRate = 48000;  // the Opus data: 0 ms gives empty data
    int encodeChannels = 1;
    int encodeMilliseconds = 20;
    bool withChannel = true;
};

// Records what the ingress hands to the recogniser.
struct RecognizerRecord {
    QObject recognizer;
    QStringList events;
    std::vector<std::vector<float>> blocks;

    // The callbacks capture `this`, so the record must stay at one address while the target is in
    // use. The QObject member goes along as the target's first field and is destroyed together
    // with the record.
    WendrelRecognizerTarget target() {
        return {&recognizer, [this] { events << QStringLiteral("bind"); },
                [this](const QUuid& channelId, std::vector<float> samples, double rate) {
                    // Inside the lambda a failing QVERIFY marks the test as failed but leaves only
                    // the lambda, so the block is not recorded either.
                    QVERIFY(channelId == kChannel);
                    // The size has to be read before the samples are moved into `blocks`. A 20 ms
                    // block at 48 kHz becomes "pcm 960@48000".
                    events << QStringLiteral("pcm %1@%2").arg(samples.size()).arg(rate);
                    blocks.push_back(std::move(samples));
                }};
    }
};

WendrelOpusPacket packetOf(const PacketSpec& spec, WendrelConnectionId connection = 1) {
    WendrelOpusPacket packet;
    packet.sampleRate = spec.sampleRate;
    packet.channels = spec.channels;
    packet.frameSamples = spec.frameSamples;
    if (spec.encodeMilliseconds > 0)
        packet.opusData = encodeTone(spec.encodeRate, spec.encodeChannels, spec.encodeMilliseconds);
    if (spec.withChannel)
        packet.channelId = kChannel;
    packet.connectionId = connection;
    return packet;
}

// A header of zeros over 20 ms of 48 kHz mono. The rows start from this and change just the fields
// they are about.
PacketSpec mono20() {
    return {};
}

}  // namespace

// Lets QTest carry lists of the type in a data column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(PacketSpec)

class TestWendrelAudioIngress : public QObject {
    Q_OBJECT

private slots:
    // Each row sends its packets on one connection; `events` are the recogniser calls (a
    // "bind" before every block) and the console lines, in order; `decoder` is the
    // connection's decoder afterwards ("rate/channels" or "none").
    void decodesPacketsOfOneConnection_data() {
        QTest::addColumn<QList<PacketSpec>>("packets");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("decoder");
        const QString failed = QStringLiteral("❌ Wendrel Opus decode failed: ");

        QTest::newRow("zero header, 20 ms mono")
            << QList<PacketSpec>{mono20()} << QStringList{"bind", "pcm 960@48000"} << "48000/1";
        // The header announces 960 samples but the packet holds 48000 * 10 / 1000 = 480; the
        // block's length follows the decoded data.
        PacketSpec tenMs = mono20();
        tenMs.frameSamples = 960;
        tenMs.encodeMilliseconds = 10;
        QTest::newRow("10 ms is shortened to 480")
            << QList<PacketSpec>{tenMs} << QStringList{"bind", "pcm 480@48000"} << "48000/1";
        // 40 ms are 1920 samples, more than the announced 960, so libopus answers
        // OPUS_BUFFER_TOO_SMALL (-2). The good packet after it shows that the connection can still
        // decode.
        PacketSpec fortyMs = mono20();
        fortyMs.frameSamples = 960;
        fortyMs.encodeMilliseconds = 40;
        QTest::newRow("40 ms does not fit 960, the decoder stays")
            << QList<PacketSpec>{fortyMs, mono20()}
            << QStringList{failed + "decodeFailed(-2)", "bind", "pcm 960@48000"} << "48000/1";
        // Opus decodes only to 8, 12, 16, 24 or 48 kHz, so libopus refuses 44100 with OPUS_BAD_ARG
        // (-1). The failure leaves no decoder behind, which is why the fourth packet can still get
        // one at 48000.
        PacketSpec cd = mono20();
        cd.sampleRate = 44100;
        QTest::newRow("44100 cannot be made, reported once, then 48000 works")
            << QList<PacketSpec>{cd, cd, cd, mono20()}
            << QStringList{failed + "createFailed(-1)", "bind", "pcm 960@48000"} << "48000/1";
        // An Opus decoder has one or two channels; three give the same -1.
        PacketSpec threeChannels = mono20();
        threeChannels.channels = 3;
        QTest::newRow("three channels cannot be made")
            << QList<PacketSpec>{threeChannels} << QStringList{failed + "createFailed(-1)"}
            << "none";
        PacketSpec wide16 = mono20();
        wide16.sampleRate = 16000;
        wide16.encodeRate = 16000;
        // The second packet claims 48000, yet the decoder made for 16000 is kept, so both blocks
        // have 320 samples and are labelled 16000.
        PacketSpec then48 = wide16;
        then48.sampleRate = 48000;
        QTest::newRow("the first rate stays and is the one handed on")
            << QList<PacketSpec>{wide16, then48}
            << QStringList{"bind", "pcm 320@16000", "bind", "pcm 320@16000"} << "16000/1";
        // 5760 samples are 120 ms at 48 kHz, the longest Opus packet, and the largest frame size
        // accepted here. The block is still 960 long, as that is what the packet holds.
        PacketSpec largest = mono20();
        largest.frameSamples = 5760;
        QTest::newRow("frame size 5760")
            << QList<PacketSpec>{largest} << QStringList{"bind", "pcm 960@48000"} << "48000/1";
        // One above the limit. Unlike the rates below, this is refused only after the decoder
        // exists, so the last column is "48000/1" and not "none".
        PacketSpec tooLarge = mono20();
        tooLarge.frameSamples = 5761;
        QTest::newRow("frame size 5761: the decoder is made all the same")
            << QList<PacketSpec>{tooLarge} << QStringList{failed + "invalidArgument"} << "48000/1";
        PacketSpec hugeRate = mono20();
        hugeRate.sampleRate = 4294967295u;
        QTest::newRow("rate 4294967295")
            << QList<PacketSpec>{hugeRate} << QStringList{failed + "invalidArgument"} << "none";
        // 2^31 is the first value that no longer fits a signed 32-bit int; 2147483647 would be the
        // last that does. The row above takes the far end of the unsigned range.
        PacketSpec signedLimit = mono20();
        signedLimit.sampleRate = 2147483648u;
        QTest::newRow("rate 2147483648")
            << QList<PacketSpec>{signedLimit} << QStringList{failed + "invalidArgument"} << "none";
        // Neither this row nor the next expects a console line: such packets are dropped silently,
        // not reported as failures.
        PacketSpec noChannel = mono20();
        noChannel.withChannel = false;
        QTest::newRow("no channel, no decoder")
            << QList<PacketSpec>{noChannel} << QStringList{} << "none";
        PacketSpec empty = mono20();
        empty.encodeMilliseconds = 0;
        QTest::newRow("empty Opus data, no decoder")
            << QList<PacketSpec>{empty} << QStringList{} << "none";
        // Two channels of 960 samples come out as one block of 960, not 1920. The second packet
        // shows that this holds for a decoder already in use.
        PacketSpec stereo = mono20();
        stereo.channels = 2;
        stereo.encodeChannels = 2;
        QTest::newRow("stereo is mixed to one mono sequence")
            << QList<PacketSpec>{stereo, stereo}
            << QStringList{"bind", "pcm 960@48000", "bind", "pcm 960@48000"} << "48000/2";
    }
    void decodesPacketsOfOneConnection() {
        QFETCH(QList<PacketSpec>, packets);
        QFETCH(QStringList, events);
        QFETCH(QString, decoder);
        RecognizerRecord record;
        WendrelAudioIngress ingress;
        ingress.setSpeechRecognizer(record.target());
        ConsoleCapture console;
        QStringList seen;
        for (const PacketSpec& spec : packets) {
            const qsizetype linesBefore = console.lines().size();
            const qsizetype eventsBefore = record.events.size();
            ingress.handlePacket(packetOf(spec));
            // Only what this packet added is appended, console lines before recogniser calls. The
            // order between packets is thereby kept, while the order of a line and a call within
            // one packet is not observed.
            seen << console.lines().mid(linesBefore) << record.events.mid(eventsBefore);
        }
        QCOMPARE(seen, events);
        // Connection 1 is packetOf's default, so all packets of the row went there. A null pointer
        // means that no decoder was made or kept.
        const OpusPCMDecoder* made = ingress.decoder(1);
        QCOMPARE(made ? QStringLiteral("%1/%2").arg(made->sampleRate()).arg(made->channels())
                      : QStringLiteral("none"),
                 decoder);
    }

    void stereoIsTheMeanOfBothChannels() {
        PacketSpec stereo = mono20();
        stereo.channels = 2;
        stereo.encodeChannels = 2;
        const WendrelOpusPacket packet = packetOf(stereo);
        RecognizerRecord record;
        WendrelAudioIngress ingress;
        ingress.setSpeechRecognizer(record.target());
        ingress.handlePacket(packet);
        QCOMPARE(record.blocks.size(), size_t(1));
        const std::vector<float>& mono = record.blocks.front();

        // The same packet decoded by a separate libopus state, channels kept apart.
        int error = OPUS_OK;
        // Opus decoding depends on earlier packets. Both decoders are new and get this packet as
        // their first, so their output can be compared sample by sample.
        OpusDecoder* reference = opus_decoder_create(48000, 2, &error);
        QCOMPARE(error, OPUS_OK);
        std::vector<float> interleaved(960 * 2);
        const int n = opus_decode_float(
            reference, reinterpret_cast<const unsigned char*>(packet.opusData.constData()),
            int(packet.opusData.size()), interleaved.data(), 960, 0);
        // Freed before the next checks, because a failing QCOMPARE returns from the function at
        // once.
        opus_decoder_destroy(reference);
        QCOMPARE(n, 960);
        double energy = 0;
        for (int i = 0; i < n; ++i) {
            QCOMPARE(mono[size_t(i)], 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]));
            energy += double(mono[size_t(i)]) * mono[size_t(i)];
        }
        // The tone itself, not silence or one channel's half.
        QVERIFY2(std::sqrt(energy / n) > 0.15, qPrintable(QString::number(std::sqrt(energy / n))));
    }

    void keepsOneDecoderPerConnection() {
        RecognizerRecord record;
        WendrelAudioIngress ingress;
        ingress.setSpeechRecognizer(record.target());
        PacketSpec wide16 = mono20();
        wide16.sampleRate = 16000;
        wide16.encodeRate = 16000;
        ingress.handlePacket(packetOf(mono20(), 1));
        ingress.handlePacket(packetOf(wide16, 2));
        QCOMPARE(ingress.decoderCount(), 2);
        QCOMPARE(ingress.decoder(2)->sampleRate(), 16000);

        // Closing a connection twice, or one that never sent anything, must do no harm and must
        // leave the decoder of connection 2 alone.
        ingress.connectionClosed(1);
        ingress.connectionClosed(1);
        ingress.connectionClosed(99);
        QVERIFY(!ingress.hasDecoder(1));
        QCOMPARE(ingress.decoder(2)->sampleRate(), 16000);

        // Every failing packet is reported; the console folds a burst of them into the first
        // line and, once it is over, one line with the count.
        FakeClock clock;
        Console::setClock(&clock);
        // Handed back before the clock goes, also when a check below fails.
        auto consoleClock = qScopeGuard([] { Console::setClock(nullptr); });
        ConsoleCapture console;
        PacketSpec cd = mono20();
        cd.sampleRate = 44100;
        ingress.handlePacket(packetOf(cd, 3));
        // Closing the connection between two failures does not start a new report: the three
        // failures still fold into one line, counted as ×3.
        ingress.connectionClosed(3);
        ingress.handlePacket(packetOf(cd, 3));
        ingress.handlePacket(packetOf(cd, 3));
        QCOMPARE(console.count(QStringLiteral("createFailed(-1)")), 1);
        // Moving the fake clock on by a second ends the burst without waiting, and the flush then
        // writes the line with the count.
        clock.advance(std::chrono::seconds(1));
        Console::flush();
        QCOMPARE(console.lines().last(),
                 QStringLiteral("❌ Wendrel Opus decode failed: createFailed(-1) (×3)"));
        // On the normal path the clock is handed back here, so the guard is dismissed to keep it
        // from doing so again.
        consoleClock.dismiss();
        Console::setClock(nullptr);

        ingress.clearDecoders();
        QCOMPARE(ingress.decoderCount(), 0);
    }

    void dropsAudioWithoutARecognizer() {
        WendrelAudioIngress ingress;
        // Without a recogniser the packet is dropped before a decoder is made, not decoded and
        // thrown away.
        ingress.handlePacket(packetOf(mono20()));
        QCOMPARE(ingress.decoderCount(), 0);

        auto record = std::make_unique<RecognizerRecord>();
        ingress.setSpeechRecognizer(record->target());
        ingress.handlePacket(packetOf(mono20()));
        QCOMPARE(record->events, QStringList({"bind", "pcm 960@48000"}));
        // Once the recogniser is gone its functions are never called again.
        QStringList kept;
        // The context object is the record's, but the functions write to the local `kept`. It
        // outlives the record, so a call made too late would show up there instead of touching
        // freed memory.
        ingress.setSpeechRecognizer(
            {&record->recognizer, [&kept] { kept << "bind"; },
             [&kept](const QUuid&, std::vector<float>, double) { kept << "pcm"; }});
        record.reset();
        ingress.handlePacket(packetOf(mono20()));
        QVERIFY(kept.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWendrelAudioIngress)
#include "tst_wendrel_audio_ingress.moc"
