// The platform multi-channel coordinator: start and stop, the per-chunk level path, the
// live task with its results and errors, the hand-over to the backlog and the channel
// selection carried out. Real channel store and language manager on a private settings
// file; the clock, the audio hardware and the speech service are the test doubles. Plug-in
// (Wendrel) channels feed audio deterministically on the coordinator's queue.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_speech_service.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/private_temp_dir.h"
#include "platform/settings_store.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_error.h"
#include "recognition/coordinator_backlog.h"
#include "recognition/multi_channel_platform_speech_coordinator.h"

using namespace std::chrono_literals;
using Coordinator = MultiChannelPlatformSpeechCoordinator;

namespace {
constexpr int kDeadlineMs = 20000;
const QString kDevice = QStringLiteral("dev4");
const QString kStartFailed =
    QStringLiteral("系统识别：没有可用通道（本地输入失败，且无 Wendrel 频道）");

struct Final {
    QString text;
    QUuid channelId;
    bool operator==(const Final&) const = default;
};

QStringList backlogFiles() {
    return QDir(PrivateTempDir::path())
        .entryList({QStringLiteral("ml-backlog-*")}, QDir::Files | QDir::Hidden);
}

// Everything in a request's audio so far (the request is left empty).
std::vector<float> drained(SpeechServiceBufferRequest& request) {
    std::vector<float> samples;
    std::vector<SpeechServiceBufferRequest::RateRun> runs;
    request.take(samples, runs);
    return samples;
}

// A fake clock that runs a task once, inside the first reading of the time after it was
// armed: a way to make something happen at that moment of the coordinator's work.
class HookedClock : public FakeClock {
public:
    void runAtNextReading(std::function<void()> task) {
        std::lock_guard lock(m_hookMutex);
        m_hook = std::move(task);
    }
    Duration uptime() const override {
        std::function<void()> task;
        {
            std::lock_guard lock(m_hookMutex);
            task = std::exchange(m_hook, {});
        }
        if (task)
            task();
        return FakeClock::uptime();
    }

private:
    mutable std::mutex m_hookMutex;
    mutable std::function<void()> m_hook;
};

struct Rig {
    QTemporaryDir dir;
    SettingsStore store;
    HookedClock clock;
    FakeAudioHardware hardware;
    std::shared_ptr<FakeSpeechService> speech = std::make_shared<FakeSpeechService>();
    ChannelManager channels;
    LanguageManager languages;
    std::unique_ptr<Coordinator> coordinator;

    mutable std::mutex mutex;
    QList<Final> finals;  // written on the coordinator's queue
    int rmsReports = 0;
    // Main thread.
    QStringList errors;
    QStringList clearedErrors;
    QStringList statuses;
    QList<QPair<QUuid, QString>> partials;

    Rig()
        : store(dir.filePath(QStringLiteral("settings.json"))),
          channels(store),
          languages(store, speech) {
        hardware.sourceList = {
            FakeAudioHardware::makeSource(1, kDevice, QStringLiteral("Four"), 4)};
        hardware.defaultUid = kDevice;
        Coordinator::Dependencies dependencies;
        dependencies.speechService = speech;
        dependencies.hardware = &hardware;
        dependencies.clock = &clock;
        dependencies.contextualStrings = [] { return QStringList{QStringLiteral("cue")}; };
        coordinator = std::make_unique<Coordinator>(&channels, &languages, dependencies);
        coordinator->onFinalText = [this](const QString& text, const QUuid& channelId) {
            std::lock_guard lock(mutex);
            finals << Final{text, channelId};
        };
        coordinator->onLivePartial = [this](const QUuid& channelId, const QString& text) {
            partials << qMakePair(channelId, text);
        };
        coordinator->onError = [this](const QString& message) { errors << message; };
        coordinator->onErrorCleared = [this](const QString& message) { clearedErrors << message; };
        coordinator->onStatus = [this](const QString& line) { statuses << line; };
        coordinator->onChannelRMS = [this](const QUuid&, float) {
            std::lock_guard lock(mutex);
            ++rmsReports;
        };
    }
    ~Rig() { coordinator.reset(); }

    Channel add(const QString& name, bool wendrel = true) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = name;
        channel.wendrelEnabled = wendrel;
        if (!wendrel) {
            channel.audioDeviceUID = kDevice;
            channel.audioInputChannel = 3;
        }
        channels.addChannel(channel);
        return channel;
    }

    // Starts and waits until the start has run.
    void start() {
        coordinator->start(channels.channels());
        coordinator->snapshot();
    }

    // `count` chunks of `size` samples of constant `value`, then waits until they are in.
    void feed(const QUuid& channel, int count, std::size_t size, double rate, float value) {
        for (int i = 0; i < count; ++i)
            coordinator->appendExternalPCM(channel, std::vector<float>(size, value), rate);
        coordinator->snapshot();
    }

    void tick() { clock.advance(140ms); }

    // The live channel silent for a second until the first tick, which suspends the session
    // and awaits the live task's final result.
    void suspendAfterSilence(const QUuid& liveChannel) {
        feed(liveChannel, 1, 48000, 48000, 0.0f);
        clock.advance(180ms);
    }

    // Half a second of words, then a second of quiet (in 20 ms chunks at 48 kHz): the
    // channel's segment is closed after its hangover and its level has fallen far below
    // the gate.
    void speakThenFallQuiet(const QUuid& channel) {
        feed(channel, 25, 960, 48000, 0.5f);
        feed(channel, 50, 960, 48000, 0.0f);
    }

    QList<Final> finalTexts() const {
        std::lock_guard lock(mutex);
        return finals;
    }
    int reports() const {
        std::lock_guard lock(mutex);
        return rmsReports;
    }
};
}  // namespace

class TestCoordinator : public QObject {
    Q_OBJECT

private slots:
    // --- Start, stop and the level gate ---

    void emptyChannelListOnlyReportsIt() {
        Rig rig;
        rig.coordinator->start({});
        rig.coordinator->snapshot();
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{QStringLiteral("没有可启动的通道")},
                                  kDeadlineMs);
        QCoreApplication::processEvents();
        QVERIFY(rig.statuses.isEmpty());
        QCOMPARE(rig.speech->taskCount(), 0);
        QCOMPARE(rig.coordinator->alivePipeCount(), 0);
        QVERIFY(!rig.coordinator->snapshot().selectionTimerRunning);
    }

    void levelThreshold_data() {
        QTest::addColumn<bool>("inStore");
        QTest::addColumn<std::optional<double>>("noiseGate");
        QTest::addColumn<float>("gate");
        QTest::newRow("zero is raised") << true << std::optional<double>(0.0) << 0.001f;
        QTest::newRow("0.5 is capped") << true << std::optional<double>(0.5) << 0.2f;
        QTest::newRow("0.03 kept") << true << std::optional<double>(0.03) << 0.03f;
        QTest::newRow("unset") << true << std::optional<double>() << 0.012f;
        QTest::newRow("not in the store") << false << std::optional<double>() << 0.01f;
    }
    void levelThreshold() {
        QFETCH(bool, inStore);
        QFETCH(std::optional<double>, noiseGate);
        QFETCH(float, gate);
        Channel channel;
        channel.noiseGateThreshold = noiseGate;
        QCOMPARE(Coordinator::levelThreshold(inStore ? std::optional(channel) : std::nullopt),
                 gate);

        // The live path uses the same gate: a chunk exactly at it is speech and resets the
        // silence, one just below adds to it.
        Rig rig;
        Channel measured = rig.add(QStringLiteral("Measured"));
        measured.noiseGateThreshold = noiseGate;
        rig.channels.updateChannel(measured);
        rig.start();
        const QUuid id = inStore ? measured.id : QUuid::createUuid();
        // 16 equal samples: their RMS is the sample value exactly.
        rig.feed(id, 1, 16, 48000, std::nextafter(gate, 0.0f));
        QVERIFY(rig.coordinator->snapshot().silenceSecByChannel.value(id) > 0);
        rig.feed(id, 1, 16, 48000, gate);
        QCOMPARE(rig.coordinator->snapshot().silenceSecByChannel.value(id), 0.0);
    }

    // A changed noise gate applies to the next chunk, without a restart.
    void changedNoiseGateAppliesAtOnce() {
        Rig rig;
        rig.add(QStringLiteral("Live"));
        Channel other = rig.add(QStringLiteral("Other"));
        rig.start();
        rig.feed(other.id, 1, 1000, 48000, 0.05f);
        QCOMPARE(rig.coordinator->snapshot().silenceSecByChannel.value(other.id), 0.0);
        other.noiseGateThreshold = 0.1;
        rig.channels.updateChannel(other);
        rig.coordinator->snapshot();  // the refresh queued by the change has run
        rig.feed(other.id, 1, 1000, 48000, 0.05f);
        QVERIFY(rig.coordinator->snapshot().silenceSecByChannel.value(other.id) > 0);
    }

    void silenceSmoothingAndReports() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.start();

        // A silent 1,024-sample chunk at 48 kHz adds 1024/48000 s; an empty one adds nothing.
        rig.feed(b.id, 1, 1024, 48000, 0.0f);
        QVERIFY(qFuzzyCompare(rig.coordinator->snapshot().silenceSecByChannel.value(b.id),
                              1024.0 / 48000.0));
        QCOMPARE(
            QString::number(rig.coordinator->snapshot().silenceSecByChannel.value(b.id), 'f', 6),
            QStringLiteral("0.021333"));
        rig.coordinator->appendExternalPCM(b.id, {}, 48000);
        QVERIFY(qFuzzyCompare(rig.coordinator->snapshot().silenceSecByChannel.value(b.id),
                              1024.0 / 48000.0));

        // Smoothing from 0: 0.18 L, 0.3276 L, 0.4486 L.
        const float levels[] = {0.18f, 0.3276f, 0.448632f};
        for (const float expected : levels) {
            rig.feed(a.id, 1, 480, 48000, 0.5f);
            QVERIFY(qAbs(rig.coordinator->snapshot().rmsByChannel.value(a.id) - expected * 0.5f) <
                    1e-5f);
        }

        // Chunks every 20 ms: one report about every 60 ms, none before 0.055 s.
        QCOMPARE(rig.reports(), 0);
        for (int i = 0; i < 30; ++i) {
            rig.clock.advance(20ms);
            rig.feed(b.id, 1, 960, 48000, 0.0f);
        }
        QCOMPARE(rig.reports(), 10);
    }

    // The first channel's capture fails, the second is a plug-in channel: it goes live, the
    // status line counts 0 local and 1 plug-in channel, and the views follow it.
    void firstAliveChannelGoesLive() {
        Rig rig;
        rig.languages.setGlobalRecognitionLocale(QStringLiteral("en-US"));
        Channel failing = rig.add(QStringLiteral("Broken"), false);
        failing.audioDeviceUID = QStringLiteral("missing");
        rig.channels.updateChannel(failing);
        Channel plugin = rig.add(QStringLiteral("Plugin"));
        plugin.recognitionLocale = QStringLiteral("zh-CN");
        rig.channels.updateChannel(plugin);
        const Channel plain = rig.add(QStringLiteral("Plain"));
        rig.channels.setActiveChannelId(failing.id);
        rig.start();

        const Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QCOMPARE(snapshot.activeChannelId, std::optional(plugin.id));
        QCOMPARE(snapshot.localeByChannel.value(plugin.id), QStringLiteral("zh-CN"));
        QCOMPARE(snapshot.localeByChannel.value(plain.id), QStringLiteral("en-US"));
        QCOMPARE(snapshot.pipeCount, 3);
        QVERIFY(snapshot.utteranceLocksChannelSwitch);
        QVERIFY(snapshot.selectionTimerRunning);
        QCOMPARE(rig.coordinator->alivePipeCount(), 2);
        QCOMPARE(rig.speech->liveTaskCount(), 1);
        const FakeSpeechService::Started task = rig.speech->task(0);
        QCOMPARE(task.locale, QStringLiteral("zh-CN"));
        QCOMPARE(task.request->options().contextualStrings, QStringList{QStringLiteral("cue")});
        QCOMPARE(task.request->options().taskHint, SpeechTaskHint::dictation);
        QVERIFY(task.request->options().shouldReportPartialResults);
        QTRY_COMPARE_WITH_TIMEOUT(rig.channels.activeChannelId(), std::optional(plugin.id),
                                  kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.statuses,
            QStringList{QStringLiteral("系统语音识别：本地 0 路 / Wendrel 2 路；单路实时，一句未完"
                                       "不切通道（能量约每 0.14s 评估）")},
            kDeadlineMs);
    }

    void noAliveChannelStartsNothing() {
        Rig rig;
        Channel failing = rig.add(QStringLiteral("Broken"), false);
        failing.audioDeviceUID = QStringLiteral("missing");
        rig.channels.updateChannel(failing);
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{kStartFailed}, kDeadlineMs);
        QVERIFY(!rig.coordinator->snapshot().selectionTimerRunning);
        QCOMPARE(rig.speech->taskCount(), 0);
        QCOMPARE(rig.coordinator->alivePipeCount(), 0);
    }

    void liveTaskCannotStart_data() {
        QTest::addColumn<bool>("authorised");
        QTest::addColumn<QString>("error");
        QTest::addColumn<std::size_t>("queued");
        QTest::newRow("not authorised")
            << false << QStringLiteral("需要语音识别权限") << std::size_t(5000);
        // A language that cannot be recognised sets the channel aside: nothing is queued.
        QTest::newRow("locale unavailable")
            << true << QStringLiteral("系统识别：SFSpeech 不可用（fr-FR）") << std::size_t(0);
    }
    void liveTaskCannotStart() {
        QFETCH(bool, authorised);
        QFETCH(QString, error);
        QFETCH(std::size_t, queued);
        Rig rig;
        if (!authorised)
            rig.speech->setAuthorizationStatus(SpeechAuthorizationStatus::denied);
        Channel channel = rig.add(QStringLiteral("A"));
        channel.recognitionLocale = QStringLiteral("fr-FR");
        rig.channels.updateChannel(channel);
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{error}, kDeadlineMs);
        QCOMPARE(rig.speech->taskCount(), 0);
        // With no live task the channel's audio is kept in its backlog, unless it could
        // never be recognised.
        rig.feed(channel.id, 5, 1000, 48000, 0.5f);
        QCOMPARE(rig.coordinator->backlog().openSegmentLength(channel.id), queued);
    }

    // One channel whose language the service lacks is set aside for the run: its error
    // comes once, its speech is dropped and never draws the live task, and the other
    // channels are recognised.
    void channelWithAMissingLanguageIsSetAside_data() {
        QTest::addColumn<int>("missing");
        QTest::newRow("first of three") << 0;
        QTest::newRow("second of three") << 1;
    }
    void channelWithAMissingLanguageIsSetAside() {
        QFETCH(int, missing);
        Rig rig;
        QList<Channel> made;
        for (int i = 0; i < 3; ++i) {
            Channel channel = rig.add(QStringLiteral("Ch%1").arg(i + 1));
            channel.recognitionLocale =
                i == missing ? QStringLiteral("fr-FR") : QStringLiteral("en-US");
            rig.channels.updateChannel(channel);
            made << channel;
        }
        const QUuid setAside = made.at(missing).id;
        const QUuid firstLive = made.at(missing == 0 ? 1 : 0).id;
        const QUuid last = made.at(2).id;
        const QString error = QStringLiteral("系统识别：SFSpeech 不可用（fr-FR）");
        rig.start();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(firstLive));
        QCOMPARE(rig.speech->liveTaskCount(), 1);
        QCOMPARE(rig.speech->task(0).locale, QStringLiteral("en-US"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{error}, kDeadlineMs);

        // The live channel falls silent and its task ends.
        rig.feed(firstLive, 1, 48000, 48000, 0.0f);
        rig.clock.advance(180ms);
        QVERIFY(rig.coordinator->snapshot().isSessionSuspended);
        rig.clock.advance(Coordinator::kFinalResultWait);

        // The set-aside channel speaks loudly: nothing is queued, nothing starts.
        rig.feed(setAside, 10, 960, 48000, 0.5f);
        rig.tick();
        rig.tick();
        QCOMPARE(rig.speech->liveTaskCount(), 1);
        QCOMPARE(rig.coordinator->backlog().openSegmentLength(setAside), std::size_t(0));
        QCOMPARE(rig.coordinator->backlog().segmentCount(setAside), std::size_t(0));
        QVERIFY(rig.coordinator->snapshot().isSessionSuspended);

        // The last channel speaks more quietly: it is resumed and recognised.
        rig.feed(last, 10, 960, 48000, 0.2f);
        rig.tick();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(last));
        QCOMPARE(rig.speech->liveTaskCount(), 2);
        rig.speech->deliverResult(1, QStringLiteral("next cue"), true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.finalTexts(),
                                  (QList<Final>{{QStringLiteral("next cue"), last}}), kDeadlineMs);
        QCoreApplication::processEvents();
        QCOMPARE(rig.errors, QStringList{error});
    }

    // A channel whose language goes away during the run is set aside when the session
    // would move to it: the speech it queued meanwhile, which nothing can recognise any
    // more, leaves the backlog with it instead of holding its memory for the rest of the run.
    void aChannelSetAsideDuringTheRunDropsItsQueuedSpeech() {
        Rig rig;
        Channel a = rig.add(QStringLiteral("A"));
        a.recognitionLocale = QStringLiteral("en-US");
        rig.channels.updateChannel(a);
        Channel b = rig.add(QStringLiteral("B"));
        b.recognitionLocale = QStringLiteral("zh-CN");
        rig.channels.updateChannel(b);
        rig.start();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(a.id));

        // B speaks while A is live: its speech is queued.
        rig.feed(b.id, 40, 1280, 16000, 0.09f);
        QVERIFY(rig.coordinator->backlog().totalSamples(b.id) >= std::size_t(40 * 1280));

        // Its language goes; A falls silent, and the session would resume on B.
        rig.speech->setAvailableLocales({QStringLiteral("en-US")});
        rig.feed(a.id, 1, 48000, 48000, 0.0f);
        rig.clock.advance(180ms);
        rig.clock.advance(Coordinator::kFinalResultWait);
        rig.feed(b.id, 10, 1280, 16000, 0.09f);
        rig.tick();
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors,
                                  QStringList{QStringLiteral("系统识别：SFSpeech 不可用（zh-CN）")},
                                  kDeadlineMs);
        QCOMPARE(rig.speech->liveTaskCount(), 1);
        QCOMPARE(rig.coordinator->backlog().totalSamples(b.id), std::size_t(0));
        QCOMPARE(rig.coordinator->backlog().segmentCount(b.id), std::size_t(0));
        QCOMPARE(rig.coordinator->backlog().openSegmentLength(b.id), std::size_t(0));

        // Set aside, it queues nothing more.
        rig.feed(b.id, 10, 1280, 16000, 0.09f);
        rig.tick();
        QCOMPARE(rig.coordinator->backlog().totalSamples(b.id), std::size_t(0));
        QCOMPARE(rig.speech->liveTaskCount(), 1);
    }

    // --- The device capture ---

    void deviceChannelReachesLiveRequestInChunks() {
        Rig rig;
        Channel channel = rig.add(QStringLiteral("Mic"), false);
        channel.intercomOptimizationEnabled = false;
        rig.channels.updateChannel(channel);
        rig.start();
        QCOMPARE(rig.coordinator->alivePipeCount(), 1);
        QCOMPARE(rig.hardware.lastRequest().channels, 4u);
        AudioInputReceiver* receiver = rig.hardware.receiver();
        QVERIFY(receiver);
        // Two cycles of 700 frames, 4 interleaved channels, input 3 at 0.25.
        std::vector<float> interleaved(700 * 4, 0.0f);
        for (std::size_t frame = 0; frame < 700; ++frame)
            interleaved[frame * 4 + 2] = 0.25f;
        receiver->receiveFrames(interleaved.data(), 700, 4);
        receiver->receiveFrames(interleaved.data(), 700, 4);

        const std::shared_ptr<SpeechServiceBufferRequest> request = rig.speech->task(0).request;
        // 1,400 frames make two whole 512-frame chunks; the rest waits for the next cycle.
        QTRY_COMPARE_WITH_TIMEOUT(request->appendedBufferCount(), std::size_t(2), kDeadlineMs);
        const std::vector<float> samples = drained(*request);
        QCOMPARE(samples.size(), std::size_t(1024));
        QVERIFY(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.25f; }));
        rig.coordinator->stop();
        QCOMPARE(rig.hardware.openStreams(), 0);
        QCOMPARE(rig.coordinator->alivePipeCount(), 0);
    }

    // A device input that goes away is reported, stops counting as alive and ends the live
    // utterance; after the next device change it is captured again and feeds the session.
    void lostInputIsReportedAndCapturedAgain() {
        Rig rig;
        Channel channel = rig.add(QStringLiteral("Mic"), false);
        rig.start();
        QCOMPARE(rig.coordinator->alivePipeCount(), 1);
        const std::shared_ptr<SpeechServiceBufferRequest> request = rig.speech->task(0).request;

        rig.hardware.receiver()->receiveStreamEnd(12);
        const QString lost = QStringLiteral("系统识别：通道 Mic 输入设备已断开，等待设备恢复");
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{lost}, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.coordinator->alivePipeCount(), 0, kDeadlineMs);
        Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QVERIFY(snapshot.isSessionSuspended);
        QVERIFY(request->isEnded());
        QCOMPARE(rig.hardware.openStreams(), 0);

        rig.hardware.announceChange();
        QTRY_COMPARE_WITH_TIMEOUT(rig.coordinator->alivePipeCount(), 1, kDeadlineMs);
        QCOMPARE(rig.hardware.openStreams(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.statuses.contains(QStringLiteral("系统识别：通道 Mic 输入设备已恢复")),
            kDeadlineMs);
        // The loss no longer holds: its message is withdrawn, once.
        QTRY_COMPARE_WITH_TIMEOUT(rig.clearedErrors, QStringList{lost}, kDeadlineMs);

        // Speech on the recaptured input resumes the session on it.
        rig.clock.advance(Coordinator::kFinalResultWait);
        std::vector<float> interleaved(960 * 4, 0.0f);
        for (std::size_t frame = 0; frame < 960; ++frame)
            interleaved[frame * 4 + 2] = 0.25f;
        for (int i = 0; i < 10; ++i)
            rig.hardware.receiver()->receiveFrames(interleaved.data(), 960, 4);
        QTRY_VERIFY_WITH_TIMEOUT(
            (rig.tick(), rig.speech->liveTaskCount() == 2 &&
                             rig.coordinator->snapshot().activeChannelId == channel.id),
            kDeadlineMs);
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(rig.clearedErrors.size(), 1);
    }

    // An input lost while its channel speaks no longer counts as loud: its last level is
    // not kept as a candidate, so the session does not move to the dead channel and stay
    // there while another channel's speech waits in its queue.
    void lostInputKeepsNoLevel() {
        Rig rig;
        const Channel mic = rig.add(QStringLiteral("Mic"), false);
        const Channel b = rig.add(QStringLiteral("B"));
        rig.start();
        std::vector<float> interleaved(960 * 4, 0.0f);
        for (std::size_t frame = 0; frame < 960; ++frame)
            interleaved[frame * 4 + 2] = 0.25f;
        for (int i = 0; i < 20; ++i)
            rig.hardware.receiver()->receiveFrames(interleaved.data(), 960, 4);
        // 19,200 frames: 37 whole chunks reach the live request.
        QTRY_COMPARE_WITH_TIMEOUT(rig.speech->task(0).request->appendedBufferCount(),
                                  std::size_t(37), kDeadlineMs);
        QVERIFY(rig.coordinator->snapshot().rmsByChannel.value(mic.id) > 0.2f);

        rig.hardware.receiver()->receiveStreamEnd(12);
        QTRY_COMPARE_WITH_TIMEOUT(rig.coordinator->alivePipeCount(), 1, kDeadlineMs);
        QCOMPARE(rig.coordinator->snapshot().rmsByChannel.value(mic.id), 0.0f);
        rig.clock.advance(Coordinator::kFinalResultWait);
        rig.tick();
        QVERIFY(rig.coordinator->snapshot().isSessionSuspended);
        QCOMPARE(rig.speech->liveTaskCount(), 1);

        rig.feed(b.id, 10, 960, 48000, 0.5f);
        rig.tick();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(b.id));
        QCOMPARE(rig.speech->liveTaskCount(), 2);
    }

    // --- Live results, errors and the backlog ---

    // A final result hands its text over, clears the live line and drains the other
    // channels' queued speech from files (their own channel ids), then restarts the live
    // task on the same channel. No temporary file is left.
    void finalResultDrainsTheOthersThenRestarts() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.speech->setFileResponder([](const FakeSpeechService::Started&) {
            return std::optional<QString>(QStringLiteral(" queued words "));
        });
        rig.start();
        rig.feed(b.id, 25, 960, 48000, 0.5f);  // 0.5 s of speech
        rig.feed(b.id, 45, 960, 48000, 0.0f);  // 0.9 s of silence closes the segment
        QCOMPARE(rig.coordinator->backlog().segmentCount(b.id), std::size_t(1));

        rig.speech->deliverResult(0, QStringLiteral("stop the"), false);
        rig.speech->deliverResult(0, QStringLiteral("stop the show"), true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.speech->liveTaskCount(), 2, kDeadlineMs);
        QCOMPARE(rig.finalTexts(), (QList<Final>{{QStringLiteral("stop the show"), a.id},
                                                 {QStringLiteral("queued words"), b.id}}));
        QCOMPARE(rig.speech->fileTaskCount(), 1);
        QVERIFY(rig.speech->task(0).task->isCancelled());
        const Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QVERIFY(!snapshot.isDrainingBacklog);
        QVERIFY(snapshot.utteranceLocksChannelSwitch);
        QCOMPARE(snapshot.activeChannelId, std::optional(a.id));
        QVERIFY(snapshot.currentPartial.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.partials,
            (QList<QPair<QUuid, QString>>{{a.id, QStringLiteral("stop the")},
                                          {a.id, QStringLiteral("stop the show")},
                                          {a.id, QString()}}),
            kDeadlineMs);
        QVERIFY(backlogFiles().isEmpty());
    }

    void blankFinalStillDrains() {
        Rig rig;
        rig.add(QStringLiteral("A"));
        rig.start();
        rig.speech->deliverResult(0, QStringLiteral("  \n"), true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.speech->liveTaskCount(), 2, kDeadlineMs);
        QVERIFY(rig.finalTexts().isEmpty());
    }

    // A cancelled task's late words are ignored, even when its channel is live again: no
    // duplicated text, no spurious drain.
    void resultsOfAnEndedTaskAreIgnored() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        rig.start();
        rig.feed(a.id, 1, 48000, 48000, 0.0f);  // a second of silence: suspended
        rig.clock.advance(180ms);
        QVERIFY(rig.coordinator->snapshot().isSessionSuspended);
        rig.clock.advance(Coordinator::kFinalResultWait);  // no final: the task is cancelled
        QVERIFY(rig.speech->task(0).task->isCancelled());
        rig.feed(a.id, 10, 960, 48000, 0.5f);  // speaks again: resumed
        rig.tick();
        QCOMPARE(rig.speech->liveTaskCount(), 2);
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(a.id));

        rig.speech->deliverResult(0, QStringLiteral("late words"), true);
        rig.speech->deliverError(0, 1, QStringLiteral("Late failure"));
        const Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QVERIFY(rig.finalTexts().isEmpty());
        QVERIFY(!snapshot.isDrainingBacklog);
        QVERIFY(snapshot.currentPartial.isEmpty());
        QVERIFY(snapshot.utteranceLocksChannelSwitch);
        QCOMPARE(rig.speech->taskCount(), 2);
        QCoreApplication::processEvents();
        QVERIFY(rig.errors.isEmpty());
    }

    void liveErrors_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("reported");  // empty: nothing
        QTest::addColumn<bool>("unlocks");
        const QString af = QString::fromLatin1(SpeechServiceError::kDomain);
        QTest::newRow("no speech")
            << af << 1110 << QStringLiteral("No speech detected") << QString() << false;
        // Decided by domain and code: the description plays no part.
        QTest::newRow("no speech, other text")
            << af << 1110 << QStringLiteral("Boom") << QString() << false;
        QTest::newRow("no-speech words, other code")
            << QStringLiteral("other") << 7 << QStringLiteral("未检测到语音")
            << QStringLiteral("系统识别：未检测到语音") << true;
        QTest::newRow("speech not detected, other domain")
            << QStringLiteral("other") << 7 << QStringLiteral("Speech not detected")
            << QStringLiteral("系统识别：Speech not detected") << true;
        QTest::newRow("1101")
            << af << 1101 << QStringLiteral("Limited")
            << QStringLiteral("系统多路识别受限(1101)，请在设置中改用 Whisper 或检查网络/离线选项")
            << true;
        QTest::newRow("1101 in another domain")
            << QStringLiteral("other") << 1101 << QStringLiteral("Limited")
            << QStringLiteral("系统识别：Limited") << true;
        QTest::newRow("cancelled, any text")
            << af << 301 << QStringLiteral("Boom") << QString() << true;
        QTest::newRow("cancel words, other code")
            << af << 1 << QStringLiteral("Request CANCELED")
            << QStringLiteral("系统识别：Request CANCELED") << true;
        QTest::newRow("other") << af << 1 << QStringLiteral("Boom")
                               << QStringLiteral("系统识别：Boom") << true;
    }
    void liveErrors() {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(QString, reported);
        QFETCH(bool, unlocks);
        Rig rig;
        rig.add(QStringLiteral("A"));
        rig.start();
        rig.speech->deliverError(0, code, description, domain);
        QCOMPARE(rig.coordinator->snapshot().utteranceLocksChannelSwitch, !unlocks);
        if (!reported.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{reported}, kDeadlineMs);
        QCoreApplication::processEvents();
        QCOMPARE(rig.errors, reported.isEmpty() ? QStringList() : QStringList{reported});
        QCOMPARE(rig.speech->liveTaskCount(), 1);  // no restart after an error
    }

    // --- The channel selection carried out ---

    // Silent for 0.98 s: nothing; at 1.0 s the live request's audio ends and the task is
    // given three seconds for its final result. The final, when it comes, is the record;
    // otherwise the unfinished text is. No new task starts meanwhile, and the suspension is
    // reported once.
    void suspensionAfterASecondOfSilence_data() {
        QTest::addColumn<bool>("finalComes");
        QTest::addColumn<QString>("record");
        QTest::newRow("final in time") << true << QStringLiteral("hello there friend");
        QTest::newRow("no final") << false << QStringLiteral("hello there");
    }
    void suspensionAfterASecondOfSilence() {
        QFETCH(bool, finalComes);
        QFETCH(QString, record);
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.start();
        const std::shared_ptr<SpeechServiceBufferRequest> request = rig.speech->task(0).request;
        rig.speech->deliverResult(0, QStringLiteral(" hello there "), false);
        rig.feed(a.id, 1, 47040, 48000, 0.0f);  // 0.98 s, while the clock runs
        rig.clock.advance(880ms);
        rig.tick();
        QVERIFY(!rig.coordinator->snapshot().isSessionSuspended);
        QVERIFY(!request->isEnded());
        QVERIFY(rig.finalTexts().isEmpty());

        rig.feed(a.id, 1, 960, 48000, 0.0f);  // 1.0 s
        QVERIFY(rig.coordinator->snapshot().silenceSecByChannel.value(a.id) >= 1.0);
        rig.tick();
        Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QVERIFY(snapshot.isSessionSuspended);
        QVERIFY(snapshot.isAwaitingFinal);
        QVERIFY(!snapshot.hasLiveRequest);
        QVERIFY(!snapshot.utteranceLocksChannelSwitch);
        QVERIFY(request->isEnded());
        QVERIFY(!rig.speech->task(0).task->isCancelled());
        QVERIFY(rig.finalTexts().isEmpty());

        // Speech elsewhere does not start a task while the final may still come.
        rig.feed(b.id, 10, 960, 48000, 0.5f);
        rig.clock.advance(2900ms);
        QCOMPARE(rig.speech->liveTaskCount(), 1);
        QVERIFY(rig.finalTexts().isEmpty());

        if (finalComes)
            rig.speech->deliverResult(0, QStringLiteral("hello there friend"), true);
        else
            rig.clock.advance(100ms);
        snapshot = rig.coordinator->snapshot();
        QVERIFY(!snapshot.isAwaitingFinal);
        QCOMPARE(rig.finalTexts(), (QList<Final>{{record, a.id}}));
        if (!finalComes)
            QVERIFY(rig.speech->task(0).task->isCancelled());
        QCOMPARE(rig.speech->liveTaskCount(), 1);
        const QString line = QStringLiteral("系统识别：优先通道静音超 1.0s，已挂起实时识别");
        QTRY_VERIFY_WITH_TIMEOUT(rig.statuses.contains(line), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.partials.contains(qMakePair(a.id, QString())), kDeadlineMs);
        QCOMPARE(rig.statuses.count(line), 1);

        // While suspended the channel's audio is queued for the next live task.
        rig.feed(a.id, 3, 960, 48000, 0.001f);
        QVERIFY(!rig.coordinator->snapshot().hasLiveRequest);
    }

    // Speech that begins while the tick that found a second of silence is making its plan:
    // its first chunk reaches the live request, so that request stays open and the task
    // that heard the start of the words hears them to the end. Ending it would leave the
    // start in a task that hears no more, and the next task would get the words without it.
    void speechAsTheSilenceEndsKeepsItsStart() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        rig.add(QStringLiteral("B"));
        rig.start();
        const std::shared_ptr<SpeechServiceBufferRequest> request = rig.speech->task(0).request;
        rig.feed(a.id, 1, 48000, 48000, 0.0f);  // 1.0 s of silence
        QCOMPARE(drained(*request).size(), std::size_t(48000));
        const std::vector<float> onset(960, 0.5f);
        // The first tick reads the time right after its snapshot of the levels.
        rig.clock.runAtNextReading([&] {
            std::vector<float> chunk = onset;
            rig.coordinator->ingestSamples(a.id, chunk, 48000);
        });
        rig.clock.advance(180ms);
        const Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QVERIFY(!snapshot.isSessionSuspended);
        QVERIFY(!snapshot.isAwaitingFinal);
        QVERIFY(snapshot.hasLiveRequest);
        QVERIFY(!request->isEnded());
        QVERIFY(drained(*request) == onset);
        // The rest of the words follow into the same request.
        rig.feed(a.id, 2, 960, 48000, 0.5f);
        QCOMPARE(drained(*request).size(), std::size_t(1920));
        QCOMPARE(rig.speech->liveTaskCount(), 1);
    }

    // A soft start of speech stays below the level gate, so the channel counts a second of
    // "silence" while the recogniser already hears words. The session is not suspended
    // inside that utterance: the loud rest reaches the same request and the utterance is
    // recognised whole. Once the words stop for a second, silence suspends as before.
    void quietStartOfSpeechDoesNotSplitTheUtterance() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        rig.add(QStringLiteral("B"));
        rig.start();
        const std::shared_ptr<SpeechServiceBufferRequest> request = rig.speech->task(0).request;
        rig.feed(a.id, 1, 28800, 48000, 0.0f);  // 0.6 s of silence
        rig.clock.advance(600ms);
        rig.feed(a.id, 1, 19200, 48000, 0.005f);  // 0.4 s of soft speech under the gate
        rig.speech->deliverResult(0, QStringLiteral("lower"), false);
        rig.clock.advance(400ms);
        QVERIFY(rig.coordinator->snapshot().silenceSecByChannel.value(a.id) >= 1.0);
        rig.tick();
        Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QVERIFY(!snapshot.isSessionSuspended);
        QVERIFY(!snapshot.isAwaitingFinal);
        QVERIFY(!request->isEnded());

        // The loud rest of the utterance goes to the same request.
        const std::size_t before = drained(*request).size();
        QCOMPARE(before, std::size_t(48000));
        rig.feed(a.id, 50, 960, 48000, 0.3f);
        rig.clock.advance(1000ms);
        QCOMPARE(drained(*request).size(), std::size_t(48000));
        QVERIFY(!rig.coordinator->snapshot().isSessionSuspended);
        rig.speech->deliverResult(0, QStringLiteral("sound check begins"), false);

        // Its end: words stop, a second of silence, the suspension waits for the final.
        rig.feed(a.id, 50, 960, 48000, 0.0f);
        rig.clock.advance(1300ms);
        snapshot = rig.coordinator->snapshot();
        QVERIFY(snapshot.isSessionSuspended);
        QVERIFY(snapshot.isAwaitingFinal);
        QVERIFY(request->isEnded());
        QVERIFY(rig.finalTexts().isEmpty());
        rig.speech->deliverResult(0, QStringLiteral("sound check begins now"), true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.finalTexts(),
                                  (QList<Final>{{QStringLiteral("sound check begins now"), a.id}}),
                                  kDeadlineMs);
        QCOMPARE(rig.speech->liveTaskCount(), 1);
    }

    // Two speakers overlap: B's phrase is queued while A is live. When A falls silent, A's
    // final result drains B's phrase on its own, without waiting for B to speak again, and
    // the session stays suspended until someone speaks.
    void suspendedTasksFinalDrainsTheOthers() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.speech->setFileResponder([](const FakeSpeechService::Started&) {
            return std::optional<QString>(QStringLiteral("queued words"));
        });
        rig.start();
        rig.feed(a.id, 25, 960, 48000, 0.5f);
        rig.feed(b.id, 25, 960, 48000, 0.5f);  // B's phrase, queued
        rig.speech->deliverResult(0, QStringLiteral("stop the"), false);
        rig.feed(a.id, 50, 960, 48000, 0.0f);  // A silent for a second
        rig.feed(b.id, 50, 960, 48000, 0.0f);
        rig.clock.advance(1100ms);
        QVERIFY(rig.coordinator->snapshot().isAwaitingFinal);

        rig.speech->deliverResult(0, QStringLiteral("stop the show"), true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.finalTexts().size(), 2, kDeadlineMs);
        QCOMPARE(rig.finalTexts(), (QList<Final>{{QStringLiteral("stop the show"), a.id},
                                                 {QStringLiteral("queued words"), b.id}}));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.coordinator->snapshot().isDrainingBacklog, kDeadlineMs);
        rig.tick();
        Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QVERIFY(snapshot.isSessionSuspended);
        QCOMPARE(rig.speech->liveTaskCount(), 1);

        // The next speech resumes as before.
        rig.feed(b.id, 10, 960, 48000, 0.5f);
        rig.tick();
        snapshot = rig.coordinator->snapshot();
        QVERIFY(!snapshot.isSessionSuspended);
        QCOMPARE(snapshot.activeChannelId, std::optional(b.id));
        QCOMPARE(rig.speech->liveTaskCount(), 2);
    }

    // Speech that comes and goes while no tick acts on the levels, because the suspended
    // task's final is awaited (on a loaded machine the recogniser takes seconds to answer),
    // is queued and then heard however the wait ends: a final drains another channel's
    // speech from its file; otherwise, and always for the live channel's own speech (which
    // is never drained), the session resumes on the speaker's channel, quiet by then, and
    // the new live task gets the speech first.
    void speechWhileTheFinalIsAwaited_data() {
        QTest::addColumn<bool>("liveChannelSpeaks");
        QTest::addColumn<QString>("waitEnds");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("other channel, no speech heard")
            << false << QStringLiteral("no speech") << true;
        QTest::newRow("other channel, wait expires") << false << QStringLiteral("expiry") << true;
        QTest::newRow("other channel, final") << false << QStringLiteral("final") << false;
        QTest::newRow("live channel, no speech heard")
            << true << QStringLiteral("no speech") << true;
        QTest::newRow("live channel, final") << true << QStringLiteral("final") << true;
    }
    void speechWhileTheFinalIsAwaited() {
        QFETCH(bool, liveChannelSpeaks);
        QFETCH(QString, waitEnds);
        QFETCH(bool, resumes);
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        const Channel speaker = liveChannelSpeaks ? a : b;
        rig.speech->setFileResponder([](const FakeSpeechService::Started&) {
            return std::optional<QString>(QStringLiteral("queued words"));
        });
        rig.start();
        rig.suspendAfterSilence(a.id);
        QVERIFY(rig.coordinator->snapshot().isAwaitingFinal);

        // No tick looks while the words come and go.
        rig.speakThenFallQuiet(speaker.id);
        QCOMPARE(rig.coordinator->backlog().segmentCount(speaker.id), std::size_t(1));
        QVERIFY(rig.coordinator->snapshot().rmsByChannel.value(speaker.id) < 0.001f);

        if (waitEnds == QStringLiteral("no speech")) {
            rig.speech->deliverError(0, SpeechServiceError::noSpeech,
                                     QStringLiteral("No speech detected"));
        } else if (waitEnds == QStringLiteral("expiry")) {
            rig.clock.advance(Coordinator::kFinalResultWait);
        } else {
            rig.speech->deliverResult(0, QStringLiteral("stop the show"), true);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.coordinator->snapshot().isDrainingBacklog, kDeadlineMs);
        }
        rig.tick();

        const Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        if (!resumes) {
            QVERIFY(snapshot.isSessionSuspended);
            QCOMPARE(rig.speech->liveTaskCount(), 1);
            QCOMPARE(rig.finalTexts(), (QList<Final>{{QStringLiteral("stop the show"), a.id},
                                                     {QStringLiteral("queued words"), b.id}}));
            return;
        }
        QVERIFY(!snapshot.isSessionSuspended);
        QCOMPARE(snapshot.activeChannelId, std::optional(speaker.id));
        QCOMPARE(rig.speech->liveTaskCount(), 2);
        const std::vector<float> heard = drained(*rig.speech->lastTask()->request);
        QCOMPARE(heard.size(), std::size_t(25 * 960 + 43 * 960));  // words and the hangover
        QCOMPARE(heard.front(), 0.5f);
        QCOMPARE(heard[25 * 960 - 1], 0.5f);
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.statuses.contains(QStringLiteral("系统识别：检测到发言，恢复实时通道 → ") +
                                  speaker.name),
            kDeadlineMs);
    }

    // The same while the backlog drains (no tick acts then either): words on another
    // channel that are still open when the drain ends are heard once the restarted live
    // task falls silent, not when someone next speaks.
    void speechAsADrainEndsIsHeard() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.start();
        rig.speakThenFallQuiet(b.id);
        rig.speech->deliverResult(0, QStringLiteral("go"), true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.speech->fileTaskCount(), 1, kDeadlineMs);

        // B speaks again during the drain and is still in its hangover when it ends.
        rig.feed(b.id, 25, 960, 48000, 0.5f);
        rig.feed(b.id, 10, 960, 48000, 0.0f);
        rig.speech->deliverResult(1, QStringLiteral("first words"), true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.speech->liveTaskCount(), 2, kDeadlineMs);
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(a.id));
        rig.feed(b.id, 40, 960, 48000, 0.0f);
        QCOMPARE(rig.coordinator->backlog().segmentCount(b.id), std::size_t(1));

        // The restarted task on A hears nothing and ends so.
        rig.suspendAfterSilence(a.id);
        QVERIFY(rig.coordinator->snapshot().isAwaitingFinal);
        rig.speech->deliverError(2, SpeechServiceError::noSpeech,
                                 QStringLiteral("No speech detected"));
        rig.tick();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(b.id));
        QCOMPARE(rig.speech->liveTaskCount(), 3);
        const std::vector<float> heard = drained(*rig.speech->lastTask()->request);
        QCOMPARE(heard.size(), std::size_t(25 * 960 + 43 * 960));
        QCOMPARE(heard.front(), 0.5f);
    }

    // Queued speech that no task could hear now (recognition is no longer authorised)
    // leaves the session suspended, without a new attempt and its error at every tick.
    void queuedSpeechThatCannotBeHeardWaits() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.start();
        rig.suspendAfterSilence(a.id);
        rig.speakThenFallQuiet(b.id);
        rig.speech->setAuthorizationStatus(SpeechAuthorizationStatus::denied);
        rig.speech->deliverError(0, SpeechServiceError::noSpeech,
                                 QStringLiteral("No speech detected"));
        for (int i = 0; i < 5; ++i)
            rig.tick();
        QVERIFY(rig.coordinator->snapshot().isSessionSuspended);
        QCOMPARE(rig.speech->liveTaskCount(), 1);
        QCOMPARE(rig.coordinator->backlog().segmentCount(b.id), std::size_t(1));
        QCoreApplication::processEvents();
        QVERIFY(rig.errors.isEmpty());
    }

    // Two channels that speak in turn while the final is awaited are heard in the order they
    // spoke, whatever order they were added in: the earlier speaker is resumed first, the
    // other once the first one's task has ended.
    void channelsThatQueuedSpeechInTurnResumeInTheOrderTheySpoke() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        const Channel c = rig.add(QStringLiteral("C"));
        rig.start();
        rig.suspendAfterSilence(a.id);
        QVERIFY(rig.coordinator->snapshot().isAwaitingFinal);
        rig.speakThenFallQuiet(c.id);
        rig.clock.advance(500ms);
        rig.speakThenFallQuiet(b.id);
        QVERIFY(rig.coordinator->snapshot().isAwaitingFinal);
        rig.speech->deliverError(0, SpeechServiceError::noSpeech,
                                 QStringLiteral("No speech detected"));
        rig.tick();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(c.id));
        QCOMPARE(rig.speech->liveTaskCount(), 2);

        rig.suspendAfterSilence(c.id);
        QVERIFY(rig.coordinator->snapshot().isAwaitingFinal);
        rig.speech->deliverError(1, SpeechServiceError::noSpeech,
                                 QStringLiteral("No speech detected"));
        rig.tick();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(b.id));
        QCOMPARE(rig.speech->liveTaskCount(), 3);
        QCOMPARE(drained(*rig.speech->lastTask()->request).front(), 0.5f);
    }

    // Suspended, channels at 0.04 and 0.09 above their gates: the louder one is resumed,
    // receives its queued speech before live audio, and the views follow it.
    void resumePicksTheLoudestAndInjectsItsBacklog() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        Channel c = rig.add(QStringLiteral("C"));
        c.abbreviation = QStringLiteral("C1");
        rig.channels.updateChannel(c);
        rig.start();
        rig.feed(a.id, 1, 48000, 48000, 0.0f);
        rig.clock.advance(180ms);
        QVERIFY(rig.coordinator->snapshot().isSessionSuspended);
        rig.clock.advance(Coordinator::kFinalResultWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.statuses.contains(QStringLiteral("系统识别：优先通道静音超 1.0s，已挂起实时识别")),
            kDeadlineMs);
        rig.statuses.clear();

        // 3.2 s of speech at 16 kHz on C, 40 chunks on B; smoothed levels near 0.04 / 0.09.
        rig.feed(b.id, 40, 1280, 16000, 0.04f);
        rig.feed(c.id, 40, 1280, 16000, 0.09f);
        const Coordinator::Snapshot before = rig.coordinator->snapshot();
        QVERIFY(before.rmsByChannel.value(b.id) > 0.035f);
        QVERIFY(before.rmsByChannel.value(c.id) > 0.085f);
        rig.tick();

        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(c.id));
        QCOMPARE(rig.speech->liveTaskCount(), 2);
        const std::shared_ptr<SpeechServiceBufferRequest> request = rig.speech->task(1).request;
        QCOMPARE(request->appendedBufferCount(), std::size_t(13));  // 12 × 4,096 + 2,048
        rig.feed(c.id, 1, 1280, 16000, 0.25f);
        const std::vector<float> samples = drained(*request);
        QCOMPARE(samples.size(), std::size_t(51200 + 1280));
        QCOMPARE(samples.front(), 0.09f);
        QCOMPARE(samples[51199], 0.09f);
        QCOMPARE(samples[51200], 0.25f);
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.statuses,
            (QStringList{QStringLiteral("系统识别：已向当前通道注入排队音频约 3.2s"),
                         QStringLiteral("系统识别：检测到发言，恢复实时通道 → C [C1]")}),
            kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.channels.activeChannelId(), std::optional(c.id), kDeadlineMs);
    }

    // The utterance lock holds the live task on its channel against a ten times louder
    // one; once an error clears it, the louder channel takes over after 0.5 s of silence.
    void utteranceLockThenLevelSwitch() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.start();
        rig.clock.advance(500ms);
        rig.feed(a.id, 30, 960, 48000, 0.02f);
        rig.feed(a.id, 30, 960, 48000, 0.0f);  // 0.6 s below the gate
        rig.feed(b.id, 30, 960, 48000, 0.2f);  // ten times louder
        rig.tick();
        rig.tick();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(a.id));
        QCOMPARE(rig.speech->liveTaskCount(), 1);

        rig.speech->deliverResult(0, QStringLiteral("half a"), false);
        rig.speech->deliverError(0, 1, QStringLiteral("Boom"));
        rig.tick();
        QCOMPARE(rig.coordinator->snapshot().activeChannelId, std::optional(b.id));
        QCOMPARE(rig.speech->liveTaskCount(), 2);
        QCOMPARE(rig.speech->task(1).locale, QStringLiteral("zh-CN"));
        QCOMPARE(rig.finalTexts(), (QList<Final>{{QStringLiteral("half a"), a.id}}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.statuses.contains(QStringLiteral("系统识别：优先通道 → B")),
                                 kDeadlineMs);
    }

    // --- Stop ---

    // A stop discards queued speech, leaves no temporary file and silences every callback,
    // also those already on their way to the main thread.
    void stopDiscardsAndSilences() {
        Rig rig;
        const Channel a = rig.add(QStringLiteral("A"));
        const Channel b = rig.add(QStringLiteral("B"));
        rig.speech->setAnswerCancellation(false);
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.size(), 1, kDeadlineMs);
        rig.feed(b.id, 25, 960, 48000, 0.5f);
        rig.feed(b.id, 45, 960, 48000, 0.0f);
        rig.speech->deliverResult(0, QStringLiteral("go"), true);  // drain: B's file is open
        rig.coordinator->snapshot();
        QCOMPARE(rig.speech->fileTaskCount(), 1);
        QCOMPARE(backlogFiles().size(), 1);
        rig.coordinator->stop();

        QVERIFY(backlogFiles().isEmpty());
        rig.speech->deliverResult(rig.speech->taskCount() - 1, QStringLiteral("after"), true);
        const Coordinator::Snapshot snapshot = rig.coordinator->snapshot();
        QCOMPARE(snapshot.pipeCount, 0);
        QVERIFY(snapshot.rmsByChannel.isEmpty());
        QVERIFY(!snapshot.activeChannelId);
        QVERIFY(!snapshot.selectionTimerRunning);
        QCOMPARE(rig.coordinator->backlog().totalSamples(b.id), std::size_t(0));
        rig.feed(b.id, 5, 960, 48000, 0.5f);
        QVERIFY(rig.coordinator->snapshot().rmsByChannel.isEmpty());
        QCOMPARE(rig.finalTexts(), (QList<Final>{{QStringLiteral("go"), a.id}}));
        QCoreApplication::processEvents();
        // The partial "go" and its clearing were posted before the stop and are dropped.
        QVERIFY(rig.partials.isEmpty());
        QCOMPARE(rig.clock.activeTimers(), 0);
    }
};

QTEST_MAIN(TestCoordinator)
#include "tst_coordinator.moc"
