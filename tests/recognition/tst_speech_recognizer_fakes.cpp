// The speech recogniser and every manager it is wired to, built on the test doubles only:
// no PulseAudio, MIDI or D-Bus connection may be opened. The services' addresses point
// nowhere, the MIDI default factory counts its calls, and the threads the real clients
// start (the PulseAudio main loop, the D-Bus connection) must never appear.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

#include "automation/automation_manager.h"
#include "automation/midi_controller.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "fake_speech_service.h"
#include "fake_translation_service.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/midi_backend.h"
#include "platform/settings_store.h"
#include "recognition/channel_recognizer.h"
#include "recognition/recognition_settings.h"
#include "recognition/speech_recognizer.h"
#include "recognition/translation_manager.h"

namespace {
constexpr int kDeadlineMs = 20000;
const QString kDevice = QStringLiteral("dev1");

std::atomic<int> g_defaultMidiBackends{0};

// Names of the threads of this process.
QStringList threadNames() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}
}  // namespace

class TestSpeechRecognizerFakes : public QObject {
    Q_OBJECT

private slots:
    // A channel stopped in a test comes back through the main loop to be released; as at
    // the end of the program, that is waited for, so no channel queue ends after the main
    // loop has stopped and leaks what lives on it.
    void cleanup() {
        QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::milliseconds(kDeadlineMs)));
    }

    void initTestCase() {
        qputenv("PULSE_SERVER", "unix:/nonexistent/murmelot-no-pulse");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murmelot-no-dbus");
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        MIDIBackend::setDefaultFactory([] {
            ++g_defaultMidiBackends;
            return std::make_unique<FakeMIDIBackend>(std::make_shared<FakeMIDIBackend::World>());
        });
        // The thread check below reads the names: they must be readable here.
        QVERIFY(!threadNames().isEmpty());
    }
    void cleanupTestCase() { MIDIBackend::setDefaultFactory({}); }

    void buildsAndRunsOnTheHandedInServicesOnly() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        FakeClock clock;
        auto midi = std::make_shared<FakeMIDIBackend::World>();
        FakeAudioHardware hardware;
        hardware.sourceList = {FakeAudioHardware::makeSource(1, kDevice, QStringLiteral("One"), 1)};
        hardware.defaultUid = kDevice;
        auto speech = std::make_shared<FakeSpeechService>();
        {
            ChannelManager channels(store);
            AutomationManager automation(clock, store, std::make_unique<FakeMIDIBackend>(midi));
            KeywordManager keywords(
                store, std::make_unique<MIDIController>(std::make_unique<FakeMIDIBackend>(midi)));
            LanguageManager languages(store, speech);
            TranslationManager translation(std::make_shared<FakeTranslationService>(), clock);
            RecognitionSettings settings(store);

            SpeechRecognizer::Dependencies dependencies;
            dependencies.clock = &clock;
            dependencies.speechService = speech;
            dependencies.channelEnvironment.hardware = &hardware;
            dependencies.channelEnvironment.clock = &clock;
            SpeechRecognizer recognizer(dependencies);
            recognizer.setManagers(&automation, &channels, &keywords, &languages, &translation,
                                   &settings);

            // The single path captures on the fake hardware and recognises on the fake
            // service.
            recognizer.startListening();
            QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
            QTRY_COMPARE_WITH_TIMEOUT(speech->liveTaskCount(), 1, kDeadlineMs);
            QCOMPARE(hardware.openStreams(), 1);
            QCOMPARE(hardware.lastRequest().uid, kDevice);
            recognizer.stopListening();
            QTRY_COMPARE_WITH_TIMEOUT(hardware.openStreams(), 0, kDeadlineMs);
            recognizer.audioQueue().sync([] {});
        }

        QCOMPARE(g_defaultMidiBackends.load(), 0);
        const QStringList threads = threadNames();
        // pa_threaded_mainloop's thread and Qt's D-Bus connection thread.
        QVERIFY2(!threads.contains(QStringLiteral("threaded-ml")), qPrintable(threads.join(u',')));
        QVERIFY2(!threads.contains(QStringLiteral("QDBusConnection")),
                 qPrintable(threads.join(u',')));
    }
};

QTEST_GUILESS_MAIN(TestSpeechRecognizerFakes)
#include "tst_speech_recognizer_fakes.moc"
