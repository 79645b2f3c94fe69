// One utterance through the whole offline road on real services: the test fixture's
// PulseAudio daemon (4-channel "Murmelot Test Input"), the channel captures, the Whisper
// transcriber with PocketSphinx behind the whisper-cli command line (a JSGF grammar makes
// synthetic speech deterministic), the automation engine sending OSC on loopback, keyword
// detection and the hand-over as MessageData.
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "automation/automation_action_step.h"
#include "automation/automation_manager.h"
#include "automation/automation_rule.h"
#include "automation/midi_controller.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "fake_speech_service.h"
#include "fake_translation_service.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/audio_hardware.h"
#include "platform/settings_store.h"
#include "recognition/channel_recognizer.h"
#include "recognition/recognition_hotwords.h"
#include "recognition/recognition_settings.h"
#include "recognition/speech_recognizer.h"
#include "recognition/translation_manager.h"
#include "scoped_environment.h"
#include "test_speech.h"

namespace {

// An upper bound for each wait, not a pause: the QTRY macros poll and go on as soon as their
// condition holds, so only a failing run spends the full 90 s.
constexpr int kDeadlineMs = 90000;
const QString kTestInput = QStringLiteral("murmelot_test_input");

}  // namespace

class TestRecognitionEndToEnd : public QObject {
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
        // Returns an empty string on success and otherwise the reason, which becomes the failure
        // message. m_env is a member, so it lives on past this method and through the test.
        const QString standIn =
            TestSpeech::useWhisperStandIn(m_env, m_dir.path(), WHISPER_POCKETSPHINX);
        QVERIFY2(standIn.isEmpty(), qPrintable(standIn));
    }

    void speechOnInputThreeBecomesTheSecondChannelsRecord() {
        // Declared before the managers built on it, so it is destroyed after them.
        SettingsStore store(m_dir.filePath(QStringLiteral("settings.json")));
        FakeClock automationClock;  // rule timing only; recognition runs on real time
        // One world behind two backends: the automation engine and the keyword manager's MIDI
        // controller each get their own backend on it.
        auto midi = std::make_shared<FakeMIDIBackend::World>();
        ChannelManager channels(store);
        AutomationManager automation(automationClock, store,
                                     std::make_unique<FakeMIDIBackend>(midi));
        KeywordManager keywords(
            store, std::make_unique<MIDIController>(std::make_unique<FakeMIDIBackend>(midi)));
        auto speech = std::make_shared<FakeSpeechService>();
        LanguageManager languages(store, speech);
        TranslationManager translation(std::make_shared<FakeTranslationService>());
        RecognitionSettings settings(store);
        // Chosen before startListening(), so the channels go through Whisper and not the speech
        // service, which is a fake here.
        settings.setMultiChannelEngine(MultiChannelEngineKind::whisper);

        Channel first;
        first.id = QUuid::createUuid();
        first.name = QStringLiteral("Desk");
        first.audioDeviceUID = kTestInput;
        first.audioInputChannel = 1;
        first.recognitionLocale = QStringLiteral("en-US");
        channels.addChannel(first);
        // The copy keeps device and locale, so the channels differ only in id, name and input. A
        // fresh id is essential: the checks below tell the channels apart by it.
        Channel second = first;
        second.id = QUuid::createUuid();
        second.name = QStringLiteral("Stage");
        second.audioInputChannel = 3;
        channels.addChannel(second);

        QUdpSocket receiver;
        // Port 0 lets the system pick a free port. The bind must come before localPort() is read
        // for the step's target.
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        QList<QByteArray> datagrams;
        connect(&receiver, &QUdpSocket::readyRead, this, [&] {
            // One readyRead can stand for several datagrams, so the queue is emptied each time.
            while (receiver.hasPendingDatagrams()) {
                QByteArray datagram(receiver.pendingDatagramSize(), '\0');
                receiver.readDatagram(datagram.data(), datagram.size());
                datagrams << datagram;
            }
        });
        AutomationActionStep step;
        step.id = QUuid::createUuid();
        step.operation = AutomationActionType::osc;
        step.oscHost = QStringLiteral("127.0.0.1");
        step.oscPort = receiver.localPort();
        step.oscAddress = QStringLiteral("/stage/door");
        AutomationRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Door");
        rule.triggerPhrase = QStringLiteral("open the stage door");
        rule.actionSequence = {step};
        automation.addRule(rule);
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = QStringLiteral("stage");
        keywords.addKeyword(keyword);

        SpeechRecognizer::Dependencies dependencies;
        dependencies.speechService = speech;
        dependencies.channelEnvironment.hardware = &AudioHardware::standard();
        dependencies.contextualStrings = [] {
            return recognitionHotwords(SettingsStore::standard());
        };
        SpeechRecognizer recognizer(dependencies);
        // The recogniser gets plain pointers; being declared after the managers, it is destroyed
        // before them.
        recognizer.setManagers(&automation, &channels, &keywords, &languages, &translation,
                               &settings);
        QList<MessageData> records;
        connect(&recognizer.finalizedMessageData(), &MessageDataPublisher::messageFinalized, this,
                [&](const MessageData& record) { records << record; });

        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        // Both channels must be active before the player starts, since words played earlier would
        // not be captured.
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 2,
                                  kDeadlineMs);

        QProcess player;
        playSpeech(player, QStringLiteral("open the stage door"), 3);
        QTRY_VERIFY_WITH_TIMEOUT(!records.isEmpty(), kDeadlineMs);
        // The record and the datagram arrive by separate roads in no fixed order, so each has its
        // own wait. These waits also run the event loop that delivers them.
        QTRY_VERIFY_WITH_TIMEOUT(!datagrams.isEmpty(), kDeadlineMs);
        player.waitForFinished(kDeadlineMs);

        // The reference points into a list that the slot above can grow, so it is used only until
        // the event loop runs again.
        const MessageData& record = records.first();
        QCOMPARE(record.channelId, std::optional(second.id));
        QVERIFY2(record.text.contains(QStringLiteral("open the stage door")),
                 qPrintable(record.text));
        QVERIFY(record.triggeredAutomation);
        QCOMPARE(record.detectedKeywords, QList<QUuid>{keyword.id});
        // An OSC message opens with its address, here 11 bytes padded with a null to 12, so a
        // prefix check is enough.
        QVERIFY(datagrams.first().startsWith("/stage/door"));
        // The phrase went to input 3 alone, so a record from the channel on input 1 would mean
        // that the inputs were mixed up.
        for (const MessageData& each : std::as_const(records))
            QVERIFY(each.channelId != std::optional(first.id));

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening(), kDeadlineMs);
    }

private:
    void playSpeech(QProcess& player, const QString& phrase, int channel) {
        QVERIFY2(TestSpeech::playIntoTestSink(player, phrase, channel, m_dir.path()),
                 "could not make or play the test speech");
    }

    QTemporaryDir m_dir;
    ScopedEnvironment m_env;
};

// Gives the test a QCoreApplication, and so an event loop, without needing a display.
QTEST_GUILESS_MAIN(TestRecognitionEndToEnd)
#include "tst_recognition_e2e.moc"
