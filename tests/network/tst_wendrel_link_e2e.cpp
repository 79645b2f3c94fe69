/*
 * Runs the link from service discovery to the finished message: a share service is advertised, a
 * test plug-in connects to it and streams synthesised speech, and the recogniser's text is
 * compared with the spoken phrase. Packets go from the service to the ingress, which decodes them
 * and passes the samples to the recogniser. The ingress is used on the service's queue, so the
 * test also puts its questions about decoders there. Results arrive through the event loop, hence
 * the waiting QTRY checks. Both rounds share one service and one recogniser.
 */
#include <opus.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "engines/wav_reader.h"
#include "network/network_defaults.h"
#include "network/wendrel_audio_ingress.h"
#include "network/wendrel_share_service.h"
#include "platform/computer_name_source.h"
#include "platform/serial_queue.h"
#include "platform/service_advertiser.h"
#include "platform/service_browser.h"
#include "platform/uuid_text.h"
#include "recognition/channel_recognizer.h"
#include "recognition/multi_channel_binding.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "recognition_rig.h"
#include "scoped_environment.h"
#include "test_speech.h"
#include "wendrel_test_plugin.h"

namespace {

// Has to equal the type the service advertises, or browsing finds nothing.
const QString kType = QStringLiteral("_mlwendrel._tcp");

// The phrases the recogniser's grammar knows.
class FixedNames : public ComputerNameSource {
public:
    // Neither name turns up in the checks below: the broadcast name from the settings is the one
    // the link is expected to carry.
    std::optional<QString> computerName() const override { return QStringLiteral("Test Host"); }
    QString processHostName() const override { return QStringLiteral("test-host"); }
};

// `samples` (mono, 48 kHz) as 20 ms libopus packets of `channels` channels, both carrying
// the same signal.
QList<QByteArray> encode(const std::vector<float>& samples, int channels) {
    // An empty list stands for failure. Input shorter than one frame gives an empty list too, so
    // the caller checks for that before sending.
    int error = OPUS_OK;
    // One encoder serves the whole signal, since Opus carries state from frame to frame.
    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder(
        opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &error), opus_encoder_destroy);
    if (error != OPUS_OK)
        return {};
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(32000 * channels));
    QList<QByteArray> packets;
    std::vector<float> frame(960 * std::size_t(channels));
    // Only whole frames of 960 samples are encoded and a shorter rest is dropped: 2000 samples
    // give two packets and lose the last 80.
    for (std::size_t at = 0; at + 960 <= samples.size(); at += 960) {
        for (std::size_t i = 0; i < 960; ++i)
            for (int c = 0; c < channels; ++c)
                frame[i * std::size_t(channels) + std::size_t(c)] = samples[at + i];
        QByteArray packet(1500, Qt::Uninitialized);
        const int n = opus_encode_float(encoder.get(), frame.data(), 960,
                                        reinterpret_cast<unsigned char*>(packet.data()), 1500);
        if (n < 1)
            return {};
        packet.resize(n);
        packets.append(packet);
    }
    return packets;
}

// Sends the packets as a plug-in does, one every 20 ms by the wall clock.
class RealTimeSender {
public:
    // The timer's lambda captures `this`, so a sender must not be copied or moved. The timer is a
    // member, so the connection ends with the sender.
    RealTimeSender(WendrelTestPlugin& plugin, QList<QByteArray> packets, quint16 channels)
        : m_plugin(plugin), m_packets(std::move(packets)), m_channels(channels) {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sendDue(); });
        // The timer only polls, at half the packet interval. The number of packets due comes from
        // the clock, so an uneven timer does not shift the stream.
        m_timer.start(10);
    }
    bool finished() const { return m_sent == m_packets.size(); }

private:
    void sendDue() {
        // The first packet is due at once and one more every 20 ms: after 45 ms, 45 / 20 + 1 = 3.
        // A late tick sends all that are overdue, and qMin stops at the end of the list, so later
        // ticks do nothing.
        const qint64 due = qMin<qint64>(m_clock.elapsed() / 20 + 1, m_packets.size());
        while (m_sent < due) {
            WendrelOpusHeader header;
            header.sampleRate = 48000;
            header.channels = m_channels;
            header.frameSamples = 960;
            header.sequence = quint32(m_sent);
            m_plugin.sendOpus(header, m_packets[m_sent]);
            ++m_sent;
        }
    }

    // Held by reference, so the plug-in has to outlive the sender; the test declares it first.
    WendrelTestPlugin& m_plugin;
    const QList<QByteArray> m_packets;
    const quint16 m_channels;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qsizetype m_sent = 0;
};

}  // namespace

// The plug-in's whole road on a real Avahi daemon in a private network namespace: the link
// is found and resolved by its broadcast name, the plug-in selects a channel and streams
// speech as Opus packets in real time, and the recogniser (PocketSphinx behind the Whisper
// command line) turns it into a message for that channel.
class TestWendrelLinkEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // A channel stopped in a test comes back through the main loop to be released; as at
    // the end of the program, that is waited for, so no channel queue ends after the main
    // loop has stopped and leaks what lives on it.
    void cleanup() { QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::seconds(60))); }

    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(TestSpeech::missingTools().isEmpty(), qPrintable(TestSpeech::missingTools()));
        // An empty text means success; otherwise the text is shown as the reason for the failure.
        const QString standIn =
            TestSpeech::useWhisperStandIn(m_env, m_dir.path(), WHISPER_POCKETSPHINX);
        QVERIFY2(standIn.isEmpty(), qPrintable(standIn));
    }

    void plugInSpeechBecomesAMessageOfItsChannel() {
        RecognitionRig rig;
        Channel a;
        a.id = QUuid::createUuid();
        a.name = QStringLiteral("A");
        a.wendrelEnabled = true;
        a.recognitionLocale = QStringLiteral("en-US");
        // B differs from A only in its id and name and is never selected. It is there so that a
        // message sent to the wrong channel would be noticed.
        Channel b = a;
        b.id = QUuid::createUuid();
        b.name = QStringLiteral("B");
        rig.channels.addChannel(a);
        rig.channels.addChannel(b);

        QList<MessageData> messages;
        QStringList errors;
        auto binding = std::make_shared<MultiChannelBinding>();
        binding->channelManager = &rig.channels;
        binding->automationManager = &rig.automation;
        binding->keywordManager = &rig.keywords;
        binding->languageManager = &rig.languages;
        binding->translationManager = &rig.translation;
        binding->engine = MultiChannelEngineKind::whisper;
        // The lists are captured by reference. They are declared before the recogniser and so are
        // destroyed after it.
        binding->onMessageFinalized = [&messages](const MessageData& m) { messages.append(m); };
        binding->onError = [&errors](const QString& e) { errors << e; };
        MultiChannelSpeechRecognizer recognizer;
        recognizer.bind(binding);

        WendrelAudioIngress ingress;
        ingress.setSpeechRecognizer(
            {&recognizer, [] {},
             [&recognizer](const QUuid& channelId, std::vector<float> samples, double rate) {
                 recognizer.appendExternalPCM(channelId, std::move(samples), rate);
             }});

        registerNetworkDefaults(rig.store);
        rig.store.setValue(QStringLiteral("Murmelot.wendrel.enabled"), true);
        // The space is deliberate: the link is announced as "Stage-Left", and the checks below
        // look for that form.
        rig.store.setValue(QStringLiteral("Murmelot.wendrel.broadcastName"),
                           QStringLiteral("Stage Left"));
        FixedNames names;
        WendrelShareService service({&rig.store, &ServiceAdvertiser::system(),
                                     &ServiceBrowser::system(), &names, nullptr,
                                     QHostAddress::LocalHost});
        // The ingress lives on the link's queue, as in the application.
        service.setOnOpusPacket(
            [&ingress](const WendrelOpusPacket& p) { ingress.handlePacket(p); });
        // Posted to the queue rather than done directly, so that a decoder is dropped on the same
        // queue that decodes packets and not in the middle of one.
        service.onConnectionClosed = [&ingress, &service](WendrelConnectionId id) {
            service.queue().async([&ingress, id] { ingress.connectionClosed(id); });
        };
        // Runs a question on the link's queue, waits for it and returns the answer. The answer
        // type must be default constructible, and what is returned should be a plain value, not a
        // pointer to a decoder that the queue may drop.
        const auto onQueue = [&service](auto question) {
            decltype(question()) answer{};
            service.queue().sync([&] { answer = question(); });
            return answer;
        };
        service.channelSnapshotProvider = [&rig] { return rig.channels.channels(); };
        // Comes after the callbacks and the snapshot provider are set, so that the first
        // connection already finds them in place.
        service.applySettings();
        QVERIFY(service.isListening());

        // The plug-in finds the link by its name and resolves it.
        QList<ServiceBrowseResult> found;
        auto browse = ServiceBrowser::system().browse(
            kType, this, [](const ServiceBrowseReport&) {},
            [&found](const QList<ServiceBrowseResult>& results, const QList<ServiceBrowseChange>&) {
                // Each report replaces the whole list, so a service that has gone does not linger
                // in it.
                found = results;
            });
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(found.cbegin(), found.cend(),
                                             [](const ServiceBrowseResult& r) {
                                                 return r.name == QLatin1String("Stage-Left");
                                             }),
                                 20000);
        // Copied, because a later report replaces `found`. The search cannot miss: the wait above
        // has just seen the entry, and the event loop has not run since.
        const ServiceBrowseResult link = *std::find_if(
            found.cbegin(), found.cend(),
            [](const ServiceBrowseResult& r) { return r.name == QLatin1String("Stage-Left"); });
        std::optional<ServiceResolution> resolved;
        auto resolve = ServiceBrowser::system().resolve(
            link, this, [&resolved](const ServiceResolution& r) { resolved = r; });
        QTRY_VERIFY_WITH_TIMEOUT(resolved.has_value(), 20000);
        // The callback stores whatever result arrives, a failed one included, so the state is
        // checked before the port and the addresses.
        QCOMPARE(resolved->state, ServiceDiscoveryState::ready);
        // The test sets no port itself, so this is the one the link uses without such a setting.
        QCOMPARE(resolved->port, quint16(38384));
        QVERIFY(resolved->addresses.contains(QHostAddress(QHostAddress::LocalHost)));

        // Mono first, then stereo on a second connection, each with its own phrase.
        const QList<std::pair<QString, quint16>> rounds{{QStringLiteral("turn on the lights"), 1},
                                                        {QStringLiteral("open the stage door"), 2}};
        for (const auto& [phrase, channels] : rounds) {
            // A new plug-in for each round means a new connection, and so a new decoder that can
            // have another channel count.
            WendrelTestPlugin plugin;
            QVERIFY(plugin.connectTo(resolved->port));
            plugin.sendHello();
            plugin.sendSelect(
                QStringLiteral(R"({"channelId":"%1"})").arg(uuidString(a.id)).toUtf8());
            // The three frames are read in a fixed order: the host name, the list of both
            // channels, and the answer to the selection.
            QVERIFY(plugin.waitForFrames(3));
            QCOMPARE(plugin.frames[0].json()["hostName"].toString(), QStringLiteral("Stage-Left"));
            QCOMPARE(plugin.frames[1].json()["channels"].toArray().size(), 2);
            QCOMPARE(plugin.frames[2].json()["ok"].toBool(), true);
            // Read after the replies have arrived, so the connection is known by then; the newest
            // one is last.
            const WendrelConnectionId id = service.connectionIds().constLast();

            const QString wav = m_dir.filePath(QStringLiteral("speech.wav"));
            QVERIFY(TestSpeech::synthesize(phrase, wav, 48000, m_dir.path()));
            std::vector<float> script = readWAVSamples(wav).value_or(WAVSamples()).samples;
            // 24000 samples are half a second. The check also catches a file that could not be
            // read, which leaves the vector empty.
            QVERIFY(script.size() > 24000);
            // Two seconds of silence, 96000 samples, follow the phrase. The rest that encode drops
            // is therefore silence and not the end of a word.
            script.resize(script.size() + 2 * 48000, 0.0f);
            const QList<QByteArray> packets = encode(script, channels);
            QVERIFY(!packets.isEmpty());

            const qsizetype before = messages.size();
            RealTimeSender sender(plugin, packets, channels);
            // The messages of both rounds collect in one list, so the count before the round tells
            // whether a new one has come. An error ends the wait as well and is then shown by the
            // next check, instead of the minute running out.
            QTRY_VERIFY_WITH_TIMEOUT(messages.size() > before || !errors.isEmpty(), 60000);
            // Must come before last() is used: with no errors, the wait can only have ended with a
            // message, so the list is not empty.
            QCOMPARE(errors, QStringList());
            QCOMPARE(messages.last().text, phrase);
            QCOMPARE(messages.last().channelId, std::optional<QUuid>(a.id));
            // Asked while the connection is still open, because closing it drops the decoder.
            QCOMPARE(onQueue([&] { return ingress.decoder(id)->channels(); }), int(channels));
            // The message may arrive while the closing silence is still being sent. Waiting here
            // keeps the sender from using a plug-in that is already closed.
            QTRY_VERIFY_WITH_TIMEOUT(sender.finished(), 20000);

            plugin.close();
            QTRY_VERIFY_WITH_TIMEOUT(!onQueue([&] { return ingress.hasDecoder(id); }), 20000);
        }
        // Looks at every message, as a phrase may have produced more than the last one checked in
        // its round.
        for (const MessageData& message : messages)
            QCOMPARE(message.channelId, std::optional<QUuid>(a.id));

        // The source is stopped first, then the channels it feeds, and last the test waits for the
        // recogniser's registry. In the other order packets could still reach channels that are
        // being stopped.
        service.stop();
        recognizer.stopAllChannels();
        recognizer.waitForRegistry();
    }

private:
    QTemporaryDir m_dir;
    ScopedEnvironment m_env;
};

QTEST_GUILESS_MAIN(TestWendrelLinkEndToEnd)
#include "tst_wendrel_link_e2e.moc"
