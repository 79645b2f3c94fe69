// Device list and capture against a real PulseAudio daemon: the test fixture's private
// server with its 4-channel input "murmelot_test_input" (see
// tests/fixtures/pulseaudio_fixture.sh). Audio is played into the fixture's sink with
// pacat and arrives on the same channel of the input in real time.
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engines/offline_transcriber.h"
#include "platform/audio_hardware.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/pulse_audio_hardware.h"
#include "platform/uuid_text.h"
#include "pulse_test_capture.h"
#include "recognition/audio_device_manager.h"
#include "recognition/channel_recognizer.h"
#include "recognition/pulse_audio_input.h"
#include "recognition/spsc_float_ring.h"

namespace {
const QString kTestInput = QStringLiteral("murmelot_test_input");
const QString kTestSink = QStringLiteral("murmelot_test_sink");
constexpr int kRate = 48000;
constexpr int kDeadlineMs = 30000;

// Plays `seconds` of a 440 Hz tone at amplitude 0.5 into 1-based `channel` of the
// 4-channel test sink; every other channel is exact silence.
void playTone(QProcess& player, int channel, int seconds) {
    std::vector<float> frames(std::size_t(kRate) * seconds * 4, 0.0f);
    for (std::size_t i = 0; i < frames.size() / 4; ++i)
        frames[i * 4 + std::size_t(channel - 1)] =
            float(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / kRate));
    playInterleaved(player, kTestSink, kRate, frames);
}

// A source of its own, so unloading it disturbs nothing else: the test sink's monitor
// remapped to 4 channels. Returns the module index, none when pactl failed.
const QString kLossySource = QStringLiteral("murmelot_lossy_input");
std::optional<QString> loadLossySource() {
    return loadRemappedMonitor(kLossySource, kTestSink);
}

double rms(const std::vector<float>& samples, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return samples.size() > from ? std::sqrt(sum / double(samples.size() - from)) : 0.0;
}
}  // namespace

class TestAudioPulse : public QObject {
    Q_OBJECT

private slots:
    // A channel stopped in a test comes back through the main loop to be released; as at
    // the end of the program, that is waited for, so no channel queue ends after the main
    // loop has stopped and leaks what lives on it.
    void cleanup() {
        QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::milliseconds(kDeadlineMs)));
    }

    void initTestCase() {
        const QByteArray server = qgetenv("PULSE_SERVER");
        QVERIFY2(!server.isEmpty(),
                 "PULSE_SERVER is not set: run this test through CTest, which starts the "
                 "PulseAudio fixture");
        const auto sources = AudioHardware::standard().sources();
        QVERIFY2(sources.ok(), qPrintable(QStringLiteral("the fixture's PulseAudio daemon at %1 "
                                                         "does not answer (status %2)")
                                              .arg(QString::fromUtf8(server))
                                              .arg(sources.status)));
    }

    void testInputIsListedWithFourChannelsAndMonitorsHidden() {
        AudioDeviceManager manager(AudioHardware::standard());
        QSignalSpy changed(&manager, &AudioDeviceManager::availableInputDevicesChanged);
        QVERIFY(manager.availableInputDevices().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, kDeadlineMs);

        const auto device = manager.device(kTestInput);
        QVERIFY(device);
        QCOMPARE(device->name, QStringLiteral("Murmelot Test Input"));
        for (const AudioDevice& listed : manager.availableInputDevices())
            QVERIFY2(!listed.id.endsWith(QLatin1String(".monitor")), qPrintable(listed.id));
        QCOMPARE(manager.defaultDevice()->id, kTestInput);

        ConsoleCapture console;
        QCOMPARE(manager.channelCount(kTestInput), 4);
        QVERIFY(console.contains(
            "🔊 设备 'Murmelot Test Input' (UID: murmelot_test_input) 通道数量: 4"));
        QCOMPARE(manager.channelCount(std::nullopt), 4);
        QCOMPARE(manager.channelCount(QStringLiteral("no_such_source")), 1);
        QVERIFY(console.contains("⚠️ 找不到设备 UID: no_such_source"));
    }

    // Two captures of the one device at once: the tone played into channel 3 arrives on
    // channel 3 only; channel 1 stays exactly silent.
    void toneOnChannelThreeArrivesOnlyThere() {
        RingCapture third;
        RingCapture first;
        QVERIFY(third.input.start(kTestInput, 3, 0));
        QVERIFY(first.input.start(kTestInput, 1, 0));
        QCOMPARE(third.input.streamSampleRate(), double(kRate));
        QCOMPARE(third.input.captureStreamFormat().channels, 4);

        QProcess player;
        playTone(player, 3, 10);
        QTRY_VERIFY_WITH_TIMEOUT((third.drain(), first.drain(), third.loudSamples() >= kRate / 2),
                                 kDeadlineMs);
        player.kill();
        player.waitForFinished(kDeadlineMs);
        third.input.stop();
        first.input.stop();
        third.drain();
        first.drain();

        std::size_t onset = 0;
        while (onset < third.received.size() && std::abs(third.received[onset]) <= 0.05f)
            ++onset;
        const double toneRms = rms(third.received, onset);
        QVERIFY2(toneRms > 0.2, qPrintable(QString::number(toneRms)));
        QVERIFY(first.received.size() >= std::size_t(kRate / 2));
        for (float x : first.received)
            QCOMPARE(x, 0.0f);
    }

    void channelFiveOfFourIsRefused() {
        PulseAudioInput input(AudioHardware::standard());
        ConsoleCapture console;
        QVERIFY(!input.start(kTestInput, 5, 0));
        QVERIFY(console.contains("❌ 通道 5 无效，当前设备仅有 4 路输入"));
        QVERIFY(!input.start(QStringLiteral("no_such_source"), 1, 0));
        QVERIFY(console.contains("❌ 无法找到设备 UID: no_such_source"));
    }

    void defaultInputIsCaptured() {
        RingCapture capture;
        QVERIFY(capture.input.start(std::nullopt, std::nullopt, 0));
        QCOMPARE(capture.input.captureStreamFormat().channels, 4);
        QTRY_VERIFY_WITH_TIMEOUT((capture.drain(), capture.received.size() >= 4800), kDeadlineMs);
    }

    // A source that disappears while it is captured: the capture says so (console line,
    // onStreamLost, no longer running); once the source is back a new start captures again.
    void lostSourceIsReportedAndCanBeCapturedAgain() {
        std::optional<QString> module = loadLossySource();
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        RingCapture capture;
        QList<int> lost;
        capture.input.onStreamLost = [&](int status) { lost << status; };
        QVERIFY(capture.input.start(kLossySource, 2, 0));
        QTRY_VERIFY_WITH_TIMEOUT((capture.drain(), capture.received.size() >= 4800), kDeadlineMs);

        ConsoleCapture console;
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kDeadlineMs);
        QVERIFY(lost.first() != 0);
        QVERIFY(!capture.input.isRunning());
        QVERIFY2(console.contains(QStringLiteral("❌ 输入设备已断开: ") + kLossySource),
                 qPrintable(console.lines().join('\n')));

        module = loadLossySource();
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        capture.input.stop();
        QVERIFY(capture.input.start(kLossySource, 2, 0));
        capture.drain();
        capture.received.clear();
        QTRY_VERIFY_WITH_TIMEOUT((capture.drain(), capture.received.size() >= 4800), kDeadlineMs);
        capture.input.stop();
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
        QCOMPARE(lost.size(), 1);
    }

    // A channel recogniser whose device goes away reports it as the channel's error and
    // stops listening; when the device returns it captures again by itself.
    void channelRecaptureAfterTheDeviceReturns() {
        std::optional<QString> module = loadLossySource();
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        ChannelRecognizer::Environment environment;
        environment.hardware = &AudioHardware::standard();
        environment.transcriberFactory = [](MultiChannelEngineKind,
                                            const OfflineTranscriber::Options& options) {
            return OfflineTranscriber::create(
                OfflineEngineProfile::whisper(), options,
                [](OfflineTranscriber&, const RecognitionRequest&) { return QString(); });
        };
        const QUuid id = QUuid::createUuid();
        auto recognizer = ChannelRecognizer::create(id, false, 0.01f, environment);
        QStringList errors;
        QStringList cleared;
        int chunks = 0;
        recognizer->onError = [&](const QString& message) { errors << message; };
        recognizer->onErrorCleared = [&](const QString& message) { cleared << message; };
        recognizer->onInputChunkRMS = [&](float) { ++chunks; };
        recognizer->startPulseAudioInput(MultiChannelEngineKind::whisper, QStringLiteral("en-US"),
                                         kLossySource, 3);
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(chunks > 0, kDeadlineMs);

        ConsoleCapture console;
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, kDeadlineMs);
        QVERIFY(errors.first().startsWith(QStringLiteral("通道 ") + uuidString(id).left(6) +
                                          QStringLiteral(": ")));
        QVERIFY(errors.first().contains(QStringLiteral("输入设备已断开，等待设备恢复")));
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer->isListening(), kDeadlineMs);
        QVERIFY2(console.contains(QStringLiteral("❌ 通道 ") + uuidString(id) +
                                  QStringLiteral(" 输入设备已断开")),
                 qPrintable(console.lines().join('\n')));

        module = loadLossySource();
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        // Captured again: the loss message is withdrawn, word for word.
        QCOMPARE(cleared, errors);
        const int before = chunks;
        QTRY_VERIFY_WITH_TIMEOUT(chunks > before + 5, kDeadlineMs);
        QCOMPARE(errors.size(), 1);

        recognizer->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer->isListening(), kDeadlineMs);
        recognizer.reset();
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
    }

    void loadingAndUnloadingAModulePostsDeviceChanges() {
        AudioDeviceManager manager(AudioHardware::standard());
        QSignalSpy changed(&manager, &AudioDeviceManager::availableInputDevicesChanged);
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, kDeadlineMs);
        QObject observer;
        int posts = 0;
        NotificationCenter::defaultCenter().observe(QStringLiteral("AudioDevicesChanged"),
                                                    &observer,
                                                    [&](const Notification&) { ++posts; });

        const std::optional<QString> module =
            pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                   QStringLiteral("source_name=murmelot_hotplug"), QStringLiteral("channels=2")});
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        QTRY_VERIFY_WITH_TIMEOUT(posts >= 1, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(manager.device(QStringLiteral("murmelot_hotplug")).has_value(),
                                 kDeadlineMs);

        posts = 0;
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
        QTRY_VERIFY_WITH_TIMEOUT(posts >= 1, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.device(QStringLiteral("murmelot_hotplug")).has_value(),
                                 kDeadlineMs);
    }

    // An instance destroyed while its announcement of a change waits on the main thread:
    // the announcement must not reach into the destroyed instance.
    void destroyedInstanceLeavesItsPendingAnnouncementHarmless() {
        auto hardware = std::make_unique<PulseAudioHardware>();
        hardware->startDeviceNotifications();
        QVERIFY(hardware->sources().ok());
        const std::optional<QString> module = pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-null-source"),
             QStringLiteral("source_name=murmelot_short_lived"), QStringLiteral("channels=1")});
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        // The server sends the change before its answer to a later query on the same
        // connection: when the query returns, the announcement is posted and still waits.
        QVERIFY(hardware->sources().ok());
        hardware.reset();
        bool later = false;
        MainThread::post([&later] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, kDeadlineMs);
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
    }

    void shutDownInstanceFailsAtOnce() {
        PulseAudioHardware hardware;
        QVERIFY(hardware.sources().ok());
        hardware.shutDown();
        QVERIFY(!hardware.sources().ok());
        QVERIFY(!hardware.defaultSourceUid().ok());
        hardware.shutDown();
    }
};

QTEST_GUILESS_MAIN(TestAudioPulse)
#include "tst_audio_pulse.moc"
