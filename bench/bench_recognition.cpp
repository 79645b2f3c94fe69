// The multi-channel road under load, from the end of speech to the MessageData record on
// the main thread, through every step a finished text takes: the automation rules (20, one
// of which fires an OSC message to a loopback receiver), keyword detection (8 keywords),
// the hand-over and the translation request (Apertium, en-US to es-ES). Speakers take turns
// (2.5 s of synthetic speech, 1 s off, the bursts spread over the cycle) and a stand-in
// whisper-cli takes a fixed 300 ms per run.
//
// Two ways in:
//   plug-in  8 channels fed in real time as the plug-in audio ingress feeds them
//   device   4 channels captured from the PulseAudio fixture's 4-channel test input, the
//            speakers played into its sink; needs PULSE_SERVER (bench/with_pulseaudio.sh)
//
// Prints the median and the 95th percentile of that time, the samples the transcribers
// dropped and how many records went through the automation and keyword steps; then, from
// stamps the transcribers take on the road and the times the stand-in records of its own
// run, where the time from the block that ended each burst's hangover to its MessageData
// goes, and our own share of it (all but the tool's own time).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "automation/automation_action_step.h"
#include "automation/automation_manager.h"
#include "automation/automation_rule.h"
#include "automation/midi_controller.h"
#include "bench_signals.h"
#include "engines/whisper_cli_transcriber.h"
#include "event_wait.h"
#include "fake_midi_backend.h"
#include "fixture_playback.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/apertium_translation_service.h"
#include "platform/audio_hardware.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/speech_service.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "recognition/translation_manager.h"
#include "road_overhead.h"
#include "road_steps.h"
#include "speaker_turns.h"

namespace {

constexpr double kRate = 48000;
constexpr double kOnSeconds = 2.5;
constexpr double kOffSeconds = 1.0;
constexpr int kCycles = 4;
constexpr int kToolDelayMs = 300;
constexpr int kRules = 20;
const QString kTestSink = QStringLiteral("murmelot_test_sink");
const QString kTestInput = QStringLiteral("murmelot_test_input");

enum class Feed { plugIn, device };

// The managers a finished text passes through, real and on a private settings file; MIDI
// (which this machine has no device for) goes to the test double.
struct FinishedTextManagers {
    explicit FinishedTextManagers(const QString& dir)
        : store(dir + QStringLiteral("/settings.json")),
          channels(store),
          automation(Clock::system(), store, std::make_unique<FakeMIDIBackend>(midi)),
          keywords(store,
                   std::make_unique<MIDIController>(std::make_unique<FakeMIDIBackend>(midi))),
          languages(store, SpeechService::standard()),
          translation(std::make_shared<ApertiumTranslationService>()) {
        osc.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&osc, &QUdpSocket::readyRead, [this] {
            while (osc.hasPendingDatagrams()) {
                osc.receiveDatagram();
                ++oscMessages;
            }
        });
        // Rules are tried in order: the one that fires comes last.
        for (int r = 0; r < kRules; ++r) {
            AutomationActionStep step;
            step.id = QUuid::createUuid();
            step.operation = AutomationActionType::osc;
            step.oscHost = QStringLiteral("127.0.0.1");
            step.oscPort = osc.localPort();
            step.oscAddress = QStringLiteral("/cue/%1").arg(r);
            AutomationRule rule;
            rule.id = QUuid::createUuid();
            rule.name = QStringLiteral("Cue %1").arg(r);
            rule.triggerPhrase = r == kRules - 1 ? QStringLiteral("stand by")
                                                 : QStringLiteral("house lights to %1").arg(r);
            rule.actionSequence = {step};
            automation.addRule(rule);
        }
        for (const char* text :
             {"cue", "stage", "lights", "sound", "curtain", "places", "hold", "go"}) {
            Keyword keyword;
            keyword.id = QUuid::createUuid();
            keyword.text = QString::fromLatin1(text);
            keywords.addKeyword(keyword);
        }
    }

    std::shared_ptr<FakeMIDIBackend::World> midi = std::make_shared<FakeMIDIBackend::World>();
    SettingsStore store;
    ChannelManager channels;
    AutomationManager automation;
    KeywordManager keywords;
    LanguageManager languages;
    TranslationManager translation;
    QUdpSocket osc;
    int oscMessages = 0;
};

void runRoad(benchmark::State& state, Feed feed) {
    const int channelCount = int(state.range(0));
    const std::size_t block = feed == Feed::plugIn ? 960 : 480;  // a 20 ms packet, 10 ms
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), kToolDelayMs);
    const StandInToolTimes toolTimes(dir.path(), kOnSeconds);
    if (feed == Feed::device && qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("PULSE_SERVER is not set: run through bench/with_pulseaudio.sh");
        return;
    }

    for (auto _ : state) {
        FinishedTextManagers managers(dir.path());
        SpeakerTurns turns(channelCount, kRate, block, kOnSeconds, kOffSeconds, kCycles);
        std::vector<QUuid> speakerChannels;
        for (int c = 0; c < channelCount; ++c) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QStringLiteral("Speaker %1").arg(c + 1);
            channel.recognitionLocale = QStringLiteral("en-US");
            channel.translationLocale = QStringLiteral("es-ES");
            channel.noiseGateThreshold = 0.01;
            if (feed == Feed::plugIn) {
                channel.wendrelEnabled = true;
            } else {
                channel.audioDeviceUID = kTestInput;
                channel.audioInputChannel = c + 1;
            }
            managers.channels.addChannel(channel);
            speakerChannels.push_back(channel.id);
        }

        int errors = 0;
        int records = 0;
        RoadSteps steps;
        // Each channel's newest timings (main thread), taken by its next record.
        std::map<QUuid, OfflineTranscriber::SegmentTimings> timings;
        int withAutomation = 0;
        int withKeywords = 0;
        auto binding = std::make_shared<MultiChannelBinding>();
        binding->channelManager = &managers.channels;
        binding->automationManager = &managers.automation;
        binding->keywordManager = &managers.keywords;
        binding->languageManager = &managers.languages;
        binding->translationManager = &managers.translation;
        binding->engine = MultiChannelEngineKind::whisper;
        binding->onMessageFinalized = [&](const MessageData& record) {
            ++records;
            withAutomation += record.triggeredAutomation ? 1 : 0;
            withKeywords += record.detectedKeywords.isEmpty() ? 0 : 1;
            const auto arrived = std::chrono::steady_clock::now();
            for (int s = 0; s < channelCount; ++s) {
                const QUuid& id = speakerChannels[std::size_t(s)];
                if (record.channelId != std::optional(id) || !turns.textArrived(s))
                    continue;
                const auto run = toolTimes.runTimesNs(StandInToolTimes::pidOfText(record.text));
                const auto stamped = timings.find(id);
                if (run && stamped != timings.end())
                    steps.add(stamped->second, *run, arrived);
            }
        };
        binding->onError = [&errors](const QString&) { ++errors; };
        // Every path reports the samples it drops on the console, the Whisper status too.
        ConsoleCapture console;
        ChannelRecognizer::Environment environment;
        if (feed == Feed::device)
            environment.hardware = &AudioHardware::standard();
        // The engine's own transcriber, asked for its timings (on the recogniser's queue,
        // before it starts; the timings come on the main thread).
        environment.transcriberFactory = [&timings](MultiChannelEngineKind,
                                                    const OfflineTranscriber::Options& options) {
            std::shared_ptr<OfflineTranscriber> transcriber =
                WhisperCLITranscriber::create(options);
            transcriber->onSegmentTimings =
                [&timings, id = options.channelId](const OfflineTranscriber::SegmentTimings& t) {
                    timings[id] = t;
                };
            return transcriber;
        };
        MultiChannelSpeechRecognizer multi(environment);
        multi.bind(binding);
        multi.startAllChannels();
        if (!waitForEvents([&] { return multi.activeChannelCount() == channelCount; }, 30000)) {
            state.SkipWithError("the channels did not start listening");
            break;
        }

        FixturePlayback playback;
        std::vector<float> frames;
        if (feed == Feed::plugIn) {
            // The plug-in link's thread: every 20 ms one decoded packet per channel.
            turns.play([&](int speaker, std::vector<float>& samples) {
                multi.appendExternalPCM(speakerChannels[std::size_t(speaker)], std::move(samples),
                                        kRate);
            });
        } else {
            if (!playback.open(kTestSink, channelCount, int(kRate))) {
                state.SkipWithError(qPrintable(playback.error()));
                break;
            }
            frames.assign(block * std::size_t(channelCount), 0.0f);
            turns.setOutput([&] {
                playback.write(frames);
                return playback.latency();
            });
            turns.play([&](int speaker, std::vector<float>& samples) {
                for (std::size_t i = 0; i < block; ++i)
                    frames[i * std::size_t(channelCount) + std::size_t(speaker)] = samples[i];
            });
        }
        turns.awaitTexts(10000);
        multi.stopAllChannels();
        multi.waitForRegistry();
        QCoreApplication::processEvents();

        std::int64_t dropped = 0;
        for (const QString& line : console.lines())
            dropped += droppedSamplesInStatus(line);
        const std::vector<double>& latencies = turns.latencies();
        const int bursts = turns.bursts();
        const double median = percentile(latencies, 0.5);
        const double p95 = percentile(latencies, 0.95);
        state.counters["median_ms"] = median;
        state.counters["p95_ms"] = p95;
        state.counters["road_own_share_ms"] = steps.medianOursMs();
        state.counters["dropped_samples"] = double(dropped);
        state.counters["records"] = double(records);
        state.counters["bursts"] = double(bursts);
        state.counters["errors"] = double(errors);
        const QString label =
            QStringLiteral("multi-channel road, %1 %2 channels")
                .arg(channelCount)
                .arg(feed == Feed::plugIn ? QStringLiteral("plug-in") : QStringLiteral("device"));
        std::printf(
            "%s: end of speech -> MessageData median %.1f ms, p95 %.1f ms over %zu of %d "
            "bursts; %d records, %d through a rule (%d OSC messages), %d with keywords; "
            "dropped samples %lld; errors %d\n",
            qPrintable(label), median, p95, latencies.size(), bursts, records, withAutomation,
            managers.oscMessages, withKeywords, static_cast<long long>(dropped), errors);
        steps.print(label + QStringLiteral(", road steps"), QStringLiteral("MessageData"));
    }
}

void BM_PlugInRoad(benchmark::State& state) {
    runRoad(state, Feed::plugIn);
}

void BM_DeviceRoad(benchmark::State& state) {
    runRoad(state, Feed::device);
}

}  // namespace

BENCHMARK(BM_PlugInRoad)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DeviceRoad)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
