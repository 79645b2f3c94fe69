// The channel editor on the PulseAudio fixture's real 4-channel input: its meter hears
// speech played into the chosen input only, and Save stores that device and input.
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "fake_alert_presenter.h"
#include "fake_service_registry.h"
#include "fake_speech_service.h"
#include "management/channel_editor_state.h"
#include "management/channel_input_level_monitor.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/channels_page.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/audio_hardware.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "recognition/audio_device_manager.h"
#include "settings_test_folder.h"
#include "test_speech.h"

namespace {
// Name under which the fixture's input is listed. The test looks the device up by it, chooses it
// in the editor and expects it back as the saved channel's device UID.
const QString kTestInput = QStringLiteral("murmelot_test_input");
// Converts -40 dBFS to the linear amplitude scale the monitor's level is compared on: 10^(-40/20)
// = 0.01.
const double kMinus40dBFS = std::pow(10.0, -40.0 / 20.0);
}  // namespace

class TestChannelsE2E : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void editorMeterFollowsTheChosenInputAndSaveStoresIt() {
        // Without the speech tools nothing could be played, so the test stops here and prints
        // which ones are missing.
        QVERIFY2(TestSpeech::missingTools().isEmpty(), qPrintable(TestSpeech::missingTools()));
        SettingsTestFolder folder;
        SettingsStore store(folder.freshPath());
        ChannelManager channels(store);
        LanguageManager languages(store, std::make_shared<FakeSpeechService>());
        languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        FakeServiceRegistry registry;
        FakeAlertPresenter alerts;
        NotificationCenter center;
        QWidget window;
        // The page gets the standard audio hardware and the system clock, so capture here is real
        // and the waits below run in real time. The speech service, service registry and alerts
        // are fakes.
        auto* page = new ChannelsPage({channels, languages, store, AudioHardware::standard(),
                                       registry, Clock::system(), alerts, center},
                                      &window);
        window.resize(800, 600);
        window.show();
        // The device must be listed before the editor opens, because chooseDevice is called
        // without a further wait.
        QTRY_VERIFY_WITH_TIMEOUT(page->state().audioDeviceManager().device(kTestInput), 30000);

        center.post(ChannelsPageState::kSettingsAddChannelMenu);
        // Read once, straight after the post: the request has to create the dialog synchronously,
        // or this pointer stays null and the wait below runs out.
        ChannelEditorDialog* dialog = page->channelEditorDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->isVisible(), 20000);
        ChannelEditorState& editor = dialog->state();
        editor.chooseDevice(kTestInput);
        QCOMPARE(editor.availableChannels(), QList<int>({1, 2, 3, 4}));
        editor.setAudioInputChannel(3);
        QVERIFY(editor.monitor().isCapturing());

        double loudest = 0;
        // Keeps the peak, not the current level, which may have dropped again by the time the wait
        // below looks at it.
        connect(&editor.monitor(), &ChannelInputLevelMonitor::levelChanged, this,
                [&] { loudest = std::max(loudest, editor.monitor().level()); });
        QProcess player;
        QVERIFY(
            TestSpeech::playIntoTestSink(player, "the level meter hears this", 3, m_dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(loudest > kMinus40dBFS, 30000);
        // The first speech must have ended before the input changes: the same player is started
        // again below, and leftover sound would blur the silence check.
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), QProcess::NotRunning, 60000);

        // Input 1 stays silent while the speech plays into input 3.
        editor.setAudioInputChannel(1);
        // Cleared after the switch, so the peak heard on input 3 doesn't count against input 1.
        loudest = 0;
        QVERIFY(TestSpeech::playIntoTestSink(player, "but not on another input", 3, m_dir.path()));
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), QProcess::NotRunning, 60000);
        // Stricter than staying under the threshold: the value is still 0 only if no levelChanged
        // since the reset came with a level above 0.
        QCOMPARE(loudest, 0.0);
        QCOMPARE(editor.monitor().level(), 0.0);

        // Back to input 3, since Save stores the editor's current choice and would otherwise store
        // the 1 from the silence check.
        editor.setAudioInputChannel(3);
        auto* name = dialog->findChild<QLineEdit*>("channelName");
        name->setFocus();
        QTest::keyClicks(name, "Lectern");
        QTest::keyClick(name, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(channels.channels().size(), 1, 20000);
        const Channel saved = channels.channels().first();
        QCOMPARE(saved.audioDeviceUID, std::optional(kTestInput));
        QCOMPARE(saved.audioInputChannel, std::optional(3));
        // Asks the page again instead of using the local pointer, which may no longer point to a
        // live dialog once the editor has closed.
        QTRY_VERIFY_WITH_TIMEOUT(!page->channelEditorDialog(), 20000);
    }
};

QTEST_MAIN(TestChannelsE2E)
#include "tst_channels_e2e.moc"
