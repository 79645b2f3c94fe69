/*
 * Checks how an audio input chooses device, channel and sample rate, and how interleaved blocks
 * become one mono stream, with fake hardware and a fake clock in place of real sound and time. A
 * fixture offers three sources and copies what the input hands out into a ring. Tests call start
 * first, then push blocks, gaps or failures through the receiver held by the hardware, and read
 * the ring, the open stream count or the console. Console text is part of the checked behaviour,
 * so a capture is created before the call whose lines matter.
 */
#include <QTest>
#include <atomic>
#include <cmath>
#include <vector>

#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "platform/console.h"
#include "recognition/pulse_audio_input.h"
#include "recognition/spsc_float_ring.h"

using OptionalInt = std::optional<int>;
// Qt Test stores column values through the meta-type system, so the optional type used for the
// channel column is declared to it here.
Q_DECLARE_METATYPE(OptionalInt)

namespace {
// Interleaved frames whose sample for channel c of frame f is c * 1000 + f.
std::vector<float> numberedFrames(std::uint32_t frames, std::uint32_t channels) {
    std::vector<float> block(std::size_t(frames) * channels);
    // With 4 channels, frame 5 of channel index 2 lands in block[22] and holds 2005, so a sample
    // taken from the wrong channel or frame shows up as a wrong number.
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            block[f * channels + c] = float(c * 1000 + f);
    return block;
}

struct Fixture {
    FakeAudioHardware hardware;
    FakeClock clock;
    // Declared after hardware and clock, so it is built from finished objects and destroyed before
    // them; its destructor still closes the stream on the hardware.
    PulseAudioInput input{hardware, clock};
    // Room for 65536 samples. Nothing is read until a test calls drain, so all the output of a
    // test before that has to fit.
    SpscFloatRing ring{1 << 16};
    // Length of each block passed to onAudioData, in call order.
    std::vector<std::size_t> cycleSizes;

    Fixture() {
        // The channel counts 4, 1 and 0 cover a real choice, a single channel and a device that
        // reports none.
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "quad", "Quad", 4),
                               FakeAudioHardware::makeSource(2, "mono", "Mono", 1),
                               FakeAudioHardware::makeSource(3, "empty", "No Channels", 0)};
        hardware.defaultUid = "quad";
        // What an owner does: copy into its ring and return.
        input.onAudioData = [this](std::span<const float> samples) {
            ring.write(samples);
            cycleSizes.push_back(samples.size());
        };
    }
    // Sizes the vector by what is readable now, so read can fill it completely. Call it after the
    // blocks have been pushed.
    std::vector<float> drain() {
        std::vector<float> out(ring.readAvailable());
        ring.read(out);
        return out;
    }
};
}  // namespace

class TestPulseAudioInput : public QObject {
    Q_OBJECT

private slots:
    // Callers count channels from 1, while the index into a frame counts from 0: channel 3 gives
    // index 2. On the 4-channel device 1 to 4 are in range, and 0, -1 and 5 are refused rather
    // than clamped. In rows that do not start, index is a filler and is not compared.
    void channelSelection_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<OptionalInt>("channel");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("line");

        QTest::newRow("absent: first channel")
            << "quad" << OptionalInt() << true << 0
            << "✅ CoreAudio 输入已启动 - 设备: quad, 使用输入通道: 默认(第 1 路), 设备 4 路, "
               "抽取索引 0";
        QTest::newRow("channel 3")
            << "quad" << OptionalInt(3) << true << 2 << "使用输入通道: 3, 设备 4 路, 抽取索引 2";
        QTest::newRow("last channel") << "quad" << OptionalInt(4) << true << 3 << "抽取索引 3";
        QTest::newRow("channel 5 of 4")
            << "quad" << OptionalInt(5) << false << 0 << "❌ 通道 5 无效，当前设备仅有 4 路输入";
        QTest::newRow("channel 0")
            << "quad" << OptionalInt(0) << false << 0 << "❌ 通道 0 无效，当前设备仅有 4 路输入";
        QTest::newRow("negative") << "quad" << OptionalInt(-1) << false << 0
                                  << "❌ 通道 -1 无效，当前设备仅有 4 路输入";
        // The device reports 0 channels but is opened with 1, so channel 1 is in range and gives
        // index 0.
        QTest::newRow("zero-channel device opens as one")
            << "empty" << OptionalInt(1) << true << 0 << "设备 1 路";
        QTest::newRow("unknown UID")
            << "ghost" << OptionalInt(1) << false << 0 << "❌ 无法找到设备 UID: ghost";
    }

    void channelSelection() {
        QFETCH(QString, uid);
        QFETCH(OptionalInt, channel);
        QFETCH(bool, started);
        QFETCH(int, index);
        QFETCH(QString, line);
        Fixture f;
        ConsoleCapture console;
        // The last argument, 0, asks for the device's own sample rate.
        QCOMPARE(f.input.start(uid, channel, 0), started);
        QVERIFY2(console.contains(line), qPrintable(console.lines().join('\n')));
        QCOMPARE(f.input.isRunning(), started);
        // A refused start must leave no stream open.
        QCOMPARE(f.hardware.openStreams(), started ? 1 : 0);
        if (started) {
            QCOMPARE(f.input.extractChannelIndex(), index);
            // All of the device's channels are recorded, at its own rate.
            QCOMPARE(f.hardware.lastRequest().channels, uid == "quad" ? 4 : 1);
            QCOMPARE(f.hardware.lastRequest().sampleRate, 48000.0);
            QCOMPARE(f.input.streamSampleRate(), 48000.0);
        }
    }

    void defaultDeviceFailures_data() {
        QTest::addColumn<QString>("defaultUid");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines");
        // The device "quad" exists, so the status alone makes this row fail. It writes two lines,
        // one with the status and the general one; the other rows have status 0 and write just the
        // general line.
        QTest::newRow("query fails")
            << "quad" << 6
            << QStringList{"❌ 无法获取默认输入设备 (status: 6)", "❌ 无法获取默认输入设备"};
        QTest::newRow("no default") << "" << 0 << QStringList{"❌ 无法获取默认输入设备"};
        // This UID is not among the fixture's sources.
        QTest::newRow("default vanished") << "gone" << 0 << QStringList{"❌ 无法获取默认输入设备"};
    }

    void defaultDeviceFailures() {
        QFETCH(QString, defaultUid);
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        Fixture f;
        f.hardware.defaultUid = defaultUid;
        f.hardware.defaultStatus = status;
        ConsoleCapture console;
        QVERIFY(!f.input.start(std::nullopt, std::nullopt, 0));
        // Compares the whole list, so an extra line or another order fails too.
        QCOMPARE(console.lines(), lines);
    }

    void defaultDeviceIsServerDefault() {
        Fixture f;
        f.hardware.defaultUid = "mono";
        ConsoleCapture console;
        QVERIFY(f.input.start(std::nullopt, std::nullopt, 0));
        // The request carries the UID that the default was resolved to, while the console line
        // below still calls the device the default.
        QCOMPARE(f.hardware.lastRequest().uid, QStringLiteral("mono"));
        QVERIFY(console.contains("设备: 默认, 使用输入通道: 默认(第 1 路), 设备 1 路"));
    }

    // A requested rate above 0 wins; otherwise the device's rate is used, so -1 on a 96000 Hz
    // device gives 96000. The limits apply to the rate chosen this way, whether it came from the
    // caller or the device.
    void sampleRateLimits_data() {
        QTest::addColumn<double>("deviceRate");
        QTest::addColumn<double>("requested");
        QTest::addColumn<bool>("started");
        QTest::newRow("device rate") << 44100.0 << 0.0 << true;
        QTest::newRow("requested rate wins") << 44100.0 << 16000.0 << true;
        QTest::newRow("negative means device rate") << 96000.0 << -1.0 << true;
        QTest::newRow("device reports 0") << 0.0 << 0.0 << false;
        QTest::newRow("below 8 kHz") << 44100.0 << 7999.0 << false;
        QTest::newRow("above 384 kHz") << 44100.0 << 384001.0 << false;
        QTest::newRow("infinite") << 44100.0 << double(INFINITY) << false;
        // Comparisons such as < and > are false for NaN, so a test for "too low or too high" would
        // let it through. This row requires the limit check to refuse it.
        QTest::newRow("NaN device rate") << double(NAN) << 0.0 << false;
    }

    void sampleRateLimits() {
        QFETCH(double, deviceRate);
        QFETCH(double, requested);
        QFETCH(bool, started);
        Fixture f;
        // Entry 0 is "quad", the device opened below. The rate has to be set before start, which
        // takes it from the source.
        f.hardware.sourceList[0].sampleRate = deviceRate;
        ConsoleCapture console;
        QCOMPARE(f.input.start(QStringLiteral("quad"), 1, requested), started);
        QCOMPARE(console.contains("❌ 采样率无效"), !started);
        QCOMPARE(f.hardware.openStreams(), started ? 1 : 0);
        if (started)
            QCOMPARE(f.input.streamSampleRate(), requested > 0 ? requested : deviceRate);
    }

    void openFailures_data() {
        // The enum travels as an int, a type Qt Test already knows, and is cast back in the test.
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<QString>("line");
        QTest::newRow("cannot create") << int(AudioInputFailure::cannotCreate) << true
                                       << "❌ 无法创建 AudioUnit 实例 (status: 3)";
        QTest::newRow("cannot start")
            << int(AudioInputFailure::cannotStart) << true << "❌ 无法启动 AudioUnit (status: 3)";
        // No open failure is set here: the sample format alone makes start fail.
        QTest::newRow("not float") << int(AudioInputFailure::none) << false
                                   << "⚠️ 暂仅支持 Float PCM，当前格式 flags: 3";
    }

    void openFailures() {
        QFETCH(int, failure);
        QFETCH(bool, isFloat);
        QFETCH(QString, line);
        Fixture f;
        f.hardware.openFailure = AudioInputFailure(failure);
        // The two failure lines print this status; the line for the non-float format prints
        // formatFlags, which is also 3.
        f.hardware.openStatus = 3;
        f.hardware.openFormat.isFloat = isFloat;
        f.hardware.openFormat.formatFlags = 3;
        ConsoleCapture console;
        QVERIFY(!f.input.start(QStringLiteral("quad"), 1, 0));
        QVERIFY2(console.contains(line), qPrintable(console.lines().join('\n')));
        QVERIFY(!f.input.isRunning());
        QCOMPARE(f.hardware.openStreams(), 0);
    }

    void secondStartAndStop() {
        Fixture f;
        QVERIFY(f.input.start(QStringLiteral("quad"), 2, 0));
        ConsoleCapture console;
        // Starting while running is refused silently and changes nothing: the index stays 1, from
        // channel 2, and the single stream stays open.
        QVERIFY(!f.input.start(QStringLiteral("quad"), 3, 0));
        QVERIFY(console.lines().isEmpty());
        QCOMPARE(f.input.extractChannelIndex(), 1);
        QCOMPARE(f.hardware.openStreams(), 1);

        f.input.stop();
        QCOMPARE(console.lines(), QStringList{"🛑 CoreAudio 输入已停止"});
        QCOMPARE(f.hardware.openStreams(), 0);
        QCOMPARE(f.input.streamSampleRate(), 48000.0);  // kept after stop
        // A repeated stop is allowed and adds no second line.
        f.input.stop();
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(f.input.start(QStringLiteral("quad"), 3, 0));  // restartable
    }

    void destructionStopsTheStream() {
        FakeAudioHardware hardware;
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "quad", "Quad", 4)};
        {
            // The inner scope ends the input's life while the hardware lives on, so the stream
            // count can still be read afterwards.
            PulseAudioInput input(hardware);
            QVERIFY(input.start(QStringLiteral("quad"), 1, 0));
            QCOMPARE(hardware.openStreams(), 1);
        }
        QCOMPARE(hardware.openStreams(), 0);
    }

    void picksOutTheChosenChannel_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<int>("channel");
        QTest::addColumn<std::uint32_t>("deviceChannels");
        QTest::addColumn<std::uint32_t>("frames");
        QTest::newRow("channel 3 of 4, 512 frames") << "quad" << 3 << 4u << 512u;
        QTest::newRow("channel 1 of 4, 256 frames") << "quad" << 1 << 4u << 256u;
        QTest::newRow("mono") << "mono" << 1 << 1u << 480u;
        // 100 frames more than the mono buffer holds, so the block has to reach onAudioData in at
        // least two pieces.
        QTest::newRow("longer than the mono buffer")
            << "quad" << 4 << 4u << PulseAudioInput::kMonoBufferFrames + 100;
    }

    void picksOutTheChosenChannel() {
        QFETCH(QString, uid);
        QFETCH(int, channel);
        QFETCH(std::uint32_t, deviceChannels);
        QFETCH(std::uint32_t, frames);
        Fixture f;
        QVERIFY(f.input.start(uid, channel, 0));
        const std::vector<float> block = numberedFrames(frames, deviceChannels);
        // The samples must be in the ring when this call returns, since drain follows at once
        // without a turn of the event loop.
        f.hardware.receiver()->receiveFrames(block.data(), frames, deviceChannels);

        const std::vector<float> mono = f.drain();
        QCOMPARE(mono.size(), std::size_t(frames));
        // Channel 3 with 512 frames must give 2000, 2001 and so on up to 2511. This also catches
        // samples lost, repeated or reordered where a long block is split.
        for (std::uint32_t i = 0; i < frames; ++i)
            QCOMPARE(mono[i], float((channel - 1) * 1000 + i));
        for (std::size_t size : f.cycleSizes)
            QVERIFY(size <= PulseAudioInput::kMonoBufferFrames);
    }

    void gapArrivesAsSilence() {
        Fixture f;
        QVERIFY(f.input.start(QStringLiteral("quad"), 2, 0));
        // Ten frames of four channels. The value is not zero, so audio and silence can be told
        // apart.
        std::vector<float> block(4 * 10, 0.5f);
        f.hardware.receiver()->receiveFrames(block.data(), 10, 4);
        // A gap is counted in frames and yields one zero per frame in the mono stream. That makes
        // 10 + 20 + 10 = 40 samples, and the audio after the gap keeps its place in time.
        f.hardware.receiver()->receiveGap(20);
        f.hardware.receiver()->receiveFrames(block.data(), 10, 4);
        const std::vector<float> mono = f.drain();
        QCOMPARE(mono.size(), std::size_t(40));
        for (int i = 0; i < 40; ++i)
            QCOMPARE(mono[i], (i >= 10 && i < 30) ? 0.0f : 0.5f);
    }

    // Failures are only counted on the audio thread; the line comes from the main thread,
    // at most once per second, with the latest status.
    void renderFailuresAreReportedOncePerSecond() {
        Fixture f;
        QVERIFY(f.input.start(QStringLiteral("quad"), 1, 0));
        ConsoleCapture console;
        AudioInputReceiver* receiver = f.hardware.receiver();
        receiver->receiveFailure(-1);
        receiver->receiveFailure(-2);
        QVERIFY(console.lines().isEmpty());
        // Both failures fall into the same second, so one line appears, with the later status -2.
        f.clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(
            console.lines(),
            QStringList{"❌ AudioUnitRender 失败 (status: -2, requestedBus: 1, callbackBus: 1)"});
        // No failure has come in since the last line, so this second adds nothing.
        f.clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(console.lines().size(), 1);
        receiver->receiveFailure(-3);
        // Fake time is now 2500 ms, between two reports; the next half second reaches 3000 ms and
        // brings the line for -3.
        f.clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(console.lines().size(), 1);
        f.clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(console.lines().size(), 2);
        f.input.stop();
        // Stopping must also end the report timer, or it would go on firing without a stream.
        QCOMPARE(f.clock.activeTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioInput)
#include "tst_pulse_audio_input.moc"
