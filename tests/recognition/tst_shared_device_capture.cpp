// Captures of several channels of one device share one stream, against the real PulseAudio
// daemon of the test fixture (tests/fixtures/pulseaudio_fixture.sh). The hardware layer is
// wrapped in a layer of our own that counts the streams it opens and forwards everything
// to the real one.
#include <QProcess>
#include <QTest>
#include <atomic>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/console.h"
#include "platform/shared_audio_input_registry.h"
#include "pulse_test_capture.h"
#include "recognition/pulse_audio_input.h"
#include "recognition/spsc_float_ring.h"

namespace {
const QString kTestInput = QStringLiteral("murmelot_test_input");
const QString kTestSink = QStringLiteral("murmelot_test_sink");
const QString kLossySource = QStringLiteral("murmelot_shared_lossy_input");
constexpr int kRate = 48000;
constexpr int kDeadlineMs = 30000;
// One tone per sink channel, far enough apart to tell them apart in half a second.
constexpr double kToneHz[4] = {300.0, 500.0, 700.0, 900.0};

class CountingAudioHardware : public AudioHardware {
public:
    explicit CountingAudioHardware(AudioHardware& real) : m_real(real) {}

    AudioHardwareResult<QList<AudioSourceInfo>> sources() override { return m_real.sources(); }
    AudioHardwareResult<AudioSourceInfo> source(const QString& uid) override {
        return m_real.source(uid);
    }
    AudioHardwareResult<AudioSourceInfo> sourceByIndex(std::uint32_t index) override {
        return m_real.sourceByIndex(index);
    }
    AudioHardwareResult<QString> defaultSourceUid() override { return m_real.defaultSourceUid(); }
    AudioInputOpenResult openInput(const AudioInputRequest& request) override {
        ++opens;
        lastRate = request.sampleRate;
        return m_real.openInput(request);
    }
    void startDeviceNotifications() override { m_real.startDeviceNotifications(); }

    int opens = 0;
    double lastRate = 0;

private:
    AudioHardware& m_real;
};

std::optional<QString> loadLossySource() {
    return loadRemappedMonitor(kLossySource, kTestSink);
}

// Plays `seconds` of kToneHz[c] at amplitude 0.5 into every channel c of the test sink.
void playTones(QProcess& player, int seconds) {
    std::vector<float> frames(std::size_t(kRate) * seconds * 4, 0.0f);
    for (std::size_t i = 0; i < frames.size() / 4; ++i) {
        for (std::size_t c = 0; c < 4; ++c)
            frames[i * 4 + c] =
                float(0.5 * std::sin(2.0 * std::numbers::pi * kToneHz[c] * double(i) / kRate));
    }
    playInterleaved(player, kTestSink, kRate, frames);
}

// The amplitude of the `hz` component of `samples` (a single-bin Fourier transform).
double amplitudeAt(const std::vector<float>& samples, std::size_t from, double hz) {
    std::complex<double> sum;
    const std::size_t n = samples.size() - from;
    for (std::size_t i = 0; i < n; ++i)
        sum += double(samples[from + i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / kRate);
    return n ? 2.0 * std::abs(sum) / double(n) : 0.0;
}

// A subscriber that must never be called once its capture has stopped.
struct Probe {
    explicit Probe(AudioHardware& hardware) : input(hardware) {
        input.onAudioData = [this](std::span<const float> samples) {
            if (stopped.load())
                lateCalls.fetch_add(1);
            std::copy(samples.begin(), samples.end(), sink.begin());
        };
    }
    std::vector<float> sink = std::vector<float>(PulseAudioInput::kMonoBufferFrames);
    std::atomic<bool> stopped{false};
    static inline std::atomic<int> lateCalls{0};
    PulseAudioInput input;
};
}  // namespace

class TestSharedDeviceCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!qgetenv("PULSE_SERVER").isEmpty(),
                 "PULSE_SERVER is not set: run this test through CTest, which starts the "
                 "PulseAudio fixture");
        QVERIFY2(AudioHardware::standard().sources().ok(),
                 "the fixture's PulseAudio daemon does not answer");
    }

    // Channels of a running device join its stream; the last one to stop closes it, and the
    // next start opens it again.
    void channelsOfOneDeviceShareOneStream() {
        CountingAudioHardware hardware(AudioHardware::standard());
        {
            auto first = std::make_unique<RingCapture>(hardware);
            auto second = std::make_unique<RingCapture>(hardware);
            auto third = std::make_unique<RingCapture>(hardware);
            QVERIFY(first->input.start(kTestInput, 1, 0));
            QCOMPARE(hardware.opens, 1);
            QVERIFY(second->input.start(kTestInput, 2, 0));
            QVERIFY(third->input.start(kTestInput, 4, 0));
            QCOMPARE(hardware.opens, 1);
            QCOMPARE(hardware.sharedInputs().openStreamCount(), 1);
            QCOMPARE(second->input.streamSampleRate(), double(kRate));
            QCOMPARE(third->input.captureStreamFormat().channels, 4);
            QCOMPARE(third->input.extractChannelIndex(), 3);

            // The first subscriber leaving takes nothing from the others.
            first->input.stop();
            QCOMPARE(hardware.sharedInputs().openStreamCount(), 1);
            const std::size_t before = (second->drain(), second->received.size());
            QTRY_VERIFY_WITH_TIMEOUT((second->drain(), second->received.size() >= before + 4800),
                                     kDeadlineMs);
            QVERIFY(first->input.start(kTestInput, 3, 0));
            QCOMPARE(hardware.opens, 1);
        }
        QCOMPARE(hardware.sharedInputs().openStreamCount(), 0);
        auto again = std::make_unique<RingCapture>(hardware);
        QVERIFY(again->input.start(kTestInput, 1, 0));
        QCOMPARE(hardware.opens, 2);
        QTRY_VERIFY_WITH_TIMEOUT((again->drain(), again->received.size() >= 4800), kDeadlineMs);
    }

    // Four channels of the device at once, each with its own tone: every capture hears its
    // own input channel and none of the others.
    void eachChannelHearsItsOwnTone() {
        CountingAudioHardware hardware(AudioHardware::standard());
        std::vector<std::unique_ptr<RingCapture>> captures;
        for (int channel = 1; channel <= 4; ++channel) {
            captures.push_back(std::make_unique<RingCapture>(hardware));
            QVERIFY(captures.back()->input.start(kTestInput, channel, 0));
        }
        QCOMPARE(hardware.opens, 1);

        QProcess player;
        playTones(player, 10);
        auto allLoud = [&] {
            bool loud = true;
            for (auto& capture : captures) {
                capture->drain();
                loud = loud && capture->loudSamples() >= std::size_t(kRate);
            }
            return loud;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allLoud(), kDeadlineMs);
        player.kill();
        player.waitForFinished(kDeadlineMs);
        for (auto& capture : captures)
            capture->input.stop();

        for (std::size_t c = 0; c < 4; ++c) {
            const std::vector<float>& received = captures[c]->received;
            std::size_t onset = 0;
            while (onset < received.size() && std::abs(received[onset]) <= 0.05f)
                ++onset;
            // Half a second from the tone's start: whole periods of every tone.
            std::vector<float> window(received.begin() + std::ptrdiff_t(onset),
                                      received.begin() + std::ptrdiff_t(onset + kRate / 2));
            for (std::size_t tone = 0; tone < 4; ++tone) {
                const double amplitude = amplitudeAt(window, 0, kToneHz[tone]);
                const QString what = QStringLiteral("channel %1, %2 Hz: %3")
                                         .arg(c + 1)
                                         .arg(kToneHz[tone])
                                         .arg(amplitude);
                if (tone == c)
                    QVERIFY2(amplitude > 0.4, qPrintable(what));
                else
                    QVERIFY2(amplitude < 0.02, qPrintable(what));
            }
        }
    }

    // A capture at another rate than the running stream's gets a stream of its own at that
    // rate; the first one keeps its rate.
    void anotherRateOpensItsOwnStream() {
        CountingAudioHardware hardware(AudioHardware::standard());
        auto native = std::make_unique<RingCapture>(hardware);
        auto slow = std::make_unique<RingCapture>(hardware);
        QVERIFY(native->input.start(kTestInput, 1, 0));
        QVERIFY(slow->input.start(kTestInput, 2, 16000));
        QCOMPARE(hardware.opens, 2);
        QCOMPARE(hardware.lastRate, 16000.0);
        QCOMPARE(native->input.streamSampleRate(), double(kRate));
        QCOMPARE(slow->input.streamSampleRate(), 16000.0);
        QCOMPARE(hardware.sharedInputs().openStreamCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT((native->drain(), slow->drain(),
                                  native->received.size() >= 9600 && slow->received.size() >= 3200),
                                 kDeadlineMs);
    }

    // The device going away reaches every capture of it, once each; a capture started again
    // while another still holds the ended stream gets a fresh stream.
    void lostDeviceReachesEverySubscriber() {
        std::optional<QString> module = loadLossySource();
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        CountingAudioHardware hardware(AudioHardware::standard());
        auto first = std::make_unique<RingCapture>(hardware);
        auto second = std::make_unique<RingCapture>(hardware);
        QList<int> firstLost;
        QList<int> secondLost;
        first->input.onStreamLost = [&](int status) { firstLost << status; };
        second->input.onStreamLost = [&](int status) { secondLost << status; };
        QVERIFY(first->input.start(kLossySource, 1, 0));
        QVERIFY(second->input.start(kLossySource, 2, 0));
        QCOMPARE(hardware.opens, 1);
        QTRY_VERIFY_WITH_TIMEOUT((second->drain(), second->received.size() >= 4800), kDeadlineMs);

        ConsoleCapture console;
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
        QTRY_VERIFY_WITH_TIMEOUT(firstLost.size() == 1 && secondLost.size() == 1, kDeadlineMs);
        QVERIFY(!first->input.isRunning());
        QVERIFY(!second->input.isRunning());
        QCOMPARE(console.lines().filter(QStringLiteral("❌ 输入设备已断开: ") + kLossySource).size(),
                 2);

        module = loadLossySource();
        QVERIFY2(module && !module->isEmpty(), "pactl load-module failed");
        first->input.stop();
        QVERIFY(first->input.start(kLossySource, 1, 0));
        QCOMPARE(hardware.opens, 2);
        first->received.clear();
        QTRY_VERIFY_WITH_TIMEOUT((first->drain(), first->received.size() >= 4800), kDeadlineMs);
        second->input.stop();
        QCOMPARE(hardware.sharedInputs().openStreamCount(), 1);
        first->input.stop();
        QCOMPARE(hardware.sharedInputs().openStreamCount(), 0);
        QVERIFY(pactl({QStringLiteral("unload-module"), *module}));
        QCOMPARE(firstLost.size(), 1);
        QCOMPARE(secondLost.size(), 1);
    }

    // Subscribers come and go while the stream runs: once stop() returns a capture is never
    // called again, so its owner may free it at once (the sanitizer builds check the frees).
    void stoppedCaptureIsNeverCalledAgain() {
        CountingAudioHardware hardware(AudioHardware::standard());
        auto keeper = std::make_unique<RingCapture>(hardware);
        QVERIFY(keeper->input.start(kTestInput, 1, 0));
        Probe::lateCalls = 0;
        for (int round = 0; round < 200; ++round) {
            auto probe = std::make_unique<Probe>(hardware);
            QVERIFY(probe->input.start(kTestInput, 1 + round % 4, 0));
            probe->input.stop();
            probe->stopped = true;
            probe.reset();
        }
        QCOMPARE(hardware.opens, 1);
        QCOMPARE(Probe::lateCalls.load(), 0);
    }

    // A stream has room for a bounded number of captures; one more is refused with a
    // console line and disturbs none of the others.
    void capturesBeyondTheStreamsRoomAreRefused() {
        CountingAudioHardware hardware(AudioHardware::standard());
        std::vector<std::unique_ptr<RingCapture>> captures;
        for (int i = 0; i < SharedAudioInput::kMaxSubscribers; ++i) {
            captures.push_back(std::make_unique<RingCapture>(hardware, 1 << 16));
            QVERIFY(captures.back()->input.start(kTestInput, 1 + i % 4, 0));
        }
        ConsoleCapture console;
        auto extra = std::make_unique<RingCapture>(hardware, 1 << 16);
        QVERIFY(!extra->input.start(kTestInput, 1, 0));
        QVERIFY(console.contains("❌ 无法创建 AudioUnit 实例 (status: -1)"));
        QCOMPARE(hardware.opens, 1);
        RingCapture& last = *captures.back();
        const std::size_t before = (last.drain(), last.received.size());
        QTRY_VERIFY_WITH_TIMEOUT((last.drain(), last.received.size() >= before + 4800),
                                 kDeadlineMs);
    }
};

QTEST_GUILESS_MAIN(TestSharedDeviceCapture)
#include "tst_shared_device_capture.moc"
