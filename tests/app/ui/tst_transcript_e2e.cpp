// The whole application from speech to the transcript: the real composition root and main
// window (offscreen), the test fixture's PulseAudio input, Whisper with PocketSphinx behind
// its command line (a JSGF grammar keeps synthetic speech deterministic), desktop
// notifications on the fixture's private bus, and the LAN share and dashboard on
// 127.0.0.1 with service discovery kept in the process.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/app_services.h"
#include "app/ui/application_windows.h"
#include "app/ui/main_window.h"
#include "app_test_rig.h"
#include "dashboard_test_client.h"
#include "lan_test_client.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "network/api_settings_manager.h"
#include "network/lan_group_share_service.h"
#include "network/web_dashboard_service.h"
#include "platform/audio_hardware.h"
#include "platform/clock.h"
#include "recognition/recognition_settings.h"
#include "recognition/speech_recognizer.h"
#include "scoped_environment.h"
#include "test_speech.h"
#include "transcript/selection_message_model.h"
#include "transcript/transcript_scope.h"
#include "transcript/ui/transcript_view.h"

namespace {

constexpr int kDeadlineMs = 90000;
const QString kTestInput = QStringLiteral("murmelot_test_input");
const QString kPhrase = QStringLiteral("turn on the lights");

QStringList recordedSummaries() {
    QFile log(qEnvironmentVariable("MURMELOT_TEST_NOTIFICATION_LOG"));
    QStringList summaries;
    if (!log.open(QIODevice::ReadOnly))
        return summaries;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.isEmpty())
            summaries << QJsonDocument::fromJson(line).object().value("summary").toString();
    return summaries;
}

QToolButton* buttonNamed(QWidget* window, const QString& name) {
    for (QToolButton* button : window->findChildren<QToolButton*>())
        if (button->accessibleName() == name && button->isVisibleTo(window))
            return button;
    return nullptr;
}

}  // namespace

class TestTranscriptEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!qgetenv("PULSE_SERVER").isEmpty(),
                 "PULSE_SERVER is not set: run this test through CTest, which starts the "
                 "PulseAudio fixture");
        QVERIFY2(!qgetenv("MURMELOT_TEST_NOTIFICATION_LOG").isEmpty(),
                 "no notification log: run this test through CTest (the dbus fixture)");
        QVERIFY(m_dir.isValid());
        QVERIFY2(TestSpeech::missingTools().isEmpty(), qPrintable(TestSpeech::missingTools()));
        const QString standIn =
            TestSpeech::useWhisperStandIn(m_env, m_dir.path(), WHISPER_POCKETSPHINX);
        QVERIFY2(standIn.isEmpty(), qPrintable(standIn));
    }

    void speechBecomesOneMessageEverywhere() {
        AppTestRig rig;
        // Recognition runs on real time and real audio; everything else as the rig has it.
        AppServices& services = rig.build([](AppServices::Dependencies& d) {
            d.clock = &Clock::system();
            d.audioHardware = &AudioHardware::standard();
            d.anyFreePorts = true;
        });
        services.languageManager().setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        services.recognitionSettings().setMultiChannelEngine(MultiChannelEngineKind::whisper);
        services.apiSettings().setIsEnabled(true);

        Channel desk;
        desk.id = QUuid::createUuid();
        desk.name = QStringLiteral("Desk");
        desk.audioDeviceUID = kTestInput;
        desk.audioInputChannel = 1;
        desk.recognitionLocale = QStringLiteral("en-US");
        services.channelManager().addChannel(desk);
        Channel stage = desk;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage");
        stage.audioInputChannel = 3;
        services.channelManager().addChannel(stage);
        Group crew;
        crew.id = QUuid::createUuid();
        crew.name = QStringLiteral("Crew");
        crew.channelIds = {desk.id, stage.id};
        crew.lanShareEnabled = true;
        services.channelManager().addGroup(crew);
        Keyword lights;
        lights.id = QUuid::createUuid();
        lights.text = QStringLiteral("lights");
        lights.triggerAlert = true;
        services.keywordManager().addKeyword(lights);

        ApplicationWindows windows(services);
        MainWindow* main = windows.showMainWindow();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return services.lanShareService().listeningPort() &&
                       services.webDashboardService().runningPort();
            },
            kDeadlineMs));
        const quint16 dashboardPort = *services.webDashboardService().runningPort();
        LANTestClient client(*services.lanShareService().listeningPort());
        QVERIFY(client.waitConnected());
        const qsizetype notificationsBefore = recordedSummaries().size();

        QToolButton* start = buttonNamed(main, QStringLiteral("Start recognition"));
        QVERIFY(start);
        start->click();
        SpeechRecognizer& recognizer = services.speechRecognizer();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.multiChannelRecognizer().activeChannelCount(), 2,
                                  kDeadlineMs);

        QProcess player;
        QVERIFY2(TestSpeech::playIntoTestSink(player, kPhrase, 3, m_dir.path()),
                 "could not make or play the test speech");
        // The main window shows every message: the model's rows are what its list draws.
        SelectionMessageModel& shown = main->transcriptView()->messageModel();
        QTRY_VERIFY_WITH_TIMEOUT(shown.rowCount() > 0, kDeadlineMs);
        player.waitForFinished(kDeadlineMs);
        const Message message = *shown.messageAt(0);
        QVERIFY2(message.text.contains(kPhrase), qPrintable(message.text));
        QCOMPARE(message.channelId, std::optional<QUuid>(stage.id));
        QCOMPARE(message.detectedKeywords, QList<QUuid>{lights.id});
        const auto highlight =
            services.keywordManager().highlightKeywordsForDisplay(message.text, std::nullopt, 14);
        QCOMPARE(highlight.found, QList<QUuid>{lights.id});

        // Stage's selection shows it, Desk's does not.
        main->transcriptView()->scope().setSelection(std::nullopt, desk.id);
        QCOMPARE(shown.rowCount(), 0);
        main->transcriptView()->scope().setSelection(std::nullopt, stage.id);
        QCOMPARE(shown.rowCount(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(
            recordedSummaries().mid(notificationsBefore).contains(QStringLiteral("新消息 - Stage")),
            kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(recordedSummaries()
                                     .mid(notificationsBefore)
                                     .contains(QStringLiteral("关键词检测: lights")),
                                 kDeadlineMs);

        // Sharing on loopback: the LAN client and the dashboard's API have the message.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(client.bodies().cbegin(), client.bodies().cend(),
                        [](const QByteArray& body) { return body.contains(kPhrase.toUtf8()); }),
            kDeadlineMs);
        const QByteArray api = DashboardTestClient::exchange(
            dashboardPort, {"GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
        QVERIFY2(api.contains(kPhrase.toUtf8()), api.constData());

        // Stop finishes nothing twice.
        QToolButton* stop = buttonNamed(main, QStringLiteral("Stop recognition"));
        QVERIFY(stop);
        stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening(), kDeadlineMs);
        QCoreApplication::processEvents();
        QCOMPARE(services.messages().count(), 1);

        QSignalSpy quit(&windows, &ApplicationWindows::quitFinished);
        windows.quit();
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, kDeadlineMs);
    }

private:
    QTemporaryDir m_dir;
    ScopedEnvironment m_env;
};

QTEST_MAIN(TestTranscriptEndToEnd)
#include "tst_transcript_e2e.moc"
