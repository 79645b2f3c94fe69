/*
 * Wires the application together and carries finished speech results into the shared transcript.
 * The constructor takes platform services from the caller or else from the system, then builds the
 * managers in a fixed order, since later ones use earlier ones. At run time a finished result
 * passes through the converter, is appended to the message list and is announced as a
 * notification; translations come in as notifications and are applied to the same list. The first
 * window to appear completes the recogniser's wiring. Quitting stops the work and waits a limited
 * time for the usage report, and the destructor cuts callbacks before the members go.
 */
#include "app/app_services.h"

#include "app/about_panel_text.h"
#include "app/application_handlers.h"
#include "app/main_window_services.h"
#include "app/usage_report_sink.h"
#include "app/usage_reporter.h"
#include "automation/automation_manager.h"
#include "automation/midi_controller.h"
#include "backup/backup_manager.h"
#include "backup/export_manager.h"
#include "engines/sherpa_onnx_runtime_bootstrap.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/keyword_note_output.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "network/api_settings_manager.h"
#include "network/lan_group_share_service.h"
#include "network/lan_source_browser.h"
#include "network/network_defaults.h"
#include "network/web_dashboard_service.h"
#include "network/wendrel_audio_ingress.h"
#include "network/wendrel_share_service.h"
#include "platform/audio_hardware.h"
#include "platform/camera_backend.h"
#include "platform/computer_name_source.h"
#include "platform/desktop_notifier.h"
#include "platform/hand_pose_detector.h"
#include "platform/midi_backend.h"
#include "platform/notification_center.h"
#include "platform/permission_service.h"
#include "platform/service_advertiser.h"
#include "platform/service_browser.h"
#include "platform/settings_store.h"
#include "platform/speech_service.h"
#include "platform/translation_service.h"
#include "recognition/message_data.h"
#include "recognition/message_data_publisher.h"
#include "recognition/recognition_hotwords.h"
#include "recognition/recognition_settings.h"
#include "recognition/speech_recognizer.h"
#include "recognition/translation_bridge_host.h"
#include "recognition/translation_manager.h"
#include "recognition/translation_notice.h"
#include "transcript/finished_result_converter.h"
#include "transcript/message_translation.h"

namespace {

// Keyword notes go to the automation manager's MIDI controller, the application's one MIDI
// client. The keyword manager owns this forwarder; the automation manager outlives it.
class AutomationMIDINoteOutput : public KeywordNoteOutput {
public:
    explicit AutomationMIDINoteOutput(AutomationManager& automation) : m_automation(&automation) {}
    void sendNoteOn(int channel, int note, int velocity) override {
        if (m_automation)
            m_automation->midiController().sendNoteOn(channel, note, velocity);
    }

private:
    // A QPointer turns null when its object is destroyed, so sendNoteOn() would then drop the note
    // instead of following a dangling pointer.
    QPointer<AutomationManager> m_automation;
};

}  // namespace

const QStringList& AppServices::managerOrder() {
    // These names must match, in spelling and order, what the constructor appends to
    // m_constructionLog, so a manager added or moved there needs the same change here. The LAN
    // source browser and the objects built after the gesture manager are not logged and so are not
    // listed.
    static const QStringList order{
        QStringLiteral("speechRecognizer"),    QStringLiteral("automationManager"),
        QStringLiteral("channelManager"),      QStringLiteral("keywordManager"),
        QStringLiteral("languageManager"),     QStringLiteral("translationManager"),
        QStringLiteral("appearanceManager"),   QStringLiteral("exportManager"),
        QStringLiteral("backupManager"),       QStringLiteral("notificationManager"),
        QStringLiteral("recognitionSettings"), QStringLiteral("apiSettings"),
        QStringLiteral("lanShareService"),     QStringLiteral("wendrelShareService"),
        QStringLiteral("wendrelAudioIngress"), QStringLiteral("webDashboardService"),
        QStringLiteral("gestureManager")};
    return order;
}

AppServices::AppServices(Dependencies dependencies, QObject* parent) : QObject(parent) {
    // File dialogs have no fallback, and the export and backup managers below take them by
    // reference, so a missing one ends the process before anything is built.
    if (!dependencies.fileDialogs)
        qFatal("AppServices: the view layer must provide the file dialogs");
    // The store, clock and notification centre are borrowed as raw pointers. Whatever the caller
    // passes must outlive this object, because the managers are given references to it.
    m_store = dependencies.store ? dependencies.store : &SettingsStore::standard();
    m_clock = dependencies.clock ? dependencies.clock : &Clock::system();
    m_notifications = dependencies.notificationCenter ? dependencies.notificationCenter
                                                      : &NotificationCenter::defaultCenter();
    m_permissions =
        dependencies.permissions ? dependencies.permissions : PermissionService::standard();
    m_fileDialogs = dependencies.fileDialogs;
    m_audioHardware =
        dependencies.audioHardware ? dependencies.audioHardware : &AudioHardware::standard();
    m_speechService =
        dependencies.speechService ? dependencies.speechService : SpeechService::standard();
    auto translationService = dependencies.translationService ? dependencies.translationService
                                                              : TranslationService::createDefault();
    // The factory is kept rather than one backend because each use takes a backend of its own: the
    // automation manager gets one below, and listMIDIInputSources() makes another on each call.
    m_midiBackendFactory = dependencies.midiBackendFactory
                               ? dependencies.midiBackendFactory
                               : std::function<std::unique_ptr<MIDIBackend>()>(
                                     [] { return MIDIBackend::createDefault(); });
    auto notifier = dependencies.desktopNotifier ? dependencies.desktopNotifier
                                                 : std::make_shared<DesktopNotifier>();
    auto sink = dependencies.usageReportSink ? dependencies.usageReportSink
                                             : std::make_shared<HttpUsageReportSink>();

    ServiceAdvertiser& advertiser =
        dependencies.advertiser ? *dependencies.advertiser : ServiceAdvertiser::system();
    ServiceBrowser& discovery =
        dependencies.browser ? *dependencies.browser : ServiceBrowser::system();
    const ComputerNameSource& names =
        dependencies.computerNames ? *dependencies.computerNames : ComputerNameSource::system();
    // The chosen browser and name source are remembered for the accessors, so that views use the
    // same ones as the network services, including a fake passed by a test.
    m_serviceBrowser = &discovery;
    m_computerNames = &names;

    // Comes before the managers are given the store, so that what they read from it already has
    // the network defaults behind it.
    registerNetworkDefaults(*m_store);
    // The offline engines' installers read this store for the whole run.
    SherpaOnnxRuntimeBootstrap::bindSharedSettings(*m_store);

    SpeechRecognizer::Dependencies recognition;
    recognition.clock = m_clock;
    recognition.speechService = m_speechService;
    recognition.channelEnvironment.hardware = m_audioHardware;
    recognition.channelEnvironment.clock = m_clock;
    recognition.channelEnvironment.transcriberFactory = dependencies.transcriberFactory;
    // Evaluated at each call, so hotwords edited later are picked up without rebuilding the
    // recogniser. The lambda copies the store pointer and does not capture this object.
    recognition.contextualStrings = [store = m_store] { return recognitionHotwords(*store); };
    // The recogniser is built before the managers it works with and cannot take them here;
    // windowAppeared() hands them over through setManagers().
    m_speechRecognizer = std::make_unique<SpeechRecognizer>(std::move(recognition));
    m_constructionLog << QStringLiteral("speechRecognizer");

    m_automationManager =
        std::make_unique<AutomationManager>(*m_clock, *m_store, m_midiBackendFactory());
    m_constructionLog << QStringLiteral("automationManager");

    m_channelManager = std::make_unique<ChannelManager>(*m_store);
    m_constructionLog << QStringLiteral("channelManager");
    // Read for every recognition request; what is past its bound is set aside once, here.
    setAsideUserHotwordsPastTheBound(*m_store);

    // The forwarder needs a live automation manager, which is why the keyword manager is built
    // after it.
    m_keywordManager = std::make_unique<KeywordManager>(
        *m_store, std::make_unique<AutomationMIDINoteOutput>(*m_automationManager));
    m_constructionLog << QStringLiteral("keywordManager");

    m_languageManager = std::make_unique<LanguageManager>(*m_store, m_speechService);
    m_constructionLog << QStringLiteral("languageManager");

    m_translationManager = std::make_unique<TranslationManager>(translationService, *m_clock);
    m_constructionLog << QStringLiteral("translationManager");

    // The stored appearance is in force before any window is built.
    m_appearanceManager =
        std::make_unique<AppearanceManager>(*m_store, dependencies.desktopPreference);
    // The hook has to be in place before loadAppearance(); set afterwards, it would miss the
    // stored appearance being applied.
    if (dependencies.appearanceHook)
        m_appearanceManager->setApplyHook(dependencies.appearanceHook);
    m_appearanceManager->loadAppearance();
    m_constructionLog << QStringLiteral("appearanceManager");

    m_exportManager = std::make_unique<ExportManager>(*m_clock, *m_fileDialogs, *m_store);
    m_constructionLog << QStringLiteral("exportManager");

    m_backupManager = std::make_unique<BackupManager>(*m_clock, *m_fileDialogs, *m_store);
    m_constructionLog << QStringLiteral("backupManager");

    m_notificationManager = std::make_unique<NotificationManager>(*m_store, notifier);
    m_constructionLog << QStringLiteral("notificationManager");

    m_recognitionSettings = std::make_unique<RecognitionSettings>(*m_store);
    m_constructionLog << QStringLiteral("recognitionSettings");

    m_apiSettings = std::make_unique<APISettingsManager>(*m_store);
    m_constructionLog << QStringLiteral("apiSettings");

    // None of the network services listens before the main window appears.
    m_lanShareService = std::make_unique<LANGroupShareService>(LANGroupShareService::Dependencies{
        *m_store, *m_notifications, advertiser, discovery, *m_clock, names,
        dependencies.listenAddress, LANShareServer::Limits{}, dependencies.anyFreePorts});
    m_constructionLog << QStringLiteral("lanShareService");

    WendrelShareService::Dependencies link;
    link.settings = m_store;
    link.advertiser = &advertiser;
    link.browser = &discovery;
    link.computerNames = &names;
    link.clock = m_clock;
    link.listenAddress = dependencies.listenAddress;
    link.anyFreePort = dependencies.anyFreePorts;
    m_wendrelShareService = std::make_unique<WendrelShareService>(link);
    m_constructionLog << QStringLiteral("wendrelShareService");

    // Members are destroyed in reverse order of declaration, not of construction. The ingress is
    // built after the link but declared before it, so it still outlives the link. Moving the
    // declarations in the header would change that; moving these lines would not.
    m_wendrelAudioIngress = std::make_unique<WendrelAudioIngress>();
    m_constructionLog << QStringLiteral("wendrelAudioIngress");

    m_lanSourceBrowser = std::make_unique<LANSourceBrowser>(discovery, *m_clock);

    m_webDashboardService =
        std::make_unique<WebDashboardService>(*m_clock, dependencies.listenAddress);
    m_webDashboardService->setAnyFreePort(dependencies.anyFreePorts);
    m_constructionLog << QStringLiteral("webDashboardService");
    // The gesture manager is built here, its camera off.
    m_camera = dependencies.camera ? dependencies.camera
                                   : std::shared_ptr<CameraBackend>(CameraBackend::none());
    // The camera and permissions go in as raw pointers, so m_camera and m_permissions must keep
    // their objects alive. The detector is passed as a shared_ptr and needs no member here.
    m_gestureManager = std::make_unique<GestureMessageManager>(GestureMessageManager::Dependencies{
        m_store, m_clock, m_permissions.get(), m_camera.get(),
        dependencies.handPoseDetector
            ? dependencies.handPoseDetector
            : std::shared_ptr<HandPoseDetector>(HandPoseDetector::none())});
    m_constructionLog << QStringLiteral("gestureManager");

    m_messages = std::make_unique<MessageList>();
    m_usageReporter = std::make_unique<UsageReporter>(
        *m_store, *m_clock, sink, AboutPanelText::applicationVersion().value_or(QString()));
    // Counted once for the application, however many windows show the list.
    connect(m_messages.get(), &MessageList::countChanged, m_usageReporter.get(),
            &UsageReporter::countMessageGrowth);

    m_translationBridge = std::make_unique<TranslationBridgeHost>(*m_translationManager);
    // This object and the handlers receive the whole root, whose accessors dereference the members
    // without a check. They are therefore built after the managers, the message list and the
    // translation bridge.
    m_mainWindowServices = std::make_unique<MainWindowServices>(*this);
    m_handlers = std::make_unique<ApplicationHandlers>(*this);
    // Captures a raw pointer to the handlers, which are destroyed before the gesture manager. The
    // destructor has to empty this callback for that reason.
    m_gestureManager->onPhrase = [handlers = m_handlers.get()](const QString& phrase) {
        handlers->handleGesturePhrase(phrase);
    };

    // The converter is set just after this connection; until then handleFinishedResult() returns
    // early and leaves the result with the publisher.
    connect(&m_speechRecognizer->finalizedMessageData(), &MessageDataPublisher::messageFinalized,
            this, &AppServices::handleFinishedResult);
    // Results and their translations reach the shared list here, once each, whichever
    // windows are open (a translation applied per window would land on a second message).
    m_converter = ::FinishedResultConverter(*m_keywordManager, *m_channelManager);
    m_notifications->observe(
        QString::fromLatin1(TranslationNotice::kName), this,
        [this](const Notification& notification) {
            // A notification whose payload cannot be read as a translation notice is ignored.
            if (const auto notice = TranslationNotice::read(notification.userInfo))
                applyTranslation(*m_messages, *notice);
        });
}

// The body runs while every member is still alive, so each object can be told to let go of the
// others. The members are destroyed after it, the handlers ahead of the services and managers.
AppServices::~AppServices() {
    // The handlers go first; a gesture handed on during teardown finds no one.
    if (m_gestureManager)
        m_gestureManager->onPhrase = {};
    // The link's queue calls into the ingress and the recogniser: let go of it first.
    if (m_wendrelShareService) {
        // The callbacks are emptied before stop(), so that a connection closed by stopping no
        // longer calls into objects about to be destroyed.
        m_wendrelShareService->setOnOpusPacket({});
        m_wendrelShareService->onConnectionClosed = {};
        m_wendrelShareService->channelSnapshotProvider = {};
        m_wendrelShareService->stop();
    }
    // The flasher belongs to the view layer, while the automation manager is the last of the
    // managers to be destroyed, so it must not keep the pointer through the teardown.
    if (m_automationManager)
        m_automationManager->setScreenFlasher(nullptr);
}

QList<MIDIInputSourceInfo> AppServices::listMIDIInputSources() const {
    return MIDIController::listInputSources(m_midiBackendFactory());
}

void AppServices::setHasPermissions(bool granted) {
    // Every window appearance refreshes this flag, so an unchanged value raises no signal. On a
    // change the member is set before the signal, and a slot that reads hasPermissions() sees the
    // new value.
    if (m_hasPermissions == granted)
        return;
    m_hasPermissions = granted;
    emit hasPermissionsChanged();
}

void AppServices::windowAppeared() {
    // The recogniser receives plain pointers to managers this object owns. That is why the header
    // declares it after them: it is destroyed first and is not left holding dead managers.
    if (!m_didSetupManagers) {
        m_speechRecognizer->setManagers(m_automationManager.get(), m_channelManager.get(),
                                        m_keywordManager.get(), m_languageManager.get(),
                                        m_translationManager.get(), m_recognitionSettings.get());
        m_didSetupManagers = true;
    }
    if (!m_bridgeMounted) {
        m_translationBridge->mount();
        m_bridgeMounted = true;
    }
    // Asks only while the user has not decided, so later appearances do not ask again after an
    // answer. The callback is empty because camera access plays no part in hasPermissions.
    if (m_permissions->status(PermissionKind::camera) == SpeechAuthorizationStatus::notDetermined)
        m_permissions->requestAccess(PermissionKind::camera, {});
    refreshPermissionState();
}

void AppServices::refreshPermissionState() {
    setHasPermissions(m_permissions->hasRecognitionPermissions());
}

// In this class the name means the nested std::function alias, whereas the constructor writes a
// leading :: to reach the global converter class of the same name. Setting an empty converter
// makes handleFinishedResult() ignore results.
void AppServices::setFinishedResultConverter(FinishedResultConverter converter) {
    m_converter = std::move(converter);
}

void AppServices::setScreenFlasher(ScreenFlasher* flasher) {
    m_automationManager->setScreenFlasher(flasher);
}

void AppServices::handleFinishedResult(const MessageData& record) {
    if (!m_converter)
        return;
    const std::optional<Message> message = m_converter(record);
    // Taken: an equal result finished later is again a change of the published value.
    m_speechRecognizer->finalizedMessageData().clear();
    // The published value is already cleared here, even for a result the converter dropped, so a
    // drop does not hold back an equal result that follows. A dropped result is neither appended
    // nor announced.
    if (!message)
        return;
    // Appending comes before posting, so an observer of the notification finds the message already
    // in the list. The notification also carries its own copy.
    m_messages->append(*message);
    m_notifications->post(QString::fromLatin1(ApplicationHandlers::kNewMessage), {},
                          {{QStringLiteral("message"), QVariant::fromValue(*message)}});
}

void AppServices::shutdown(std::function<void()> done) {
    if (m_speechRecognizer->isListening())
        m_speechRecognizer->stopListening();
    m_mainWindowServices->stopServices();
    // Stores the count before the report is tried, so it is kept even when the wait limit ends the
    // quit first.
    m_usageReporter->flush();

    // Whichever comes first, the report's end or the wait limit, finishes the quit.
    auto finished = std::make_shared<bool>(false);
    // The timer and the reporter each get a copy of this lambda, so the flag sits behind a
    // shared_ptr that both copies see. If the report ends after 300 ms, done runs then and the
    // timer at 2000 ms finds the flag set and returns. If the report takes 5000 ms, the timer runs
    // done and the late end is ignored. The flag is set before done() so that a nested call cannot
    // run it twice.
    auto finish = [finished, done = std::move(done)] {
        if (*finished)
            return;
        *finished = true;
        if (done)
            done();
    };
    // The timer is held in a member because a local one would be destroyed as soon as shutdown()
    // returns, before the limit is up. It is armed before the report starts, so the limit covers
    // the whole report.
    m_quitTimer = m_clock->singleShot(std::chrono::milliseconds(kQuitReportWaitMs), this, finish);
    m_usageReporter->reportUsageNow(finish);
}
