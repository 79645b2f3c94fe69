#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "automation/midi_incoming_event.h"
#include "model/appearance_manager.h"
#include "model/message.h"
#include "recognition/channel_recognizer.h"

class APISettingsManager;
class ApplicationHandlers;
class AudioHardware;
class AutomationManager;
class BackupManager;
class ChannelManager;
class Clock;
class ComputerNameSource;
class DesktopNotifier;
class ExportManager;
class CameraBackend;
class GestureMessageManager;
class HandPoseDetector;
class FileDialogService;
class KeywordManager;
class LANGroupShareService;
class LANSourceBrowser;
class LanguageManager;
class MainWindowServices;
class MessageList;
class MIDIBackend;
class NotificationCenter;
class NotificationManager;
class PermissionService;
class RecognitionSettings;
class ScreenFlasher;
class ServiceAdvertiser;
class ServiceBrowser;
class SettingsStore;
class SpeechRecognizer;
class SpeechService;
class Timer;
class TranslationBridgeHost;
class TranslationManager;
class TranslationService;
class UsageReporter;
class UsageReportSink;
class WebDashboardService;
class WendrelAudioIngress;
class WendrelShareService;
struct MessageData;

// The composition root: builds every long-lived manager and service once, in a fixed
// order, owns them for the whole run and hands references to the windows. Construction
// only creates objects: nothing listens, captures or runs until a window appears.
//
// Also holds what every window shares: the transcript (messages()), the flag that the
// recognition permissions are granted, and the one translation bridge. Finished
// recognition results are turned into messages here, once, whichever windows are open.
//
// Thread rules: main thread only; build it after the QCoreApplication.
class AppServices : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPermissions READ hasPermissions WRITE setHasPermissions NOTIFY
                   hasPermissionsChanged)

public:
    // The platform services the managers stand on. Absent entries take the desktop's own;
    // tests pass fakes, temporary folders and a loopback listen address.
    struct Dependencies {
        SettingsStore* store = nullptr;                    // SettingsStore::standard()
        Clock* clock = nullptr;                            // Clock::system()
        NotificationCenter* notificationCenter = nullptr;  // NotificationCenter::defaultCenter()
        std::shared_ptr<SpeechService> speechService;      // SpeechService::standard()
        AudioHardware* audioHardware = nullptr;            // AudioHardware::standard()
        std::shared_ptr<TranslationService> translationService;  // createDefault()
        // Called once for the automation manager's MIDI controller and once per listing of
        // the MIDI sources (listMIDIInputSources()); MIDIBackend::createDefault.
        std::function<std::unique_ptr<MIDIBackend>()> midiBackendFactory;
        std::shared_ptr<DesktopNotifier> desktopNotifier;  // the session bus
        FileDialogService* fileDialogs = nullptr;          // required: the view layer's panels
        std::shared_ptr<PermissionService> permissions;    // PermissionService::standard()
        // The view layer's palette switch; installed before the stored appearance loads.
        AppearanceManager::ApplyHook appearanceHook;
        AppearanceManager::DesktopPreference desktopPreference;
        // Where the network services listen: all interfaces in the application.
        QHostAddress listenAddress = QHostAddress::Any;
        // Tests: the LAN share, the plug-in link and the dashboard listen on ports the system
        // picks rather than their stored ones, and tell which through their own accessors.
        bool anyFreePorts = false;
        // Service discovery of the LAN share, its source browser and the plug-in link:
        // ServiceAdvertiser::system() and ServiceBrowser::system(); tests pass one fake
        // registry as both. Each must outlive the root.
        ServiceAdvertiser* advertiser = nullptr;
        ServiceBrowser* browser = nullptr;
        const ComputerNameSource* computerNames = nullptr;  // ComputerNameSource::system()
        std::shared_ptr<UsageReportSink> usageReportSink;   // HTTP
        // Stand-in offline transcribers (tests); the real engines when empty.
        decltype(ChannelRecognizer::Environment::transcriberFactory) transcriberFactory;
        // The gesture camera and hand-pose model: none when absent (gesture input then
        // reports the missing model or camera).
        std::shared_ptr<CameraBackend> camera;
        std::shared_ptr<HandPoseDetector> handPoseDetector;
    };

    // Turns one finished recognition result into the message the transcript shows, or
    // nullopt to drop it. The root starts with the transcript's own converter (keyword
    // memory and missed keywords recorded); tests may replace it.
    using FinishedResultConverter = std::function<std::optional<Message>(const MessageData&)>;

    // The seventeen managers of the root, in construction order. constructionLog() lists
    // those this build makes, in the order it made them.
    static const QStringList& managerOrder();

    explicit AppServices(Dependencies dependencies, QObject* parent = nullptr);
    ~AppServices() override;

    SettingsStore& settings() const { return *m_store; }
    Clock& clock() const { return *m_clock; }
    NotificationCenter& notificationCenter() const { return *m_notifications; }
    PermissionService& permissions() const { return *m_permissions; }
    FileDialogService& fileDialogs() const { return *m_fileDialogs; }
    // The service discovery and computer names the network services were given.
    ServiceBrowser& serviceBrowser() const { return *m_serviceBrowser; }
    const ComputerNameSource& computerNames() const { return *m_computerNames; }
    // For views that own their own device list.
    AudioHardware& audioHardware() const { return *m_audioHardware; }
    // The MIDI input sources, listed now through a client of its own on the root's MIDI
    // system (the rule editor's device lists); empty when no client can be made.
    QList<MIDIInputSourceInfo> listMIDIInputSources() const;
    const QStringList& constructionLog() const { return m_constructionLog; }

    SpeechRecognizer& speechRecognizer() const { return *m_speechRecognizer; }
    AutomationManager& automationManager() const { return *m_automationManager; }
    ChannelManager& channelManager() const { return *m_channelManager; }
    KeywordManager& keywordManager() const { return *m_keywordManager; }
    LanguageManager& languageManager() const { return *m_languageManager; }
    TranslationManager& translationManager() const { return *m_translationManager; }
    AppearanceManager& appearanceManager() const { return *m_appearanceManager; }
    ExportManager& exportManager() const { return *m_exportManager; }
    BackupManager& backupManager() const { return *m_backupManager; }
    NotificationManager& notificationManager() const { return *m_notificationManager; }
    RecognitionSettings& recognitionSettings() const { return *m_recognitionSettings; }
    APISettingsManager& apiSettings() const { return *m_apiSettings; }
    LANGroupShareService& lanShareService() const { return *m_lanShareService; }
    WendrelShareService& wendrelShareService() const { return *m_wendrelShareService; }
    // Used on the plug-in link's queue only (wendrelShareService().queue()).
    WendrelAudioIngress& wendrelAudioIngress() const { return *m_wendrelAudioIngress; }
    WebDashboardService& webDashboardService() const { return *m_webDashboardService; }
    // The main window sidebar's browser of the hosts that share groups on the local network;
    // browses while the main window is shown. The gesture manager joins the root last.
    LANSourceBrowser& lanSourceBrowser() const { return *m_lanSourceBrowser; }
    GestureMessageManager& gestureManager() const { return *m_gestureManager; }

    MessageList& messages() const { return *m_messages; }
    TranslationBridgeHost& translationBridge() const { return *m_translationBridge; }
    UsageReporter& usageReporter() const { return *m_usageReporter; }
    ApplicationHandlers& handlers() const { return *m_handlers; }
    MainWindowServices& mainWindowServices() const { return *m_mainWindowServices; }

    bool hasPermissions() const { return m_hasPermissions; }
    void setHasPermissions(bool granted);
    bool didSetupManagers() const { return m_didSetupManagers; }

    // A window appeared: the recogniser receives its managers (first time only), the
    // translation bridge starts serving (first time only) and the permission flag is read
    // again. Every window calls it on every appearance.
    void windowAppeared();
    // hasPermissions ← microphone and speech recognition both authorised.
    void refreshPermissionState();

    void setFinishedResultConverter(FinishedResultConverter converter);
    // The flash overlay of the view layer; not owned. Pass null before it is destroyed.
    void setScreenFlasher(ScreenFlasher* flasher);

    // Quitting: stops recognition and the services, writes the usage count and reports it,
    // waiting at most kQuitReportWait; `done` runs on the main thread when all that ended.
    void shutdown(std::function<void()> done);
    static constexpr int kQuitReportWaitMs = 2000;

signals:
    void hasPermissionsChanged();

private:
    void handleFinishedResult(const MessageData& record);

    SettingsStore* m_store = nullptr;
    Clock* m_clock = nullptr;
    NotificationCenter* m_notifications = nullptr;
    std::shared_ptr<PermissionService> m_permissions;
    FileDialogService* m_fileDialogs = nullptr;
    ServiceBrowser* m_serviceBrowser = nullptr;
    const ComputerNameSource* m_computerNames = nullptr;
    AudioHardware* m_audioHardware = nullptr;
    std::shared_ptr<SpeechService> m_speechService;
    std::function<std::unique_ptr<MIDIBackend>()> m_midiBackendFactory;
    QStringList m_constructionLog;

    // Declaration order is destruction order reversed: the recogniser goes before the
    // managers it holds.
    std::unique_ptr<AutomationManager> m_automationManager;
    std::unique_ptr<ChannelManager> m_channelManager;
    std::unique_ptr<KeywordManager> m_keywordManager;
    std::unique_ptr<LanguageManager> m_languageManager;
    std::unique_ptr<TranslationManager> m_translationManager;
    std::unique_ptr<AppearanceManager> m_appearanceManager;
    std::unique_ptr<ExportManager> m_exportManager;
    std::unique_ptr<BackupManager> m_backupManager;
    std::unique_ptr<NotificationManager> m_notificationManager;
    std::unique_ptr<RecognitionSettings> m_recognitionSettings;
    std::unique_ptr<APISettingsManager> m_apiSettings;
    std::unique_ptr<WebDashboardService> m_webDashboardService;
    // The camera outlives the gesture manager that captures from it.
    std::shared_ptr<CameraBackend> m_camera;
    std::unique_ptr<GestureMessageManager> m_gestureManager;
    std::unique_ptr<MessageList> m_messages;
    std::unique_ptr<UsageReporter> m_usageReporter;
    std::unique_ptr<SpeechRecognizer> m_speechRecognizer;
    // The network services go before the recogniser: the plug-in link's queue hands audio
    // to it until the link is gone. The ingress outlives the link whose queue uses it.
    std::unique_ptr<LANGroupShareService> m_lanShareService;
    std::unique_ptr<LANSourceBrowser> m_lanSourceBrowser;
    std::unique_ptr<WendrelAudioIngress> m_wendrelAudioIngress;
    std::unique_ptr<WendrelShareService> m_wendrelShareService;
    std::unique_ptr<TranslationBridgeHost> m_translationBridge;
    std::unique_ptr<MainWindowServices> m_mainWindowServices;
    std::unique_ptr<ApplicationHandlers> m_handlers;

    std::unique_ptr<Timer> m_quitTimer;
    FinishedResultConverter m_converter;
    bool m_hasPermissions = false;
    bool m_didSetupManagers = false;
    bool m_bridgeMounted = false;
};
