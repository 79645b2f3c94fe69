// Recognition settings and hotwords, the channel recognisers, the multi-channel recogniser
// and the speech recogniser's start, supervision and hand-over. Real managers on a private
// settings file; the audio hardware, the clock and the speech service are the test
// doubles; each channel's transcriber is the real offline transcriber with a recognise step
// that never runs (the tests play its callbacks).
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "automation/automation_action_step.h"
#include "automation/automation_manager.h"
#include "automation/automation_rule.h"
#include "automation/midi_controller.h"
#include "engines/download_progress_hub.h"
#include "engines/offline_transcriber.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "fake_speech_service.h"
#include "fake_translation_service.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "recognition/channel_recognizer.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "recognition/recognition_hotwords.h"
#include "recognition/recognition_settings.h"
#include "recognition/speech_recognizer.h"
#include "recognition/translation_manager.h"
#include "recognition_rig.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 20000;
const QString kDevice = RecognitionRig::deviceUid();

// The platform path as the multi-channel recogniser sees it: records what it is given.
class RecordingPlatformPath : public PlatformRecognitionPath {
public:
    explicit RecordingPlatformPath(int alive) : m_alive(alive) {}
    void start(const QList<Channel>& channels) override {
        std::lock_guard lock(mutex);
        startedWith = int(channels.size());
        for (const Channel& channel : channels)
            startedIds << channel.id;
    }
    void stop() override {}
    void appendExternalPCM(const QUuid& channelId, std::vector<float> samples, double) override {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(samples));
        blockChannels << channelId;
    }
    int alivePipeCount() const override { return m_alive; }

    std::mutex mutex;
    std::vector<std::vector<float>> blocks;
    QList<QUuid> blockChannels;
    QList<QUuid> startedIds;
    int startedWith = -1;

private:
    int m_alive;
};

// The shared managers and doubles, and every transcriber the channel recognisers make.
struct Rig : RecognitionRig {
    mutable std::mutex madeMutex;
    QList<std::shared_ptr<OfflineTranscriber>> made;  // every transcriber, in order
    std::atomic<QThread*> madeOnThread{nullptr};      // where the last one was made

    // While starts are held, every channel's start waits on its own thread before its
    // transcriber is made, so no channel listens until releaseStarts().
    void holdStarts() {
        std::lock_guard lock(startsMutex);
        startsHeld = true;
    }
    void releaseStarts() {
        {
            std::lock_guard lock(startsMutex);
            startsHeld = false;
        }
        startsReleased.notify_all();
    }

    ChannelRecognizer::Environment environment() {
        ChannelRecognizer::Environment environment;
        environment.hardware = &hardware;
        environment.clock = &clock;
        environment.transcriberFactory = [this](MultiChannelEngineKind,
                                                const OfflineTranscriber::Options& options) {
            {
                std::unique_lock lock(startsMutex);
                startsReleased.wait(lock, [this] { return !startsHeld; });
            }
            auto transcriber = OfflineTranscriber::create(
                OfflineEngineProfile::whisper(), options,
                [](OfflineTranscriber&, const RecognitionRequest&) { return QString(); });
            madeOnThread = QThread::currentThread();
            std::lock_guard lock(madeMutex);
            made << transcriber;
            return transcriber;
        };
        return environment;
    }

    std::shared_ptr<OfflineTranscriber> transcriber(int index) const {
        std::lock_guard lock(madeMutex);
        return made.value(index);
    }
    int madeCount() const {
        std::lock_guard lock(madeMutex);
        return int(made.size());
    }
    // The newest transcriber made for a channel.
    std::shared_ptr<OfflineTranscriber> transcriberFor(const QUuid& channelId) const {
        std::lock_guard lock(madeMutex);
        for (auto it = made.crbegin(); it != made.crend(); ++it) {
            if ((*it)->channelId() == channelId)
                return *it;
        }
        return nullptr;
    }

    Channel addChannel(const QString& name, std::optional<int> input,
                       std::optional<QString> device = kDevice) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = name;
        channel.audioDeviceUID = device;
        channel.audioInputChannel = input;
        channels.addChannel(channel);
        return channel;
    }

    std::shared_ptr<MultiChannelBinding> binding(MultiChannelEngineKind engine) {
        auto binding = std::make_shared<MultiChannelBinding>();
        binding->channelManager = &channels;
        binding->automationManager = &automation;
        binding->keywordManager = &keywords;
        binding->languageManager = &languages;
        binding->translationManager = &translation;
        binding->engine = engine;
        return binding;
    }

private:
    std::mutex startsMutex;
    std::condition_variable startsReleased;
    bool startsHeld = false;
};

QByteArray jsonArray(const QJsonArray& array) {
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace

class TestSpeechRecognizer : public QObject {
    Q_OBJECT

private slots:
    // A channel stopped in a test comes back through the main loop to be released; as at
    // the end of the program, that is waited for, so no channel queue ends after the main
    // loop has stopped and leaks what lives on it.
    void cleanup() {
        QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::milliseconds(kDeadlineMs)));
    }

    // --- Recognition settings and hotwords ---

    void storedEngineReadsAsKind_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<MultiChannelEngineKind>("expected");
        QTest::newRow("missing") << QVariant() << MultiChannelEngineKind::whisper;
        QTest::newRow("capital Whisper")
            << QVariant(QStringLiteral("Whisper")) << MultiChannelEngineKind::whisper;
        QTest::newRow("unknown") << QVariant(QStringLiteral("kaldi"))
                                 << MultiChannelEngineKind::whisper;
        QTest::newRow("not a string") << QVariant(qint64(3)) << MultiChannelEngineKind::whisper;
        QTest::newRow("qwen") << QVariant(QStringLiteral("qwen")) << MultiChannelEngineKind::qwen;
        QTest::newRow("senseVoice")
            << QVariant(QStringLiteral("senseVoice")) << MultiChannelEngineKind::senseVoice;
        QTest::newRow("appleSystem")
            << QVariant(QStringLiteral("appleSystem")) << MultiChannelEngineKind::appleSystem;
    }
    void storedEngineReadsAsKind() {
        QFETCH(QVariant, stored);
        QFETCH(MultiChannelEngineKind, expected);
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        if (stored.isValid())
            store.setValue(RecognitionSettings::kEngine.key(), stored);
        RecognitionSettings settings(store);
        QCOMPARE(settings.multiChannelEngine(), expected);
    }

    void everyEngineAssignmentIsWritten() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        SettingsStore store(path);
        store.setValue(RecognitionSettings::kEngine.key(), QStringLiteral("Whisper"));
        RecognitionSettings settings(store);
        QSignalSpy changed(&settings, &RecognitionSettings::multiChannelEngineChanged);
        // Unchanged value: still written, replacing the unreadable one; no change signal.
        settings.setMultiChannelEngine(MultiChannelEngineKind::whisper);
        store.flush();  // the file follows changes about once a second
        QCOMPARE(SettingsStore(path).stringValue(RecognitionSettings::kEngine.key()),
                 std::optional<QString>(QStringLiteral("whisper")));
        QCOMPARE(changed.count(), 0);
        settings.setMultiChannelEngine(MultiChannelEngineKind::senseVoice);
        store.flush();
        QCOMPARE(SettingsStore(path).stringValue(RecognitionSettings::kEngine.key()),
                 std::optional<QString>(QStringLiteral("senseVoice")));
        QCOMPARE(changed.count(), 1);
    }

    void hotwords_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("userPart");
        QTest::newRow("no user list") << QVariant() << QStringList();
        QTest::newRow("trimmed and de-duplicated")
            << QVariant(jsonArray({QStringLiteral("  推子 \n"), QStringLiteral(""),
                                   QStringLiteral("Mixer"), QStringLiteral("Mixer"),
                                   QStringLiteral("mixer"), QStringLiteral("  ")}))
            << QStringList{QStringLiteral("Mixer"), QStringLiteral("mixer")};
        QTest::newRow("a string, not data")
            << QVariant(QStringLiteral("[\"Mixer\"]")) << QStringList();
        QTest::newRow("data that is no array")
            << QVariant(QByteArray("{\"a\":\"Mixer\"}")) << QStringList();
        QTest::newRow("array with a number")
            << QVariant(jsonArray({QStringLiteral("Mixer"), 4})) << QStringList();
        QTest::newRow("broken JSON") << QVariant(QByteArray("[\"Mixer\"")) << QStringList();
        // The user list is bounded like every stored list: it loads up to its bound.
        QStringList atBound;
        for (qsizetype i = 0; i < kMaxUserHotwords; ++i)
            atBound << QStringLiteral("t%1").arg(i);
        QTest::newRow("at the bound")
            << QVariant(jsonArray(QJsonArray::fromStringList(atBound))) << atBound;
        QTest::newRow("one term over the bound")
            << QVariant(jsonArray(QJsonArray::fromStringList(atBound + QStringList{"one more"})))
            << atBound;
        // Of a million terms, those past the bound are cut off without a term decoded.
        QByteArray million = "[\"a\"";
        for (int i = 1; i < 1000000; ++i)
            million += ",\"a\"";
        QTest::newRow("a million terms") << QVariant(million + ']') << QStringList{"a"};
        // An earlier version stored a term opened by U+FEFF raw; it reads back with it (and is
        // then trimmed as every term is: U+FEFF is no space).
        QTest::newRow("a term opened by a raw U+FEFF")
            << QVariant(QByteArray("[\"\xEF\xBB\xBF"
                                   "Mixer\"]"))
            << QStringList{QString(QChar(0xFEFF)) + QStringLiteral("Mixer")};
    }
    void hotwords() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, userPart);
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        if (stored.isValid())
            store.setValue(kUserHotwords.key(), stored);
        const QStringList& builtIn = builtInRecognitionHotwords();
        QCOMPARE(builtIn.size(), 114);
        QCOMPARE(builtIn.first(), QStringLiteral("调音台"));
        QCOMPARE(builtIn.last(), QStringLiteral("Soundcraft"));
        QCOMPARE(recognitionHotwords(store), builtIn + userPart);
    }

    // --- Channel recogniser ---

    void gateIsClamped_data() {
        QTest::addColumn<float>("given");
        QTest::addColumn<float>("expected");
        QTest::newRow("zero") << 0.0f << 0.001f;
        QTest::newRow("negative") << -1.0f << 0.001f;
        QTest::newRow("at the floor") << 0.001f << 0.001f;
        QTest::newRow("inside") << 0.02f << 0.02f;
        QTest::newRow("0.2") << 0.2f << 0.05f;
    }
    void gateIsClamped() {
        QFETCH(float, given);
        QFETCH(float, expected);
        auto recognizer = ChannelRecognizer::create(QUuid::createUuid(), false, given);
        QCOMPARE(recognizer->noiseGateThreshold(), expected);
        QVERIFY(recognizer->queueLabel().startsWith(QStringLiteral("com.murmelot.channel.")));
        QVERIFY(!recognizer->queueLabel().contains(uuidString(recognizer->channelId())));
    }

    void finalsArePassedOnOnceAndErrorsNameTheChannel() {
        Rig rig;
        const QUuid id = *parseUuid(u"3F2A9C7D-0000-4000-8000-000000000001");
        auto recognizer = ChannelRecognizer::create(id, false, 0.01f, rig.environment());
        QStringList finals;
        QStringList errors;
        recognizer->onFinalizedText = [&](const QString& text, const QUuid& channel) {
            QCOMPARE(channel, id);
            finals << text;
        };
        recognizer->onError = [&](const QString& message) { errors << message; };
        recognizer->startExternalInput(QStringLiteral("en-US"), MultiChannelEngineKind::whisper);
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        auto transcriber = rig.transcriber(0);
        QVERIFY(transcriber);
        QCOMPARE(transcriber->locale(), QStringLiteral("en-US"));

        transcriber->onText(QStringLiteral("hello"));
        transcriber->onText(QStringLiteral("hello"));
        transcriber->onText(QString());  // clears the live text, passes nothing on
        transcriber->onError(QStringLiteral("boom"));
        QTRY_COMPARE_WITH_TIMEOUT(errors, QStringList{QStringLiteral("通道 3F2A9C: boom")},
                                  kDeadlineMs);
        QCOMPARE(finals, QStringList{QStringLiteral("hello")});
        QCOMPARE(recognizer->recognizedText(), QString());

        // Listening: a second external start does nothing.
        recognizer->startExternalInput(QStringLiteral("en-US"), MultiChannelEngineKind::whisper);
        QVERIFY(recognizer->hasTranscriber());
        QCOMPARE(rig.madeCount(), 1);

        // After a stop and a new start the same text is passed on again.
        recognizer->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer->isListening(), kDeadlineMs);
        QVERIFY(!recognizer->hasTranscriber());
        recognizer->startExternalInput(QStringLiteral("en-US"), MultiChannelEngineKind::whisper);
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        rig.transcriber(1)->onText(QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(finals.size(), 2, kDeadlineMs);
        recognizer->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer->isListening(), kDeadlineMs);
    }

    void deviceStartBeyondTheDeviceFails() {
        Rig rig;
        ConsoleCapture console;
        const QUuid id = QUuid::createUuid();
        auto recognizer = ChannelRecognizer::create(id, false, 0.01f, rig.environment());
        recognizer->startPulseAudioInput(MultiChannelEngineKind::whisper, QStringLiteral("zh-CN"),
                                         kDevice, 9);
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("❌ 通道 ") + uuidString(id) +
                             QStringLiteral(" CoreAudio 启动失败，无法开始识别")),
            kDeadlineMs);
        QVERIFY(!recognizer->hasTranscriber());
        QCOMPARE(rig.hardware.openStreams(), 0);
        QVERIFY(!recognizer->isListening());
    }

    void deviceCaptureStopsAndQuickStartsDoNotOrphan() {
        Rig rig;
        auto recognizer =
            ChannelRecognizer::create(QUuid::createUuid(), true, 0.01f, rig.environment());
        // Two starts before the first has been published: one capture, one transcriber.
        recognizer->startPulseAudioInput(MultiChannelEngineKind::whisper, QStringLiteral("zh-CN"),
                                         kDevice, 3);
        recognizer->startPulseAudioInput(MultiChannelEngineKind::whisper, QStringLiteral("zh-CN"),
                                         kDevice, 3);
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        QVERIFY(recognizer->hasTranscriber());
        QCOMPARE(rig.madeCount(), 1);
        QCOMPARE(rig.hardware.openStreams(), 1);

        // Stop right away and drop the recogniser: the stop still releases both.
        recognizer->stop();
        std::weak_ptr<ChannelRecognizer> weak = recognizer;
        recognizer.reset();
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), kDeadlineMs);
    }

    // A stopped recogniser is handed back to the main thread to be released, capture,
    // transcriber and queue with it; the end of the program waits for that hand-over, so
    // nothing is left behind when the main loop has stopped turning.
    void stoppedRecogniserIsReleasedBeforeTheEnd() {
        Rig rig;
        auto recognizer =
            ChannelRecognizer::create(QUuid::createUuid(), false, 0.01f, rig.environment());
        recognizer->startPulseAudioInput(MultiChannelEngineKind::whisper, QStringLiteral("zh-CN"),
                                         kDevice, 1);
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        const std::weak_ptr<ChannelRecognizer> weak = recognizer;
        recognizer->stop();
        recognizer.reset();
        // Nothing else turns the main loop between the stop and this check.
        QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::milliseconds(kDeadlineMs)));
        QVERIFY(weak.expired());
        QCOMPARE(rig.hardware.openStreams(), 0);
        QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::milliseconds(0)));
    }

    // One thread per channel: the transcriber runs on its recogniser's queue, and keeps
    // that queue working when it outlives the recogniser.
    void transcriberSharesTheChannelsQueue() {
        Rig rig;
        auto recognizer =
            ChannelRecognizer::create(QUuid::createUuid(), false, 0.01f, rig.environment());
        recognizer->startPulseAudioInput(MultiChannelEngineKind::whisper, QStringLiteral("zh-CN"),
                                         kDevice, 1);
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        std::shared_ptr<OfflineTranscriber> transcriber = rig.transcriber(0);
        QVERIFY(transcriber);
        QCOMPARE(transcriber->queue().label(), recognizer->queueLabel());
        QVERIFY(recognizer->queueLabel().startsWith(QStringLiteral("com.murmelot.channel.")));
        // The factory runs on the recogniser's queue.
        QThread* transcriberThread = nullptr;
        transcriber->queue().sync([&] { transcriberThread = QThread::currentThread(); });
        QVERIFY(transcriberThread);
        QCOMPARE(transcriberThread, rig.madeOnThread.load());

        recognizer->stop();
        std::weak_ptr<ChannelRecognizer> weak = recognizer;
        recognizer.reset();
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), kDeadlineMs);
        // The recogniser is gone; the transcriber it made still has a running queue.
        QVERIFY(!transcriber->snapshot().speechActive);
    }

    // --- Multi-channel recogniser ---

    void sidebarLevelsAreSmoothed() {
        Rig rig;
        MultiChannelSpeechRecognizer multi(rig.environment());
        const QUuid id = QUuid::createUuid();
        const float expected[] = {0.18f, 0.3276f, 0.448632f};
        for (float level : expected) {
            multi.publishSmoothedSidebarLevel(id, 1.0f);
            QTRY_VERIFY_WITH_TIMEOUT(
                qAbs(multi.sidebarInputLevels().value(id, -1.0f) - level) < 1e-5f, kDeadlineMs);
        }
        multi.stopAllChannels();
        QVERIFY(multi.sidebarInputLevels().isEmpty());  // at once, on the main thread
    }

    // With the platform path a plug-in channel's block reaches it and sets the mean level;
    // a block naming a device channel (whose request holds its device's rate) or a channel
    // the store does not know (which would take over the selection) is dropped.
    void pluginBlockWithThePlatformPath_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("reachesPath");
        QTest::newRow("plug-in channel") << QStringLiteral("plug") << true;
        QTest::newRow("device channel") << QStringLiteral("device") << false;
        QTest::newRow("unknown channel") << QStringLiteral("unknown") << false;
    }
    void pluginBlockWithThePlatformPath() {
        QFETCH(QString, target);
        QFETCH(bool, reachesPath);
        Rig rig;
        Channel plug = rig.addChannel(QStringLiteral("Plug"), std::nullopt, std::nullopt);
        plug.wendrelEnabled = true;
        rig.channels.updateChannel(plug);
        const Channel device = rig.addChannel(QStringLiteral("Desk"), 1);
        const QUuid id = target == QLatin1String("plug")     ? plug.id
                         : target == QLatin1String("device") ? device.id
                                                             : QUuid::createUuid();
        MultiChannelSpeechRecognizer multi(rig.environment());
        RecordingPlatformPath* path = nullptr;
        multi.setPlatformPathFactory([&path](ChannelManager*, LanguageManager*) {
            auto made = std::make_unique<RecordingPlatformPath>(1);
            path = made.get();
            return made;
        });
        multi.bind(rig.binding(MultiChannelEngineKind::appleSystem));
        multi.startAllChannels();
        multi.appendExternalPCM(id, {0.5f, -0.5f, 0.25f, -0.25f}, 16000);
        multi.waitForRegistry();
        QVERIFY(path);
        QCOMPARE(path->startedWith, 2);
        QTRY_COMPARE_WITH_TIMEOUT(multi.activeChannelCount(), 1, kDeadlineMs);
        if (reachesPath) {
            QTRY_VERIFY_WITH_TIMEOUT(
                qAbs(multi.sidebarInputLevels().value(id, -1.0f) - 0.375f) < 1e-6f, kDeadlineMs);
        } else {
            QCoreApplication::processEvents();
            QVERIFY(!multi.sidebarInputLevels().contains(id));
        }
        {
            std::lock_guard lock(path->mutex);
            QCOMPARE(path->blockChannels, reachesPath ? QList<QUuid>{id} : QList<QUuid>());
        }
        QVERIFY(multi.channelRecognizerIds().isEmpty());
        multi.stopAllChannels();
        multi.waitForRegistry();
    }

    void pluginAudioReachesOnlyPluginChannels() {
        Rig rig;
        Channel plug = rig.addChannel(QStringLiteral("Plug"), std::nullopt, std::nullopt);
        plug.wendrelEnabled = true;
        rig.channels.updateChannel(plug);
        const Channel device = rig.addChannel(QStringLiteral("Desk"), 2);
        MultiChannelSpeechRecognizer multi(rig.environment());

        // The platform engine without a running path drops plug-in audio.
        multi.bind(rig.binding(MultiChannelEngineKind::appleSystem));
        multi.appendExternalPCM(plug.id, std::vector<float>(480, 0.1f), 48000);
        multi.waitForRegistry();
        QCOMPARE(rig.madeCount(), 0);

        // An offline engine: the first block starts the plug-in channel in external mode;
        // a block naming a device channel starts nothing.
        multi.bind(rig.binding(MultiChannelEngineKind::whisper));
        multi.appendExternalPCM(device.id, std::vector<float>(480, 0.1f), 48000);
        multi.appendExternalPCM(QUuid::createUuid(), std::vector<float>(480, 0.1f), 48000);
        multi.appendExternalPCM(plug.id, std::vector<float>(480, 0.1f), 48000);
        multi.appendExternalPCM(plug.id, std::vector<float>(480, 0.1f), 48000);
        QTRY_COMPARE_WITH_TIMEOUT(multi.channelRecognizerIds(), QList<QUuid>{plug.id}, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(multi.activeChannelCount(), 1, kDeadlineMs);
        QCOMPARE(multi.channelRecognizer(plug.id)->requestedMode(),
                 std::optional(ChannelRecognizer::Mode::external));
        QCOMPARE(rig.madeCount(), 1);
        QCOMPARE(rig.hardware.openStreams(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcriber(0)->snapshot().sampleRate, 48000.0, kDeadlineMs);
        multi.stopAllChannels();
        QTRY_VERIFY_WITH_TIMEOUT(rig.transcriber(0).use_count() == 2, kDeadlineMs);
    }

    void startAllChannelsByRoute() {
        Rig rig;
        Channel plug = rig.addChannel(QStringLiteral("Plug"), std::nullopt, std::nullopt);
        plug.wendrelEnabled = true;
        plug.noiseGateThreshold = 0.5;
        rig.channels.updateChannel(plug);
        const Channel desk = rig.addChannel(QStringLiteral("Desk"), 2);
        rig.addChannel(QStringLiteral("Remote"), 1, QStringLiteral("lan-source:host/ch"));
        rig.addChannel(QStringLiteral("Shared"), 1, QStringLiteral("lan-network:abc"));
        MultiChannelSpeechRecognizer multi(rig.environment());
        multi.bind(rig.binding(MultiChannelEngineKind::whisper));
        multi.startAllChannels();
        QTRY_COMPARE_WITH_TIMEOUT(multi.activeChannelCount(), 2, kDeadlineMs);
        QList<QUuid> ids = multi.channelRecognizerIds();
        std::sort(ids.begin(), ids.end());
        QList<QUuid> expected{plug.id, desk.id};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(ids, expected);
        QCOMPARE(rig.hardware.openStreams(), 1);  // only the desk channel opens a device
        QCOMPARE(multi.channelRecognizer(plug.id)->requestedMode(),
                 std::optional(ChannelRecognizer::Mode::external));
        QCOMPARE(multi.channelRecognizer(plug.id)->noiseGateThreshold(), 0.05f);
        QCOMPARE(multi.channelRecognizer(desk.id)->noiseGateThreshold(), 0.012f);
        multi.stopAllChannels();
        QVERIFY(multi.channelRecognizerIds().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
    }

    void finishedTextEffectsComeInOrder() {
        Rig rig;
        Channel channel = rig.addChannel(QStringLiteral("Stage"), 1);
        channel.translationLocale = QStringLiteral("es");
        rig.channels.updateChannel(channel);
        AutomationRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("door");
        rule.triggerPhrase = QStringLiteral("open the door");
        AutomationActionStep step;
        step.id = QUuid::createUuid();
        step.operation = AutomationActionType::showWindow;
        rule.actionSequence = {step};
        rig.automation.addRule(rule);
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = QStringLiteral("door");
        rig.keywords.addKeyword(keyword);

        MultiChannelSpeechRecognizer multi(rig.environment());
        auto binding = rig.binding(MultiChannelEngineKind::whisper);
        const QString text = QStringLiteral("please open the door");
        FinishedTextEffects effects(rig, text, {keyword.id});
        binding->onMessageFinalized = effects.handOver();
        multi.bind(binding);
        ConsoleCapture console;
        multi.handleFinalizedText(text, channel.id);
        effects.afterFinish();
        const QList<MessageData>& records = effects.handed;
        QCOMPARE(effects.order, FinishedTextEffects::kInOrder);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text, text);
        QCOMPARE(records[0].channelId, std::optional(channel.id));
        QCOMPARE(records[0].detectedKeywords, QList<QUuid>{keyword.id});
        QCOMPARE(records[0].translatedText, std::nullopt);
        QVERIFY(records[0].triggeredAutomation);
        const QStringList lines = console.lines();
        const qsizetype finalized = lines.indexOf(
            QStringLiteral("🎙️ Multi finalized text=please open the door channel=") +
            uuidString(channel.id) + QStringLiteral(" targetTranslation=es"));
        const qsizetype requested =
            lines.indexOf(QStringLiteral("🧭 Multi translation request source=zh-CN target=es"));
        QVERIFY2(finalized >= 0 && requested > finalized, qPrintable(lines.join('\n')));
        // The job waits for a translation bridge; the request names the record's message.
        QVERIFY(rig.translation.activeJob().has_value());
        QCOMPARE(rig.translation.activeJob()->text, text);
        QCOMPARE(rig.translation.activeJob()->targetLocale, QStringLiteral("es"));
    }

    void finishedTextWithoutTargetOrChannel() {
        Rig rig;
        const Channel channel = rig.addChannel(QStringLiteral("Stage"), 1);
        MultiChannelSpeechRecognizer multi(rig.environment());
        auto binding = rig.binding(MultiChannelEngineKind::whisper);
        QList<MessageData> records;
        binding->onMessageFinalized = [&](const MessageData& record) { records << record; };
        multi.bind(binding);
        ConsoleCapture console;
        multi.handleFinalizedText(QStringLiteral("hello"), channel.id);
        QCOMPARE(records.size(), 1);
        QVERIFY(console.contains(QStringLiteral(" targetTranslation=nil")));
        QVERIFY(!console.contains(QStringLiteral("🧭")));
        QCOMPARE(rig.translation.waitingCallerCount(), 0);

        // Deleted meanwhile: no record.
        rig.channels.deleteChannel(channel.id);
        multi.handleFinalizedText(QStringLiteral("late words"), channel.id);
        QCOMPARE(records.size(), 1);
    }

    // --- Speech recogniser ---

    void startShowsTheEngineStatusLine_data() {
        QTest::addColumn<MultiChannelEngineKind>("engine");
        QTest::addColumn<QString>("status");
        QTest::newRow("whisper")
            << MultiChannelEngineKind::whisper
            << QStringLiteral(
                   "Whisper：已启动 3 路（滑窗流式 partial + VAD 结案写入）；首轮后此处显示 "
                   "RMS/转写提示。");
        QTest::newRow("platform")
            << MultiChannelEngineKind::appleSystem
            << QStringLiteral("系统识别：3 路采集，能量高者优先；底部显示切换与实时字。");
        QTest::newRow("sherpa-onnx") << MultiChannelEngineKind::funasr << QString("");
    }
    void startShowsTheEngineStatusLine() {
        QFETCH(MultiChannelEngineKind, engine);
        QFETCH(QString, status);
        Rig rig;
        for (int input = 1; input <= 3; ++input)
            rig.addChannel(QStringLiteral("Ch%1").arg(input), input);
        rig.settings.setMultiChannelEngine(engine);
        // The channels start only once the start's own check has found none listening, so
        // what follows tests the poll, whichever thread of the start runs first.
        rig.holdStarts();
        SpeechRecognizer recognizer(makeDependencies(rig));
        const auto release = qScopeGuard([&rig] { rig.releaseStarts(); });
        // The coordinator reports a start line of its own; this test is about the speech
        // recogniser's line.
        recognizer.setPlatformPathFactory([](ChannelManager*, LanguageManager*) {
            return std::make_unique<RecordingPlatformPath>(0);
        });
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        ConsoleCapture console;
        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.whisperStatusLine().has_value(), kDeadlineMs);
        QCOMPARE(*recognizer.whisperStatusLine(), status);
        QVERIFY(recognizer.isUsingMultiChannelMode());
        QVERIFY(console.contains(QStringLiteral("✅ 已启动多通道并发识别，通道数: 3")));
        QVERIFY(!recognizer.isListening());
        rig.releaseStarts();
        if (engine != MultiChannelEngineKind::appleSystem) {
            // The poll notices the listening channels at its next check, 0.05 s on.
            QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 3,
                                      kDeadlineMs);
            QVERIFY(!recognizer.isListening());
            rig.clock.advance(50ms);
            QVERIFY(recognizer.isListening());
            rig.clock.advance(950ms);
            QVERIFY(console.contains(QStringLiteral("✅ 多通道识别健康检查通过：3/3 通道在监听")));
        }
        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isUsingMultiChannelMode() && !recognizer.isListening(),
                                 kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
    }

    void healthCheckFailsWhenNoChannelCaptures() {
        Rig rig;
        for (int input = 1; input <= 3; ++input)
            rig.addChannel(QStringLiteral("Ch%1").arg(input), input, QStringLiteral("unplugged"));
        SpeechRecognizer recognizer(makeDependencies(rig));
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        ConsoleCapture console;
        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.whisperStatusLine().has_value(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(console.count(QStringLiteral("CoreAudio 启动失败")), 3,
                                  kDeadlineMs);
        rig.clock.advance(999ms);
        QVERIFY(recognizer.isUsingMultiChannelMode());
        QVERIFY(!recognizer.errorMessage());
        rig.clock.advance(1ms);
        QCOMPARE(recognizer.errorMessage(),
                 std::optional<QString>(QStringLiteral(
                     "多通道识别启动失败：没有任何通道成功开始采集。请检查每个通道的设备、输入通道"
                     "和麦克风权限。")));
        QVERIFY(!recognizer.isUsingMultiChannelMode());
        QVERIFY(!recognizer.isListening());
        QCOMPARE(recognizer.whisperStatusLine(), std::nullopt);
        QVERIFY(console.contains(QStringLiteral("❌ 多通道识别健康检查失败：0/3 通道在监听")));
    }

    // LAN channels are never opened as capture devices; a start whose channels are all LAN
    // or plug-in channels passes the health check under every engine.
    void lanChannelsAreNotCaptured_data() {
        QTest::addColumn<MultiChannelEngineKind>("engine");
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<bool>("withPlugin");
        QTest::addColumn<int>("alive");
        QTest::newRow("platform, LAN and device")
            << MultiChannelEngineKind::appleSystem << true << false << 1;
        QTest::newRow("platform, only LAN")
            << MultiChannelEngineKind::appleSystem << false << false << 0;
        QTest::newRow("platform, LAN and plug-in")
            << MultiChannelEngineKind::appleSystem << false << true << 1;
        QTest::newRow("whisper, only LAN")
            << MultiChannelEngineKind::whisper << false << false << 0;
        QTest::newRow("whisper, LAN and plug-in")
            << MultiChannelEngineKind::whisper << false << true << 1;
    }
    void lanChannelsAreNotCaptured() {
        QFETCH(MultiChannelEngineKind, engine);
        QFETCH(bool, withDevice);
        QFETCH(bool, withPlugin);
        QFETCH(int, alive);
        Rig rig;
        rig.addChannel(QStringLiteral("Remote"), 1, QStringLiteral("lan-source:host/ch"));
        rig.addChannel(QStringLiteral("Shared"), 1, QStringLiteral("lan-network:abc"));
        if (withDevice)
            rig.addChannel(QStringLiteral("Desk"), 2);
        if (withPlugin) {
            Channel plug = rig.addChannel(QStringLiteral("Plug"), std::nullopt, std::nullopt);
            plug.wendrelEnabled = true;
            rig.channels.updateChannel(plug);
        }
        rig.settings.setMultiChannelEngine(engine);
        // The platform engine runs the real coordinator.
        SpeechRecognizer recognizer(makeDependencies(rig));
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        ConsoleCapture console;
        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isUsingMultiChannelMode(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), alive,
                                  kDeadlineMs);
        recognizer.audioQueue().sync([] {});
        recognizer.multiChannelRecognizer().waitForRegistry();
        QCOMPARE(rig.hardware.openStreams(), withDevice ? 1 : 0);

        rig.clock.advance(1s);
        QCOMPARE(recognizer.errorMessage(), std::nullopt);
        QVERIFY(recognizer.isUsingMultiChannelMode());
        QVERIFY(recognizer.isListening());
        QVERIFY(console.contains(QStringLiteral("✅ 多通道识别健康检查通过：")));
        QVERIFY2(!console.contains(QStringLiteral("无法找到设备 UID: lan-")),
                 qPrintable(console.lines().join('\n')));
        QCoreApplication::processEvents();
        QCOMPARE(recognizer.errorMessage(), std::nullopt);

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isUsingMultiChannelMode() && !recognizer.isListening(),
                                 kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
    }

    // A second Start while the first is under way, or while running, starts nothing; after a
    // Stop a Start works again.
    void secondStartWhileStartingOrRunningDoesNothing() {
        Rig rig;
        rig.addChannel(QStringLiteral("A"), 1);
        rig.addChannel(QStringLiteral("B"), 2);
        SpeechRecognizer recognizer(makeDependencies(rig));
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        const auto settle = [&recognizer] {
            recognizer.audioQueue().sync([] {});
            recognizer.multiChannelRecognizer().waitForRegistry();
        };
        recognizer.startListening();
        recognizer.startListening();
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 2,
                                  kDeadlineMs);
        settle();
        QCOMPARE(rig.madeCount(), 2);
        QVERIFY(!recognizer.isListening());
        recognizer.startListening();  // multi-channel mode, not yet listening
        settle();
        QCOMPARE(rig.madeCount(), 2);
        rig.clock.advance(50ms);
        QVERIFY(recognizer.isListening());
        recognizer.startListening();
        settle();
        QCOMPARE(rig.madeCount(), 2);
        // Both channels record the one device: they share its stream.
        QCOMPARE(rig.hardware.openStreams(), 1);

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isUsingMultiChannelMode() && !recognizer.isListening(),
                                 kDeadlineMs);
        recognizer.startListening();
        QTRY_COMPARE_WITH_TIMEOUT(rig.madeCount(), 4, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 2,
                                  kDeadlineMs);
        recognizer.stopListening();
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
    }

    // A channel's finished segment that comes back as live text is not shown and does not
    // move the active channel; once a channel says something else, that is shown (the same
    // words too, as a new utterance), and stopping publishes the pending live text before
    // stopListening() returns. Each step is "<channel>:<partial text>"; after a step with a
    // third field the recogniser shows that text.
    void lateFinalAsLiveTextIsDropped_data() {
        QTest::addColumn<bool>("startOnB");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("activeAfter");
        QTest::addColumn<QString>("publishedAtStop");  // "<channel>:<text>"
        QTest::newRow("same channel speaks again")
            << true
            << QStringList{QStringLiteral("a: hello "), QStringLiteral("a:hello again:hello again"),
                           QStringLiteral("a:hello:hello")}
            << QStringList{QStringLiteral("hello again"), QStringLiteral("hello")}
            << QStringLiteral("a") << QStringLiteral("a:hello");
        QTest::newRow("another channel speaks")
            << false
            << QStringList{QStringLiteral("a:hello "),
                           QStringLiteral("b:cue the band:cue the band")}
            << QStringList{QStringLiteral("cue the band")} << QStringLiteral("b")
            << QStringLiteral("b:cue the band");
    }
    void lateFinalAsLiveTextIsDropped() {
        QFETCH(bool, startOnB);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QFETCH(QString, activeAfter);
        QFETCH(QString, publishedAtStop);
        Rig rig;
        const Channel a = rig.addChannel(QStringLiteral("A"), 1);
        const Channel b = rig.addChannel(QStringLiteral("B"), 2);
        const auto channelId = [&](const QString& name) { return name == "a" ? a.id : b.id; };
        SpeechRecognizer recognizer(makeDependencies(rig));
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        QSignalSpy records(&recognizer.finalizedMessageData(),
                           &MessageDataPublisher::messageFinalized);
        QStringList seen;
        connect(&recognizer, &SpeechRecognizer::recognizedTextChanged, &recognizer,
                [&] { seen << recognizer.recognizedText(); });
        recognizer.startListening();
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 2,
                                  kDeadlineMs);
        rig.clock.advance(50ms);
        QVERIFY(recognizer.isListening());
        QVERIFY(rig.transcriberFor(a.id) && rig.transcriberFor(b.id));
        if (startOnB)
            rig.channels.setActiveChannelId(b.id);

        // A finished segment of A, then the steps.
        rig.transcriberFor(a.id)->onText(QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(records.count(), 1, kDeadlineMs);
        QCOMPARE(recognizer.finalizedText(), std::optional<QString>(QStringLiteral("hello")));
        seen.clear();
        for (const QString& step : steps) {
            const QStringList fields = step.split(QLatin1Char(':'));
            rig.transcriberFor(channelId(fields[0]))->onPartialText(fields[1]);
            if (fields.size() > 2)
                QTRY_COMPARE_WITH_TIMEOUT(recognizer.recognizedText(), fields[2], kDeadlineMs);
        }
        QCOMPARE(seen, shown);
        QCOMPARE(rig.channels.activeChannelId(), std::optional(channelId(activeAfter)));

        // Stop: the pending live text is published before stopListening() returns.
        recognizer.stopListening();
        QCOMPARE(records.count(), 2);
        const auto record = records.at(1).at(0).value<MessageData>();
        const QStringList published = publishedAtStop.split(QLatin1Char(':'));
        QCOMPARE(record.text, published[1]);
        QCOMPARE(record.channelId, std::optional(channelId(published[0])));
        QCOMPARE(recognizer.recognizedText(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening() && !recognizer.isUsingMultiChannelMode(),
                                 kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
        QCOMPARE(records.count(), 2);
    }

    // A channel whose device went away shows its loss; when that channel captures again the
    // message goes, unless another message has replaced it meanwhile.
    void lostInputMessageGoesWhenItsChannelCapturesAgain_data() {
        QTest::addColumn<bool>("laterLoss");
        QTest::newRow("the loss alone") << false;
        QTest::newRow("a later loss on screen") << true;
    }
    void lostInputMessageGoesWhenItsChannelCapturesAgain() {
        QFETCH(bool, laterLoss);
        Rig rig;
        const QString otherDevice = QStringLiteral("second-device");
        rig.hardware.sourceList << FakeAudioHardware::makeSource(2, otherDevice,
                                                                 QStringLiteral("Second"), 2);
        const Channel first = rig.addChannel(QStringLiteral("First"), 1);
        const Channel second = rig.addChannel(QStringLiteral("Second"), 1, otherDevice);
        rig.settings.setMultiChannelEngine(MultiChannelEngineKind::whisper);
        SpeechRecognizer recognizer(makeDependencies(rig));
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        recognizer.startListening();
        MultiChannelSpeechRecognizer& multi = recognizer.multiChannelRecognizer();
        QTRY_COMPARE_WITH_TIMEOUT(multi.activeChannelCount(), 2, kDeadlineMs);
        const auto lossOf = [](const Channel& channel, int status) {
            return QStringLiteral("多通道识别失败：通道 ") + uuidString(channel.id).left(6) +
                   QStringLiteral(": 输入设备已断开，等待设备恢复 (status: %1)").arg(status);
        };

        rig.hardware.receiver(otherDevice)->receiveStreamEnd(7);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.errorMessage(),
                                  std::optional<QString>(lossOf(second, 7)), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(multi.activeChannelCount(), 1, kDeadlineMs);
        if (laterLoss) {
            // The first channel's device goes for good: its loss replaces the message.
            rig.hardware.receiver(kDevice)->receiveStreamEnd(8);
            QTRY_COMPARE_WITH_TIMEOUT(recognizer.errorMessage(),
                                      std::optional<QString>(lossOf(first, 8)), kDeadlineMs);
            QTRY_COMPARE_WITH_TIMEOUT(multi.activeChannelCount(), 0, kDeadlineMs);
            rig.hardware.sourceList.removeFirst();
        }

        rig.hardware.announceChange();
        QTRY_COMPARE_WITH_TIMEOUT(multi.activeChannelCount(), laterLoss ? 1 : 2, kDeadlineMs);
        // Everything the recapture posted to the main thread has run once this marker has.
        bool marked = false;
        QMetaObject::invokeMethod(
            this, [&marked] { marked = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(marked, kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            recognizer.errorMessage(),
            laterLoss ? std::optional<QString>(lossOf(first, 8)) : std::nullopt, kDeadlineMs);

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isUsingMultiChannelMode() && !recognizer.isListening(),
                                 kDeadlineMs);
    }

    // An "authorised" answer that arrives late clears only what authorisation reported,
    // never a failure of another kind, even one that reads like an authorisation message.
    void authorisedAnswerClearsOnlyAuthorisationErrors_data() {
        QTest::addColumn<bool>("fromAuthorization");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("needs permission") << true << QStringLiteral("需要语音识别权限") << true;
        QTest::newRow("authorisation text from elsewhere")
            << false << QStringLiteral("语音识别权限未确定") << false;
        QTest::newRow("failed start")
            << false
            << QStringLiteral(
                   "多通道识别启动失败：没有任何通道成功开始采集。请检查每个通道的设备、输入通道"
                   "和麦克风权限。")
            << false;
        QTest::newRow("engine error") << false << QStringLiteral("多通道识别失败：boom") << false;
    }
    void authorisedAnswerClearsOnlyAuthorisationErrors() {
        QFETCH(bool, fromAuthorization);
        QFETCH(QString, error);
        QFETCH(bool, cleared);
        Rig rig;
        rig.speech->holdAuthorizationAnswers();
        SpeechRecognizer recognizer(makeDependencies(rig));
        if (fromAuthorization) {
            rig.speech->setAuthorizationStatus(SpeechAuthorizationStatus::notDetermined);
            recognizer.startListening();
        } else {
            recognizer.setErrorMessage(error);
        }
        QCOMPARE(recognizer.errorMessage(), std::optional<QString>(error));
        rig.speech->releaseAuthorizationAnswers();
        // The answer is handed to the main thread; this marker follows it there.
        bool answered = false;
        MainThread::post([&answered] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, kDeadlineMs);
        QCOMPARE(recognizer.errorMessage(), cleared ? std::nullopt : std::optional<QString>(error));
    }

    // The platform coordinator takes the global locale from a copy kept on the main thread,
    // also while the main thread changes it during a start.
    void platformEngineUsesTheMainThreadLocale() {
        Rig rig;
        rig.addChannel(QStringLiteral("Desk"), 1);
        rig.settings.setMultiChannelEngine(MultiChannelEngineKind::appleSystem);
        rig.languages.setGlobalRecognitionLocale(QStringLiteral("en-US"));
        SpeechRecognizer recognizer(makeDependencies(rig));
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        recognizer.startListening();
        for (int i = 0; i < 100; ++i)
            rig.languages.setGlobalRecognitionLocale(i % 2 ? QStringLiteral("en-US")
                                                           : QStringLiteral("zh-CN"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech->liveTaskCount() >= 1, kDeadlineMs);
        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isUsingMultiChannelMode() && !recognizer.isListening(),
                                 kDeadlineMs);

        // A settled locale is the one the next start's task uses.
        QCOMPARE(rig.languages.globalRecognitionLocale(), QStringLiteral("en-US"));
        const int before = rig.speech->taskCount();
        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech->taskCount() > before, kDeadlineMs);
        QCOMPARE(rig.speech->task(before).locale, QStringLiteral("en-US"));
        recognizer.stopListening();
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
    }

    void startWithoutAuthorisation() {
        Rig rig;
        rig.addChannel(QStringLiteral("A"), 1);
        rig.speech->setAuthorizationStatus(SpeechAuthorizationStatus::denied);
        rig.speech->setAuthorizationAnswer(SpeechAuthorizationStatus::denied);
        SpeechRecognizer recognizer(makeDependencies(rig));
        recognizer.setManagers(&rig.automation, &rig.channels, &rig.keywords, &rig.languages,
                               &rig.translation, &rig.settings);
        QTRY_COMPARE_WITH_TIMEOUT(
            recognizer.errorMessage(),
            std::optional<QString>(QStringLiteral("语音识别权限被拒绝，请在系统设置中允许访问")),
            kDeadlineMs);
        recognizer.startListening();
        QCOMPARE(recognizer.errorMessage(),
                 std::optional<QString>(QStringLiteral("需要语音识别权限")));
        QTRY_COMPARE_WITH_TIMEOUT(
            recognizer.errorMessage(),
            std::optional<QString>(QStringLiteral("语音识别权限被拒绝，请在系统设置中允许访问")),
            kDeadlineMs);
        recognizer.audioQueue().sync([] {});
        QVERIFY(!recognizer.isUsingMultiChannelMode());
        QCOMPARE(rig.madeCount(), 0);
    }

    void downloadProgressHidesStatusLines() {
        Rig rig;
        SpeechRecognizer recognizer(makeDependencies(rig));
        ModelDownloadProgress progress{QStringLiteral("FunASR"),
                                       ModelDownloadProgress::Phase::downloading, 0.25,
                                       QStringLiteral("下载中")};
        postDownloadProgress(progress);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.modelDownloadProgress(), std::optional(progress),
                                  kDeadlineMs);
        progress.phase = ModelDownloadProgress::Phase::completed;
        postDownloadProgress(progress);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.modelDownloadProgress(), std::nullopt, kDeadlineMs);
    }

private:
    static SpeechRecognizer::Dependencies makeDependencies(Rig& rig) {
        SpeechRecognizer::Dependencies dependencies;
        dependencies.clock = &rig.clock;
        dependencies.speechService = rig.speech;
        dependencies.channelEnvironment = rig.environment();
        return dependencies;
    }
};

QTEST_GUILESS_MAIN(TestSpeechRecognizer)
#include "tst_speech_recognizer.moc"
