// The platform recogniser's two roads on real services: the test fixture's PulseAudio
// daemon (4-channel "Murmelot Test Input", also the default source), espeak-ng speech
// played with pacat, and PocketSphinx behind the speech service with a JSGF grammar so the
// words are deterministic. Recognition runs on real time, except while the recogniser is
// answering audio that has ended (see AnswerPacedClock).
//
// The grammar's phrases share no word that tells them apart by a sound or two ("stop the
// show" beside "start the show" was heard as the other on a loaded machine): what these
// tests check is where the words go, not how well the recogniser hears.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "automation/automation_manager.h"
#include "automation/midi_controller.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "fake_translation_service.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/audio_hardware.h"
#include "platform/pocket_sphinx_speech_service.h"
#include "platform/settings_store.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_task.h"
#include "recognition/channel_recognizer.h"
#include "recognition/recognition_hotwords.h"
#include "recognition/recognition_settings.h"
#include "recognition/speech_recognizer.h"
#include "recognition/translation_manager.h"
#include "test_speech.h"

namespace {

constexpr int kDeadlineMs = 90000;
const QString kTestInput = QStringLiteral("murmelot_test_input");
const QString kGrammar = QStringLiteral(
    "#JSGF V1.0;\n"
    "grammar show;\n"
    "public <command> = stop the show | next cue | open the stage door;\n");

// PocketSphinx, telling whether a live task is still answering a request whose audio has
// ended.
class WatchedSpeechService : public PocketSphinxSpeechService {
public:
    std::shared_ptr<SpeechServiceTask> startBufferTask(
        const QString& localeIdentifier, std::shared_ptr<SpeechServiceBufferRequest> request,
        ResultHandler handler) override {
        std::shared_ptr<SpeechServiceTask> task =
            PocketSphinxSpeechService::startBufferTask(localeIdentifier, request, handler);
        std::lock_guard lock(m_mutex);
        std::erase_if(m_live, [](const Live& live) { return live.task->isFinished(); });
        m_live.push_back({request, task});
        return task;
    }

    bool isAnsweringEndedAudio() const {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_live.cbegin(), m_live.cend(), [](const Live& live) {
            const std::shared_ptr<SpeechServiceBufferRequest> request = live.request.lock();
            return request && request->isEnded() && !live.task->isFinished();
        });
    }

private:
    struct Live {
        std::weak_ptr<SpeechServiceBufferRequest> request;
        std::shared_ptr<SpeechServiceTask> task;
    };
    mutable std::mutex m_mutex;
    std::vector<Live> m_live;
};

// The recognisers' clock: it follows real time, in steps of at most 10 ms, but stands
// still while the speech service answers a live request whose audio has ended. The
// coordinator gives a suspended task three seconds of its clock for the final result, a
// bound for a recogniser that never answers; how long PocketSphinx takes to answer (seconds
// under a sanitizer on a loaded machine, most of them loading its model) is the machine's
// speed, and these tests check where the words go, not that.
class AnswerPacedClock : public FakeClock {
public:
    explicit AnswerPacedClock(const WatchedSpeechService& speech) : m_speech(speech) {
        m_real.start();
        QObject::connect(&m_pacer, &QTimer::timeout, &m_pacer, [this] { keepUp(); });
        m_pacer.start(10);
    }

private:
    void keepUp() {
        constexpr Duration kStep = std::chrono::milliseconds(10);
        Duration behind(m_real.nsecsElapsed());
        m_real.restart();
        // The time the service spends answering is not made up afterwards.
        while (behind > Duration::zero() && !m_speech.isAnsweringEndedAudio()) {
            const Duration step = std::min(behind, kStep);
            advance(step);
            behind -= step;
        }
    }

    const WatchedSpeechService& m_speech;
    QElapsedTimer m_real;
    QTimer m_pacer;
};

// The managers a recogniser is wired to, on a private settings file.
struct Managers {
    SettingsStore store;
    FakeClock automationClock;  // rule timing only
    std::shared_ptr<FakeMIDIBackend::World> midi = std::make_shared<FakeMIDIBackend::World>();
    std::shared_ptr<WatchedSpeechService> speech = std::make_shared<WatchedSpeechService>();
    AnswerPacedClock recognitionClock{*speech};
    ChannelManager channels;
    AutomationManager automation;
    KeywordManager keywords;
    LanguageManager languages;
    TranslationManager translation;
    RecognitionSettings settings;

    explicit Managers(const QString& settingsFile)
        : store(settingsFile),
          channels(store),
          automation(automationClock, store, std::make_unique<FakeMIDIBackend>(midi)),
          keywords(store,
                   std::make_unique<MIDIController>(std::make_unique<FakeMIDIBackend>(midi))),
          languages(store, speech),
          translation(std::make_shared<FakeTranslationService>()),
          settings(store) {
        speech->setJsgfGrammar(kGrammar);
        languages.setGlobalRecognitionLocale(QStringLiteral("en-US"));
        settings.setMultiChannelEngine(MultiChannelEngineKind::appleSystem);
    }

    Channel addChannel(const QString& name, int input,
                       const QString& locale = QStringLiteral("en-US")) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = name;
        channel.audioDeviceUID = kTestInput;
        channel.audioInputChannel = input;
        channel.recognitionLocale = locale;
        channels.addChannel(channel);
        return channel;
    }
};

}  // namespace

class TestCoordinatorEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // A channel stopped in a test comes back through the main loop to be released; as at
    // the end of the program, that is waited for, so no channel queue ends after the main
    // loop has stopped and leaks what lives on it.
    void cleanup() {
        QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::milliseconds(kDeadlineMs)));
    }

    void initTestCase() {
        QVERIFY2(!qgetenv("PULSE_SERVER").isEmpty(),
                 "PULSE_SERVER is not set: run this test through CTest, which starts the "
                 "PulseAudio fixture");
        QVERIFY(m_dir.isValid());
        QVERIFY2(TestSpeech::missingTools().isEmpty(), qPrintable(TestSpeech::missingTools()));
        QVERIFY2(PocketSphinxSpeechService().supportsLocale(QStringLiteral("en-US")),
                 "the PocketSphinx en-US model is needed");
    }

    // Three channels, speech on input 3 only: the coordinator suspends the silent first
    // channel, resumes on the speaking one with its queued start, and the finished record
    // carries input 3's channel and words.
    void speechOnInputThreeBecomesItsChannelsRecord() {
        Managers m(m_dir.filePath(QStringLiteral("multi.json")));
        const Channel first = m.addChannel(QStringLiteral("Desk"), 1);
        const Channel second = m.addChannel(QStringLiteral("Booth"), 2);
        const Channel third = m.addChannel(QStringLiteral("Stage"), 3);

        SpeechRecognizer::Dependencies dependencies;
        dependencies.speechService = m.speech;
        dependencies.channelEnvironment.hardware = &AudioHardware::standard();
        dependencies.clock = &m.recognitionClock;
        dependencies.contextualStrings = [] {
            return recognitionHotwords(SettingsStore::standard());
        };
        SpeechRecognizer recognizer(dependencies);
        recognizer.setManagers(&m.automation, &m.channels, &m.keywords, &m.languages,
                               &m.translation, &m.settings);
        QList<MessageData> records;
        connect(&recognizer.finalizedMessageData(), &MessageDataPublisher::messageFinalized, this,
                [&](const MessageData& record) { records << record; });

        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 3,
                                  kDeadlineMs);

        QProcess player;
        playSpeech(player, QStringLiteral("stop the show"), 3);
        QTRY_VERIFY2_WITH_TIMEOUT(!records.isEmpty(), qPrintable(playerReport(player)),
                                  kDeadlineMs);
        player.waitForFinished(kDeadlineMs);

        const MessageData& record = records.first();
        QCOMPARE(record.channelId, std::optional(third.id));
        QCOMPARE(record.text.trimmed(), QStringLiteral("stop the show"));
        for (const MessageData& each : std::as_const(records)) {
            QVERIFY(each.channelId != std::optional(first.id));
            QVERIFY(each.channelId != std::optional(second.id));
        }
        QCOMPARE(m.channels.activeChannelId(), std::optional(third.id));

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isUsingMultiChannelMode(), kDeadlineMs);
    }

    // The middle channel's language has no model here: it is set aside with one error, and
    // speech on the first and the third input still becomes both channels' records.
    void channelWithoutItsLanguageLeavesTheOthersRecognised() {
        QVERIFY(!PocketSphinxSpeechService().supportsLocale(QStringLiteral("zh-CN")));
        Managers m(m_dir.filePath(QStringLiteral("aside.json")));
        const Channel first = m.addChannel(QStringLiteral("Desk"), 1);
        const Channel second = m.addChannel(QStringLiteral("Booth"), 2, QStringLiteral("zh-CN"));
        const Channel third = m.addChannel(QStringLiteral("Stage"), 3);

        SpeechRecognizer::Dependencies dependencies;
        dependencies.speechService = m.speech;
        dependencies.channelEnvironment.hardware = &AudioHardware::standard();
        dependencies.clock = &m.recognitionClock;
        SpeechRecognizer recognizer(dependencies);
        recognizer.setManagers(&m.automation, &m.channels, &m.keywords, &m.languages,
                               &m.translation, &m.settings);
        QList<MessageData> records;
        connect(&recognizer.finalizedMessageData(), &MessageDataPublisher::messageFinalized, this,
                [&](const MessageData& record) { records << record; });
        QStringList errors;
        connect(&recognizer, &SpeechRecognizer::errorMessageChanged, this, [&] {
            if (recognizer.errorMessage())
                errors << *recognizer.errorMessage();
        });

        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 3,
                                  kDeadlineMs);

        QProcess player;
        playSpeech(player, QStringLiteral("stop the show"), 1);
        QTRY_VERIFY2_WITH_TIMEOUT(!records.isEmpty(), qPrintable(playerReport(player)),
                                  kDeadlineMs);
        player.waitForFinished(kDeadlineMs);
        playSpeech(player, QStringLiteral("next cue"), 3);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(records.cbegin(), records.cend(),
                        [&](const MessageData& record) { return record.channelId == third.id; }),
            kDeadlineMs);
        player.waitForFinished(kDeadlineMs);

        QCOMPARE(records.first().channelId, std::optional(first.id));
        QCOMPARE(records.first().text.trimmed(), QStringLiteral("stop the show"));
        QStringList thirdTexts;
        for (const MessageData& each : std::as_const(records)) {
            QVERIFY(each.channelId != std::optional(second.id));
            if (each.channelId == std::optional(third.id))
                thirdTexts << each.text.trimmed();
        }
        QCOMPARE(thirdTexts, QStringList{QStringLiteral("next cue")});
        QCOMPARE(errors,
                 QStringList{QStringLiteral("多通道识别失败：系统识别：SFSpeech 不可用（zh-CN）")});

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isUsingMultiChannelMode(), kDeadlineMs);
    }

    // No channel: the default input's first channel is recognised, and the segment ends
    // 0.7 s after the words stop changing. The recogniser's time is a fake clock moved by
    // the test: PocketSphinx may leave more than half a second between two words' partial
    // results (0.55 s measured for "open the" to "open the stage"), and on a loaded machine
    // a little more would end the segment inside the phrase on the real clock.
    void speechOnTheDefaultInputBecomesARecord() {
        Managers m(m_dir.filePath(QStringLiteral("single.json")));
        FakeClock clock;
        SpeechRecognizer::Dependencies dependencies;
        dependencies.speechService = m.speech;
        dependencies.channelEnvironment.hardware = &AudioHardware::standard();
        dependencies.clock = &clock;
        dependencies.contextualStrings = [] {
            return recognitionHotwords(SettingsStore::standard());
        };
        SpeechRecognizer recognizer(dependencies);
        recognizer.setManagers(&m.automation, &m.channels, &m.keywords, &m.languages,
                               &m.translation, &m.settings);
        QList<MessageData> records;
        connect(&recognizer.finalizedMessageData(), &MessageDataPublisher::messageFinalized, this,
                [&](const MessageData& record) { records << record; });

        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        QVERIFY(!recognizer.isUsingMultiChannelMode());

        const QString phrase = QStringLiteral("open the stage door");
        QProcess player;
        playSpeech(player, phrase, 1);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.recognizedText().trimmed(), phrase, kDeadlineMs);
        // A slow recogniser may give the words only after the player has ended, and then
        // waitForFinished() says false.
        QVERIFY(player.state() == QProcess::NotRunning || player.waitForFinished(kDeadlineMs));
        // The silence after the words is below the level gate and reaches no recogniser:
        // the live text stays, and the segment ends 0.7 s after its last change.
        QCoreApplication::processEvents();
        clock.advance(std::chrono::milliseconds(699));
        QCoreApplication::processEvents();
        QVERIFY(records.isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY2_WITH_TIMEOUT(!records.isEmpty(), qPrintable(playerReport(player)),
                                  kDeadlineMs);

        QCOMPARE(records.first().text.trimmed(), phrase);
        QCOMPARE(records.first().channelId, std::nullopt);
        QVERIFY(recognizer.isListening());  // the next segment has its own task

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening(), kDeadlineMs);
    }

private:
    // What became of the speech played, for a failure that finds no record: whether the
    // player still runs, how it ended and what it said.
    static QString playerReport(QProcess& player) {
        return QStringLiteral("no record; the player %1, exit code %2, said: %3")
            .arg(player.state() == QProcess::NotRunning ? QStringLiteral("ended")
                                                        : QStringLiteral("still runs"))
            .arg(player.exitCode())
            .arg(QString::fromLocal8Bit(player.readAllStandardOutput() +
                                        player.readAllStandardError())
                     .trimmed());
    }

    void playSpeech(QProcess& player, const QString& phrase, int channel) {
        QVERIFY2(TestSpeech::playIntoTestSink(player, phrase, channel, m_dir.path()),
                 "could not make or play the test speech");
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestCoordinatorEndToEnd)
#include "tst_coordinator_e2e.moc"
