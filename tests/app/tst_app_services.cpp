// The composition root built on platform doubles, with its dashboard on loopback.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../network/dashboard_test_client.h"
#include "../network/lan_test_client.h"
#include "../network/wendrel_test_plugin.h"
#include "app/app_services.h"
#include "app/application_handlers.h"
#include "app/main_window_services.h"
#include "app/usage_report_sink.h"
#include "app/usage_reporter.h"
#include "app_test_rig.h"
#include "automation/automation_manager.h"
#include "automation/screen_flasher.h"
#include "backup/export_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "network/api_settings_manager.h"
#include "network/lan_group_share_service.h"
#include "network/lan_source_browser.h"
#include "network/network_defaults.h"
#include "network/web_dashboard_service.h"
#include "network/wendrel_audio_ingress.h"
#include "network/wendrel_share_service.h"
#include "own_listeners.h"
#include "platform/console.h"
#include "platform/peer_text.h"
#include "platform/permission_service.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_text.h"
#include "recognition/channel_recognizer.h"
#include "recognition/message_data_publisher.h"
#include "recognition/recognition_settings.h"
#include "recognition/speech_recognizer.h"
#include "recognition/translation_notice.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"

namespace {

// The limit of the waits, in milliseconds. A wait ends as soon as its condition holds, so only a
// failing run takes this long.
constexpr int kDeadlineMs = 20000;
// The same text is the fake hardware's default uid and the device UID of both channels in the
// teardown case, so they all name one source.
const QString kSource = QStringLiteral("test_multi_input");

// Fixed statuses; every request is recorded and granted without changing a status.
class FixedPermissions : public PermissionService {
public:
    explicit FixedPermissions(
        SpeechAuthorizationStatus microphone,
        SpeechAuthorizationStatus camera = SpeechAuthorizationStatus::authorized)
        : m_microphone(microphone), m_camera(camera) {}
    // Kinds other than the microphone and the camera are reported as authorised, so a case only
    // has to state the two it is about.
    SpeechAuthorizationStatus status(PermissionKind kind) const override {
        if (kind == PermissionKind::microphone)
            return m_microphone;
        if (kind == PermissionKind::camera)
            return m_camera;
        return SpeechAuthorizationStatus::authorized;
    }
    // Answers true before it returns, yet status() keeps its old value. A case can therefore tell
    // that access was asked for without the request changing what the services read afterwards.
    void requestAccess(PermissionKind kind, std::function<void(bool)> answer) override {
        requests << kind;
        if (answer)
            answer(true);
    }
    QList<PermissionKind> requests;

private:
    SpeechAuthorizationStatus m_microphone;
    SpeechAuthorizationStatus m_camera;
};

// Draws nothing and keeps the id of each rule it is asked to flash for, so a case can check that
// the flash arrived and which rule caused it.
class RecordingFlasher : public ScreenFlasher {
public:
    void flashWindowForRule(const AutomationRule& rule, const AutomationActionStep&) override {
        rules << rule.id;
    }
    QList<QUuid> rules;
};

// Holds every report; answers only when told.
class SilentSink : public UsageReportSink {
public:
    // The callback is kept instead of called, so the sender goes on waiting until a case calls the
    // entry in `pending` itself.
    void send(const QUrl&, const UsageReport&, std::function<void(bool)> done) override {
        pending << std::move(done);
    }
    QList<std::function<void(bool)>> pending;
};

// Reads the dashboard the way a browser would, over a real connection to the loopback port, and
// parses what follows the blank line after the headers (the 4 skips the two line ends). A body
// that is not a JSON object gives an empty one, so a caller that polls an array's size sees 0 and
// tries again.
QJsonObject dashboardDocument(quint16 port) {
    const QByteArray answer =
        DashboardTestClient::exchange(port, {"GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

// A message as if typed on the keyboard. It is tied to no channel here; cases that need it in a
// shared group set channelId to one of the group's channels.
Message typed(const QString& text) {
    Message message;
    message.text = text;
    message.isKeyboardInput = true;
    return message;
}

// The service type of the plug-in link, used to check that its advertisement is withdrawn when the
// main window closes.
const QString kLinkType = QStringLiteral("_mlwendrel._tcp");

QStringList groupNames(const QList<LANSharedGroup>& groups) {
    QStringList names;
    for (const LANSharedGroup& group : groups)
        names << group.name;
    return names;
}

QStringList groupNames(const LANSharedSnapshot& snapshot) {
    return groupNames(snapshot.groups);
}

// Joins the texts of all groups in snapshot order; a message listed in two groups appears twice.
QStringList messageTexts(const LANSharedSnapshot& snapshot) {
    QStringList texts;
    for (const LANSharedGroup& group : snapshot.groups)
        for (const LANSharedMessage& message : group.messages)
            texts << message.text;
    return texts;
}

// The texts of group `groupId` in the frames a client was sent, each message once, in the
// order they came.
QStringList groupTexts(const LANTestClient& client, const QString& groupId) {
    QStringList texts;
    // A message can come in the full snapshot and again in a delta. Its id decides whether it was
    // seen, so two messages with the same text both stay in the result while one message sent
    // twice counts once.
    QSet<QString> seen;
    for (const LANSharedSnapshot& snapshot : client.snapshots()) {
        for (const LANSharedGroup& group : snapshot.groups) {
            if (group.id != groupId)
                continue;
            for (const LANSharedMessage& message : group.messages) {
                if (!seen.contains(message.id)) {
                    seen.insert(message.id);
                    texts << message.text;
                }
            }
        }
    }
    return texts;
}

// The first message of group `groupId`, in the frames a client was sent, whose channel fields
// a reader that knows only the protocol cannot take: a "channelId" that names no channel of
// the group's list, or a "channelName" other than that channel's name, or a name or colour
// without an id. Read from the raw JSON; empty when there is none.
QString channelFieldFault(const LANTestClient& client, const QString& groupId) {
    for (const QByteArray& body : client.bodies()) {
        for (const QJsonValue& groupValue : QJsonDocument::fromJson(body)["groups"].toArray()) {
            const QJsonObject group = groupValue.toObject();
            if (group["id"].toString() != groupId)
                continue;
            // The lookup is built anew for each group in each frame, because a message's channel
            // must be listed in the very frame that carries it; a reader cannot rely on a list
            // from another frame.
            QHash<QString, QString> names;
            for (const QJsonValue& channel : group["channels"].toArray())
                names.insert(channel["id"].toString(), channel["name"].toString());
            for (const QJsonValue& value : group["messages"].toArray()) {
                const QJsonObject message = value.toObject();
                const QString text = message["text"].toString();
                // A message without a channel id is valid only if it carries no channel name and
                // no colour either. With an id, the id must be listed and the name must match.
                if (!message.contains("channelId")) {
                    if (message.contains("channelName") || message.contains("channelColor"))
                        return text + ": a channel name or colour without a channel id";
                    continue;
                }
                const QString id = message["channelId"].toString();
                if (!names.contains(id))
                    return text + ": a channel id the group does not list";
                if (message["channelName"].toString() != names.value(id))
                    return text + ": not its channel's name";
            }
        }
    }
    return {};
}

// The channel lists a plug-in was sent, each as the channels' names.
QList<QStringList> channelLists(const WendrelTestPlugin& plugin) {
    QList<QStringList> lists;
    for (const WendrelTestPlugin::Frame& frame : plugin.frames) {
        if (frame.type != int(WendrelFrameType::channelList))
            continue;
        QStringList names;
        // A payload that cannot be parsed still adds an empty entry, so the number of lists stays
        // the number of channel-list frames and a broken frame shows up in the comparison instead
        // of vanishing.
        if (const auto list = WendrelChannelList::fromJson(frame.payload))
            for (const WendrelChannelDTO& dto : list->channels)
                names << dto.name;
        lists << names;
    }
    return lists;
}

// The root with the LAN share, the plug-in link and the dashboard all on, on loopback ports
// the system picked, one channel offered to plug-ins and one group shared with text input;
// the main window has appeared, a raw LAN client holds its full snapshot and a plug-in its
// channels. The ports are those the services were first bound to.
struct SharingRig {
    // Declared first and so destroyed last: the client and the plug-in below close their
    // connections while the services they talk to still exist.
    AppTestRig rig;
    // Borrowed from `rig`, which owns the root; null until start() has built it.
    AppServices* services = nullptr;
    quint16 lanPort = 0;
    quint16 linkPort = 0;
    quint16 dashboardPort = 0;
    Channel stage;
    Group crew;
    std::unique_ptr<LANTestClient> client;
    std::unique_ptr<WendrelTestPlugin> plugin;

    // Brings everything up in the order the program does and returns false at the first step that
    // fails, so a case wraps the call in QVERIFY. The case then begins from a known state: one LAN
    // frame received and the plug-in's first channel list delivered.
    bool start() {
        SettingsStore& store = AppTestRig::store();
        // The plug-in link is off by default, so it is switched on in the store before the root is
        // built. The LAN share needs no such line, because its default is on.
        store.setValue(QStringLiteral("Murmelot.wendrel.enabled"), true);
        // Ports picked by the system keep the case from colliding with another run, or with a
        // program that holds the default ports.
        services = &rig.build([](AppServices::Dependencies& d) { d.anyFreePorts = true; });
        services->apiSettings().setIsEnabled(true);
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage Left");
        stage.wendrelEnabled = true;
        // The channel and the group are added before the services start, so the first full
        // snapshot and the first channel list already contain them and no case has to wait for an
        // extra update.
        services->channelManager().addChannel(stage);
        crew.id = QUuid::createUuid();
        crew.name = QStringLiteral("Crew");
        crew.channelIds = {stage.id};
        crew.lanShareEnabled = true;
        crew.lanTextInputEnabled = true;
        services->channelManager().addGroup(crew);

        // The first call wires the recogniser to the managers; the second starts the network
        // services. Both are needed, as they are separate entry points of the root.
        services->windowAppeared();
        services->mainWindowServices().mainWindowAppeared();
        // The three services come up on their own time, so all of them are waited for together.
        // Once this holds, the optional ports of the share and the dashboard have values and can
        // be dereferenced.
        if (!QTest::qWaitFor(
                [&] {
                    return services->lanShareService().listeningPort() &&
                           services->wendrelShareService().isListening() &&
                           services->webDashboardService().runningPort();
                },
                kDeadlineMs))
            return false;
        // The ports are copied because the services no longer report them after they stop, and one
        // case must still ask whether anything listens there.
        lanPort = *services->lanShareService().listeningPort();
        linkPort = services->wendrelShareService().listeningPort().value_or(0);
        dashboardPort = *services->webDashboardService().runningPort();
        client = std::make_unique<LANTestClient>(lanPort);
        // The first frame is the full snapshot. Waiting for it here means that later frame counts
        // start from 1 and that further frames are changes.
        if (!client->waitConnected() || !client->waitForFrames(1))
            return false;
        plugin = std::make_unique<WendrelTestPlugin>();
        if (!plugin->connectTo(linkPort))
            return false;
        plugin->sendHello();
        // The round trip makes sure that what the link sent in answer to the hello has been read,
        // so a case can count channel lists at once.
        return plugin->roundTrip();
    }
};

}  // namespace

// Each case builds its own root, but all of them share the program's one settings store, so a
// value left by one case would change the next. Qt Test runs the slots in the order they are
// declared, which the first case relies on.
class TestAppServices : public QObject {
    Q_OBJECT

private slots:
    // Runs before every case and again before every data row, so rows of one table do not see each
    // other's stored values either.
    void init() { AppTestRig::resetStore(); }

    // Runs first, on a store nothing has written to yet.
    void freshStoreGetsSharingDefaultsWithoutWriting() {
        SettingsStore& store = AppTestRig::store();
        // Holds only while nothing has been stored in this run, so a case that writes must not be
        // placed above this one.
        QVERIFY(!QFile::exists(store.filePath()));
        registerNetworkDefaults(store);
        QVERIFY2(!QFile::exists(store.filePath()), "registering the defaults wrote settings.json");

        AppTestRig rig;
        rig.build();
        const QStringList keys{
            "Murmelot.lanSharing.enabled",       "Murmelot.lanSharing.port",
            "Murmelot.lanSharing.broadcastName", "Murmelot.lanSharing.interfaceName",
            "Murmelot.wendrel.enabled",          "Murmelot.wendrel.port",
            "Murmelot.wendrel.broadcastName"};
        // Building the root may store other things, so from here on the seven sharing keys are
        // looked for one by one, in the store and in the file, instead of asking whether the file
        // exists.
        for (const QString& key : keys)
            QVERIFY2(!store.contains(key) &&
                         !SettingsTestFolder::valuesInFile(store.filePath()).contains(key),
                     qPrintable(key));
        // The reads succeed although contains() has just said no: a registered default answers for
        // a key that was not stored.
        QCOMPARE(store.boolValue("Murmelot.lanSharing.enabled"), std::optional<bool>(true));
        QCOMPARE(store.integerValue("Murmelot.lanSharing.port"), std::optional<qint64>(38383));
        QCOMPARE(store.stringValue("Murmelot.lanSharing.broadcastName"),
                 std::optional<QString>(QString()));
        QCOMPARE(store.stringValue("Murmelot.lanSharing.interfaceName"),
                 std::optional<QString>(QString()));
        QCOMPARE(store.boolValue("Murmelot.wendrel.enabled"), std::optional<bool>(false));
        QCOMPARE(store.integerValue("Murmelot.wendrel.port"), std::optional<qint64>(38384));
        QCOMPARE(store.stringValue("Murmelot.wendrel.broadcastName"),
                 std::optional<QString>(QString()));

        // A stored value must win over the registered default, which is true for this key.
        store.setValue("Murmelot.lanSharing.enabled", false);
        QCOMPARE(store.boolValue("Murmelot.lanSharing.enabled"), std::optional<bool>(false));
    }

    void rootBuildsManagersInOrderAndStartsNothing() {
        AppTestRig rig;
        AppServices& services = rig.build();

        // Every manager this build makes, in the root's order.
        const QStringList& order = AppServices::managerOrder();
        // Adding or removing a manager means changing this number and the one below, along with
        // managerOrder().
        QCOMPARE(order.size(), 17);
        QStringList expected;
        // The official order is reduced to the names found in the log. Comparing that with the log
        // itself fails when a manager was built out of order, built twice, or is missing from
        // managerOrder(); the size check below then makes sure that none was left out.
        for (const QString& name : order)
            if (services.constructionLog().contains(name))
                expected << name;
        QCOMPARE(services.constructionLog(), expected);
        QCOMPARE(services.constructionLog().size(), 17);

        // Construction alone must start nothing: no listening, no ports, no decoder, no browsing
        // or advertising, and no wiring of the recogniser. These steps belong to the first window
        // and to the main window.
        QVERIFY(!services.speechRecognizer().isListening());
        QCOMPARE(services.webDashboardService().stateText(), WebDashboardService::kNotStarted);
        QVERIFY(!services.webDashboardService().runningPort());
        QVERIFY(!services.lanShareService().listeningPort());
        QVERIFY(!services.wendrelShareService().isListening());
        QCOMPARE(services.wendrelAudioIngress().decoderCount(), 0);
        QCOMPARE(rig.registry.browsesStarted(LANSourceBrowser::kServiceType), 0);
        QVERIFY(rig.registry.publishedNames(LANSourceBrowser::kServiceType).isEmpty());
        QVERIFY(!services.hasPermissions());
        QVERIFY(!services.didSetupManagers());
        QVERIFY(services.messages().isEmpty());
        QVERIFY(!services.speechRecognizer().channelManager());
    }

    void storedAppearanceIsAppliedBeforeAnyWindow_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<AppearanceManager::AppearanceMode>("mode");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << QByteArray("\"dark\"") << AppearanceManager::AppearanceMode::dark
                              << true;
        QTest::newRow("light") << QByteArray("\"light\"")
                               << AppearanceManager::AppearanceMode::light << false;
        // An empty value stands for a key that is not stored. The mode is then system, and it is
        // light because the rig's desktop preference answers "not dark".
        QTest::newRow("none") << QByteArray() << AppearanceManager::AppearanceMode::system << false;
        // The stored text is valid JSON but names no known mode, so it is treated like a missing
        // value.
        QTest::newRow("unreadable")
            << QByteArray("\"dusk\"") << AppearanceManager::AppearanceMode::system << false;
    }

    void storedAppearanceIsAppliedBeforeAnyWindow() {
        QFETCH(QByteArray, stored);
        QFETCH(AppearanceManager::AppearanceMode, mode);
        QFETCH(bool, dark);
        // The value must be in the store before the root is built, since the appearance is applied
        // during construction and no window is opened in this case.
        if (!stored.isEmpty())
            AppTestRig::store().setValue(AppearanceManager::kColorScheme.key(), stored);
        AppTestRig rig;
        rig.build();
        // The rig's hook records each appearance applied; the last one is what a first window
        // would be shown with.
        QVERIFY(!rig.applied.isEmpty());
        QCOMPARE(rig.applied.last().mode, mode);
        QCOMPARE(rig.applied.last().dark, dark);
    }

    void firstWindowWiresTheRecogniserOnce_data() {
        QTest::addColumn<SpeechAuthorizationStatus>("microphone");
        QTest::addColumn<bool>("hasPermissions");
        QTest::addColumn<SpeechAuthorizationStatus>("camera");
        QTest::addColumn<bool>("cameraRequested");
        using S = SpeechAuthorizationStatus;
        QTest::newRow("authorised") << S::authorized << true << S::authorized << false;
        // A camera that was already refused is not asked for again; only the undetermined status
        // in the last row leads to a request.
        QTest::newRow("denied") << S::denied << false << S::denied << false;
        QTest::newRow("not determined") << S::notDetermined << false << S::authorized << false;
        QTest::newRow("camera not determined: asked for")
            << S::authorized << true << S::notDetermined << true;
    }

    void firstWindowWiresTheRecogniserOnce() {
        QFETCH(SpeechAuthorizationStatus, microphone);
        QFETCH(bool, hasPermissions);
        QFETCH(SpeechAuthorizationStatus, camera);
        QFETCH(bool, cameraRequested);
        AppTestRig rig;
        const auto permissions = std::make_shared<FixedPermissions>(microphone, camera);
        AppServices& services =
            rig.build([&](AppServices::Dependencies& d) { d.permissions = permissions; });
        // Connected after the build and before the first window, so it counts exactly the changes
        // the windows cause.
        QSignalSpy permissionChanges(&services, &AppServices::hasPermissionsChanged);
        // Building the root must not bring up a camera prompt; that waits for the first window.
        QVERIFY(!permissions->requests.contains(PermissionKind::camera));

        services.windowAppeared();
        QCOMPARE(permissions->requests.contains(PermissionKind::camera), cameraRequested);
        QVERIFY(services.didSetupManagers());
        QCOMPARE(services.speechRecognizer().channelManager(), &services.channelManager());
        QCOMPARE(services.speechRecognizer().automationManager(), &services.automationManager());
        QCOMPARE(services.hasPermissions(), hasPermissions);
        // The flag starts as false, so a granted microphone gives one signal, and a refused or
        // undetermined one leaves it as it was and gives none.
        QCOMPARE(permissionChanges.count(), hasPermissions ? 1 : 0);

        // A second window must find the wiring done: the managers stay the same and no further
        // signal is sent.
        services.windowAppeared();
        QCOMPARE(services.speechRecognizer().channelManager(), &services.channelManager());
        QCOMPARE(permissionChanges.count(), hasPermissions ? 1 : 0);
        // A chat window's appearance starts no service.
        QCOMPARE(services.webDashboardService().stateText(), WebDashboardService::kNotStarted);
    }

    void dashboardRunsWhileTheMainWindowIsShown_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("storedPort");
        QTest::addColumn<int>("expectedPort");  // 0: stays stopped
        // An expected port of 0 marks the row in which the service must not start at all.
        QTest::newRow("API off") << false << qint64(18080) << 0;
        // A stored port outside 1024 to 65535 is moved to the nearest end, so 80 becomes 1024 and
        // 70000 becomes 65535.
        QTest::newRow("port 80") << true << qint64(80) << 1024;
        QTest::newRow("port 70000") << true << qint64(70000) << 65535;
    }

    void dashboardRunsWhileTheMainWindowIsShown() {
        QFETCH(bool, enabled);
        QFETCH(qint64, storedPort);
        QFETCH(int, expectedPort);
        // In the row with the API off the port is in range and must come back unchanged: the
        // mapping does not depend on whether the service is enabled.
        QCOMPARE(MainWindowServices::dashboardPort(storedPort),
                 expectedPort ? quint16(expectedPort) : quint16(storedPort));
        // Written straight to the store before the root exists, as a settings file from an earlier
        // session would be, rather than through the setters of the API settings.
        AppTestRig::store().setValue(APISettingsManager::kEnabledKey.key(), enabled);
        AppTestRig::store().setValue(APISettingsManager::kPortKey.key(), storedPort);
        AppTestRig rig;
        AppServices& services = rig.build();
        WebDashboardService& dashboard = services.webDashboardService();

        services.windowAppeared();
        services.mainWindowServices().mainWindowAppeared();
        if (!expectedPort) {
            QCOMPARE(dashboard.stateText(), WebDashboardService::kNotStarted);
            QVERIFY(!dashboard.runningPort());
            return;
        }
        // Starting is asynchronous, so the wait is for the end of the starting state, whichever
        // way it ends; the next line tells failure from success.
        QTRY_VERIFY_WITH_TIMEOUT(dashboard.stateText() != WebDashboardService::kStarting,
                                 kDeadlineMs);
        // These rows need two particular ports, which another program may hold. That says nothing
        // about this code, so the row is skipped instead of failed.
        if (dashboard.stateText() == WebDashboardService::kStartFailed)
            QSKIP("the port is taken by another program on this machine");
        QCOMPARE(dashboard.runningPort(), std::optional<quint16>(quint16(expectedPort)));

        services.mainWindowServices().mainWindowClosed();
        // Checked without turning the event loop: closing the main window stops the dashboard
        // before the call returns.
        QCOMPARE(dashboard.stateText(), WebDashboardService::kNotStarted);
        QVERIFY(!dashboard.runningPort());
    }

    void apiSettingsRestartTheDashboardOnlyWhileTheMainWindowIsShown() {
        AppTestRig rig;
        // The dashboard listens on a port the system picks, so the port stored below only serves
        // as a setting whose change is watched.
        AppServices& services =
            rig.build([](AppServices::Dependencies& d) { d.anyFreePorts = true; });
        WebDashboardService& dashboard = services.webDashboardService();
        const quint16 stored = 18181;
        services.apiSettings().setPort(stored);
        services.apiSettings().setIsEnabled(true);
        // Enabling the API while no main window is shown stores the setting but starts nothing;
        // the window's appearance below then starts the service without a further change.
        QCOMPARE(dashboard.stateText(), WebDashboardService::kNotStarted);

        services.mainWindowServices().mainWindowAppeared();
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.stateText(), WebDashboardService::kRunning,
                                  kDeadlineMs);
        QVERIFY(dashboard.runningPort());
        // Storing the same values again restarts nothing.
        QSignalSpy published(&dashboard, &WebDashboardService::stateChanged);
        // A restart would pass through other states and send signals, so a count of 0 right after
        // the calls shows that unchanged values are ignored.
        services.apiSettings().setIsEnabled(true);
        services.apiSettings().setPort(stored);
        QCOMPARE(published.count(), 0);
        services.apiSettings().setIsEnabled(false);
        // Switching the API off while the window is shown stops the service within the call.
        QCOMPARE(dashboard.stateText(), WebDashboardService::kNotStarted);
        services.mainWindowServices().mainWindowClosed();
        // After the window has closed, a change of the settings must no longer reach the service.
        services.apiSettings().setIsEnabled(true);
        QCOMPARE(dashboard.stateText(), WebDashboardService::kNotStarted);
    }

    void snapshotsFollowMessagesAndChannels() {
        AppTestRig rig;
        AppServices& services =
            rig.build([](AppServices::Dependencies& d) { d.anyFreePorts = true; });
        services.apiSettings().setIsEnabled(true);
        services.mainWindowServices().mainWindowAppeared();
        // The port has a value only once the service runs, so the dereference on the next line
        // depends on this wait.
        QTRY_VERIFY_WITH_TIMEOUT(services.webDashboardService().runningPort(), kDeadlineMs);
        const quint16 port = *services.webDashboardService().runningPort();
        QCOMPARE(dashboardDocument(port).value("messages").toArray().size(), 0);

        services.messages().append(typed(QStringLiteral("first")));
        services.messages().append(typed(QStringLiteral("second")));
        // The feeds follow at the end of the turn.
        QTRY_COMPARE_WITH_TIMEOUT(dashboardDocument(port).value("messages").toArray().size(), 2,
                                  kDeadlineMs);

        // Removal has to reach the dashboard as well as appending. The size is waited for first,
        // and then the text shows that the right message was left.
        services.messages().removeIf(
            [](const Message& m) { return m.text == QLatin1String("first"); });
        QTRY_COMPARE_WITH_TIMEOUT(dashboardDocument(port).value("messages").toArray().size(), 1,
                                  kDeadlineMs);
        const QJsonArray messages = dashboardDocument(port).value("messages").toArray();
        QCOMPARE(messages.first().toObject().value("text").toString(), QStringLiteral("second"));

        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Stage Left");
        services.channelManager().addChannel(channel);
        QTRY_COMPARE_WITH_TIMEOUT(dashboardDocument(port).value("channels").toArray().size(), 1,
                                  kDeadlineMs);
        const QJsonArray channels = dashboardDocument(port).value("channels").toArray();
        QCOMPARE(channels.first().toObject().value("name").toString(),
                 QStringLiteral("Stage Left"));

        // A group without members is enough here, as only the number of groups in the document is
        // checked.
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("Crew");
        services.channelManager().addGroup(group);
        QTRY_COMPARE_WITH_TIMEOUT(dashboardDocument(port).value("groups").toArray().size(), 1,
                                  kDeadlineMs);
    }

    // Each row names one change and what the three services must show after it. An empty message
    // text means the delta's messages are not compared, and an empty channel list means the
    // plug-in must be sent nothing new. The dashboard numbers are totals after the change,
    // starting from one message, one channel and one group: adding a message gives 2, 1, 1.
    void sharingServicesFollowMessagesGroupsAndChannels_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("lanGroup");      // a group the LAN delta must carry
        QTest::addColumn<QString>("lanMessage");    // a message text the LAN delta must carry
        QTest::addColumn<QStringList>("linkList");  // the plug-in's new channel list, if any
        QTest::addColumn<int>("dashboardMessages");
        QTest::addColumn<int>("dashboardChannels");
        QTest::addColumn<int>("dashboardGroups");
        QTest::newRow("message added") << "message added"
                                       << "Crew"
                                       << "house lights" << QStringList() << 2 << 1 << 1;
        QTest::newRow("message removed") << "message removed"
                                         << "Crew"
                                         << "" << QStringList() << 0 << 1 << 1;
        QTest::newRow("channel added")
            << "channel added"
            << "Crew"
            << "" << QStringList{"Stage Left", "Stage Right"} << 1 << 2 << 1;
        QTest::newRow("channel renamed") << "channel renamed"
                                         << "Crew"
                                         << "" << QStringList{"Downstage"} << 1 << 1 << 1;
        // The new group has no channels, so the delta names it while the plug-in's channel list
        // stays as it was.
        QTest::newRow("group added") << "group added"
                                     << "Band"
                                     << "" << QStringList() << 1 << 1 << 2;
    }

    void sharingServicesFollowMessagesGroupsAndChannels() {
        QFETCH(QString, change);
        QFETCH(QString, lanGroup);
        QFETCH(QString, lanMessage);
        QFETCH(QStringList, linkList);
        QFETCH(int, dashboardMessages);
        QFETCH(int, dashboardChannels);
        QFETCH(int, dashboardGroups);
        SharingRig net;
        QVERIFY(net.start());
        AppServices& services = *net.services;
        // Exactly one list with one channel so far: the counts compared later start from here.
        QCOMPARE(channelLists(*net.plugin), QList<QStringList>{{"Stage Left"}});
        QCOMPARE(groupNames(net.client->last()), QStringList{"Crew"});

        // One message already there, so that a removal has something to remove.
        Message first = typed(QStringLiteral("stand by"));
        first.channelId = net.stage.id;
        services.messages().append(first);
        // Frame 1 was the full snapshot and frame 2 brings this message. Waiting for it keeps the
        // message out of the frames counted for the change under test.
        QVERIFY(net.client->waitForFrames(2));
        QCOMPARE(messageTexts(net.client->last()), QStringList{"stand by"});
        const qsizetype framesBefore = net.client->bodies().size();
        const qsizetype listsBefore = channelLists(*net.plugin).size();

        if (change == QLatin1String("message added")) {
            Message message = typed(QStringLiteral("house lights"));
            message.channelId = net.stage.id;
            services.messages().append(message);
        } else if (change == QLatin1String("message removed")) {
            services.messages().removeIf([](const Message&) { return true; });
        } else if (change == QLatin1String("channel added")) {
            Channel right;
            right.id = QUuid::createUuid();
            right.name = QStringLiteral("Stage Right");
            right.wendrelEnabled = true;
            services.channelManager().addChannel(right);
        } else if (change == QLatin1String("channel renamed")) {
            // A copy keeps the id, which is what ties the update to the stored channel; only the
            // name differs.
            Channel renamed = net.stage;
            renamed.name = QStringLiteral("Downstage");
            services.channelManager().updateChannel(renamed);
        } else {
            Group band;
            band.id = QUuid::createUuid();
            band.name = QStringLiteral("Band");
            // Without this flag the group would not be among those shared with LAN clients, and
            // the delta could not name it.
            band.lanShareEnabled = true;
            services.channelManager().addGroup(band);
        }

        // A raw LAN client sees the change as a delta.
        QVERIFY(net.client->waitForFrames(int(framesBefore) + 1));
        const LANSharedSnapshot delta = net.client->last();
        QCOMPARE(delta.kind, LANSharedSnapshot::kDelta);
        QVERIFY2(groupNames(delta).contains(lanGroup), qPrintable(groupNames(delta).join(',')));
        if (!lanMessage.isEmpty())
            QCOMPARE(messageTexts(delta), QStringList{lanMessage});

        // The plug-in is sent the channel list again only when the channels changed.
        QVERIFY(net.plugin->roundTrip());
        const QList<QStringList> lists = channelLists(*net.plugin);
        QCOMPARE(lists.size(), listsBefore + (linkList.isEmpty() ? 0 : 1));
        if (!linkList.isEmpty())
            QCOMPARE(lists.last(), linkList);

        // Read once, without polling: the LAN clients have already been sent the change, so the
        // dashboard must show it too.
        const QJsonObject dashboard = dashboardDocument(net.dashboardPort);
        QCOMPARE(dashboard.value("messages").toArray().size(), dashboardMessages);
        QCOMPARE(dashboard.value("channels").toArray().size(), dashboardChannels);
        QCOMPARE(dashboard.value("groups").toArray().size(), dashboardGroups);
    }

    // However many messages arrive in one turn (a stream of LAN posts read in one go), the
    // share publishes once after them, and every client gets them all in one delta.
    void aBurstOfMessagesInOneTurnIsPublishedOnce() {
        SharingRig net;
        QVERIFY(net.start());
        AppServices& services = *net.services;
        // Lets work left over from start() finish, so that a late publish is not counted as part
        // of the burst.
        QCoreApplication::processEvents();
        const quint64 before = services.mainWindowServices().lanPublishCount();
        const qsizetype framesBefore = net.client->bodies().size();
        constexpr int kBurst = 500;
        // The loop does not turn the event loop, so all 500 messages fall into one turn; that is
        // the condition under which one publish must do.
        for (int i = 0; i < kBurst; ++i) {
            Message message = typed(QStringLiteral("cue %1").arg(i));
            message.channelId = net.stage.id;
            services.messages().append(message);
        }
        QVERIFY(net.client->waitForFrames(int(framesBefore) + 1));
        QCOMPARE(services.mainWindowServices().lanPublishCount(), before + 1);
        const QStringList texts = messageTexts(net.client->last());
        // The burst exceeds or fills the share's message window, so the delta holds that many
        // messages, and the last must be the newest, "cue 499".
        QCOMPARE(texts.size(), LANGroupShareService::kMessageWindow);
        QCOMPARE(texts.last(), QStringLiteral("cue %1").arg(kBurst - 1));
        // Nothing else follows.
        QVERIFY(net.plugin->roundTrip());
        // The round trip gives a second publish time to show up; both the publish count and the
        // client's frame count must still be one above the start.
        QCOMPARE(services.mainWindowServices().lanPublishCount(), before + 1);
        QCOMPARE(net.client->bodies().size(), framesBefore + 1);
    }

    void mainWindowRunsTheSourceBrowserAndClosingItStopsTheSharingServices() {
        SharingRig net;
        QVERIFY(net.start());
        AppServices& services = *net.services;
        // The sidebar's browser finds this host's own share through the registry.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The whole condition is evaluated again on each try, because the session appears,
                // connects and receives its groups one after the other.
                const auto hosts = services.lanSourceBrowser().hostSessions();
                return hosts.size() == 1 && hosts.first().isConnected &&
                       groupNames(hosts.first().groups) == QStringList{"Crew"};
            }(),
            kDeadlineMs);

        // A plug-in streaming into the channel gets a decoder on the link's queue. The packet
        // cannot be decoded (a frame count of 0), so no recognition starts behind it.
        net.plugin->sendSelect(QStringLiteral(R"({"channelId":"%1"})")
                                   .arg(net.stage.id.toString(QUuid::WithoutBraces))
                                   .toUtf8());
        WendrelOpusHeader header;
        header.sequence = 1;
        net.plugin->sendOpus(header, QByteArray("\xff\x00", 2));
        QVERIFY(net.plugin->roundTrip());
        SerialQueue& queue = services.wendrelShareService().queue();
        // The decoder count is read on the link's own queue, where the audio is handled, so the
        // read does not race with it. The -1 would show through if the block had not run.
        auto decoders = [&] {
            int count = -1;
            queue.sync([&] { count = services.wendrelAudioIngress().decoderCount(); });
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(decoders(), 1, kDeadlineMs);

        // Checked before closing so that the final check means something: ports that were never
        // listened on would pass it as well.
        QVERIFY(processListensOn(net.lanPort) && processListensOn(net.linkPort) &&
                processListensOn(net.dashboardPort));
        services.mainWindowServices().mainWindowClosed();
        // The closing must be seen from the other end too: both remote sides have to find their
        // connection ended, not just the services report that they stopped.
        QVERIFY(net.client->waitClosed());
        QVERIFY(net.plugin->waitForDisconnected());
        // These three are checked at once, as the listeners are expected to be gone by now. The
        // decoders, the host sessions and the advertisements below may take a few turns of the
        // loop and are waited for.
        QVERIFY(!services.lanShareService().listeningPort());
        QVERIFY(!services.wendrelShareService().isListening());
        QVERIFY(!services.webDashboardService().runningPort());
        QTRY_COMPARE_WITH_TIMEOUT(decoders(), 0, kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(services.lanSourceBrowser().hostSessions().isEmpty(), kDeadlineMs);
        // The browse itself has to end, as an empty host list could also come from a browser that
        // is still running.
        QCOMPARE(net.rig.registry.activeBrowses(LANSourceBrowser::kServiceType), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            net.rig.registry.publishedNames(LANSourceBrowser::kServiceType).isEmpty() &&
                net.rig.registry.publishedNames(kLinkType).isEmpty(),
            kDeadlineMs);
        // Nothing listens on the ports any more.
        QTRY_VERIFY_WITH_TIMEOUT(!processListensOn(net.lanPort) &&
                                     !processListensOn(net.linkPort) &&
                                     !processListensOn(net.dashboardPort),
                                 kDeadlineMs);
    }

    void textPostedByALANClientBecomesAMessage() {
        SharingRig net;
        QVERIFY(net.start());
        AppServices& services = *net.services;
        // A bare QObject is enough to register as a window. It is declared after the rig and so
        // destroyed before the services are.
        QObject mainWindow;
        services.handlers().addWindow(&mainWindow, {});
        const LANSharedSnapshot full = net.client->last();
        QCOMPARE(full.groups.size(), 1);

        LANClientCommand post;
        post.kind = LANClientCommand::kPostText;
        // The id comes from the snapshot the client was sent, the only place where a real client
        // could learn it.
        post.groupId = full.groups.first().id;
        // The blanks at both ends are there to be removed: the stored text must be "ready on
        // stage".
        post.text = QStringLiteral("  ready on stage  ");
        post.senderName = QStringLiteral("Tablet");
        post.senderColor = LANSharedColor{1.0, 0.5, 0.0};
        net.client->send(post);

        QTRY_COMPARE_WITH_TIMEOUT(services.messages().count(), 1, kDeadlineMs);
        const Message message = services.messages().messages().first();
        QCOMPARE(message.text, QStringLiteral("ready on stage"));
        QVERIFY(message.isKeyboardInput);
        QCOMPARE(message.groupId, std::optional<QUuid>(net.crew.id));
        QVERIFY(message.channelId);
        const QList<Channel> channels = services.channelManager().channels();
        // The sender is given a channel, and the message must point to one that the channel
        // manager really lists.
        const auto sender = std::find_if(channels.begin(), channels.end(), [&](const Channel& c) {
            return c.id == *message.channelId;
        });
        QVERIFY(sender != channels.end());
        // The device UID is built from the sender's name in lower case, so "Tablet" gives
        // "lan-source:tablet".
        QCOMPARE(sender->audioDeviceUID,
                 std::optional<QString>(QStringLiteral("lan-source:tablet")));
        // The new message goes back out to the clients.
        const auto sentBack = [&] {
            // All frames are searched, not just the last, because another update may follow the
            // one that carries the text.
            const QList<LANSharedSnapshot> snapshots = net.client->snapshots();
            return std::any_of(snapshots.begin(), snapshots.end(), [](const LANSharedSnapshot& d) {
                return messageTexts(d).contains(QStringLiteral("ready on stage"));
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(sentBack(), kDeadlineMs);
    }

    // A LAN client's texts posted into a shared group reach the group's followers, the poster
    // among them, as the group's other texts do: all of them, in order, whether its sender
    // could be given a channel of the group or not (the group listing the most channels, the
    // channel list full, no room left in the settings file). Each is carried so that a client
    // that knows only the protocol reads it: a channel id names one of the group's channels,
    // with that channel's name, or the message has no channel fields at all.
    void postsIntoASharedGroupReachItsFollowersAtEveryBound_data() {
        QTest::addColumn<int>("members");          // ids the group lists, the stage's among them
        QTest::addColumn<int>("channels");         // channels in the list, the stage's among them
        QTest::addColumn<qint64>("settingsRoom");  // bytes left in the settings file; -1: free
        QTest::addColumn<bool>("senderChannel");   // the sender gets a channel of the group
        // The rows come in pairs, one just inside a bound and one at it, for the group's members,
        // the channel list and the settings file. Just inside, the sender gets a channel of the
        // group; at the bound it gets none, and its posts must arrive all the same.
        const int maxMembers = int(ChannelManager::kMaxGroupMembers);
        const int maxChannels = int(ChannelManager::kMaxChannels);
        QTest::newRow("group one member short of its bound")
            << maxMembers - 1 << 1 << qint64(-1) << true;
        QTest::newRow("group at its member bound") << maxMembers << 1 << qint64(-1) << false;
        QTest::newRow("channel list one short of its bound")
            << 1 << maxChannels - 1 << qint64(-1) << true;
        QTest::newRow("channel list at its bound") << 1 << maxChannels << qint64(-1) << false;
        // Here 64 KiB are left in the file, enough to store the sender's channel, while the next
        // row leaves nothing. The value -1 in the other rows leaves the file alone.
        QTest::newRow("settings file with room") << 1 << 1 << qint64(64 * 1024) << true;
        QTest::newRow("settings file without room") << 1 << 1 << qint64(0) << false;
    }
    void postsIntoASharedGroupReachItsFollowersAtEveryBound() {
        QFETCH(int, members);
        QFETCH(int, channels);
        QFETCH(qint64, settingsRoom);
        QFETCH(bool, senderChannel);
        constexpr int kPosts = 10;
        SharingRig net;
        QVERIFY(net.start());
        AppServices& services = *net.services;
        ChannelManager& manager = services.channelManager();
        QObject mainWindow;
        services.handlers().addWindow(&mainWindow, {});
        // Ids of channels that no longer exist fill the group, as a group keeps them.
        Group crew = net.crew;
        // The group already lists the stage's channel, so the loop adds one id less than
        // `members`. The ids need no channels behind them to count towards the bound.
        while (crew.channelIds.size() < members)
            crew.channelIds.append(QUuid::createUuid());
        QVERIFY(manager.setGroups({crew}));
        QList<Channel> list = manager.channels();
        while (list.size() < channels) {
            Channel other;
            other.id = QUuid::createUuid();
            // The list holds only the stage at first, so the names run from "Desk 1" upwards.
            other.name = QStringLiteral("Desk %1").arg(list.size());
            list.append(other);
        }
        QVERIFY(manager.setChannels(list));
        // Must come after the group and the channels are stored: with the file full, those two
        // writes would run into the very limit this row is about.
        if (settingsRoom >= 0)
            QVERIFY(fillSettingsFile(AppTestRig::store(), StoredRecordList::kMaxFileBytes,
                                     settingsRoom));
        // A second client does the posting, so net.client is a pure follower, and both sides of
        // the rule can be checked.
        LANTestClient poster(net.lanPort);
        QVERIFY(poster.waitConnected() && poster.waitForFrames(1));
        const QString groupId = uuidString(crew.id);

        QStringList expected;
        for (int i = 0; i < kPosts; ++i) {
            // The numbered texts make a lost, repeated or reordered post visible in the comparison
            // with what the followers received.
            expected << QStringLiteral("cue %1").arg(i);
            LANClientCommand post;
            post.kind = LANClientCommand::kPostText;
            post.groupId = groupId;
            post.text = expected.last();
            post.senderName = QStringLiteral("Tablet");
            poster.send(post);
        }
        // All ten must become messages in every row, including those in which the sender has no
        // channel.
        QTRY_COMPARE_WITH_TIMEOUT(services.messages().count(), kPosts, kDeadlineMs);
        for (const Message& message : services.messages().messages()) {
            QCOMPARE(message.groupId, std::optional(crew.id));
            // Either all posts have a channel or none has: the outcome at a bound must not change
            // from one post to the next.
            QCOMPARE(message.channelId.has_value(), senderChannel);
        }
        // The stage's text comes after the posts in every client's frames: once it is there,
        // everything published before it is.
        Message marker = typed(QStringLiteral("marker"));
        marker.channelId = net.stage.id;
        services.messages().append(marker);
        expected << marker.text;
        for (LANTestClient* follower : {net.client.get(), &poster}) {
            QTRY_VERIFY_WITH_TIMEOUT(groupTexts(*follower, groupId).contains(marker.text),
                                     kDeadlineMs);
            // The marker is the last expected text, so one comparison covers completeness, order
            // and the absence of anything in between.
            QCOMPARE(groupTexts(*follower, groupId), expected);
            // An empty string means no fault was found; otherwise the failure message shows the
            // offending text and the reason.
            QCOMPARE(channelFieldFault(*follower, groupId), QString());
        }
    }

    // What a LAN peer posts is stored as well-formed Unicode and at most a bounded length,
    // so it goes back out to the clients and into a JSON export like any typed text.
    void postedTextIsMadeValidAndBoundedWhereItEnters_data() {
        QTest::addColumn<QByteArray>("jsonText");  // the "text" member as the peer writes it
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("cut");
        // The bound counts QString's UTF-16 units, in which an emoji such as U+1F600 takes two.
        // The last three rows rest on that.
        const qsizetype bound = PeerText::kMaxMessageLength;
        // In a raw string the escape stays as six characters, so it is the receiver's JSON parser
        // that meets the lone surrogate. One replacement character takes its place.
        QTest::newRow("lone surrogate")
            << QByteArray(R"(ready \ud800 now)") << QStringLiteral("ready \uFFFD now") << false;
        // Only the half without a partner is replaced; the proper pair after it must come through
        // as one emoji.
        QTest::newRow("lone low surrogate, then a pair")
            << QByteArray(R"(a\udc00b\ud83d\ude00)") << QStringLiteral("a\uFFFDb\U0001F600")
            << false;
        QTest::newRow("unbroken, at the bound")
            << QByteArray(bound, 'B') << QString(bound, QLatin1Char('B')) << false;
        // As long as one command may be (1 MiB with its other members).
        QTest::newRow("unbroken, far past the bound")
            << QByteArray(1024 * 1024 - 256, 'B') << QString(bound, QLatin1Char('B')) << true;
        // The bound falls inside an emoji, or right next to one: the pair is kept whole or
        // left out whole.
        const QByteArray emoji = R"(\ud83d\ude00)";
        const QString pair = QStringLiteral("\U0001F600");
        // With one place left, only the first half of the emoji would fit. Both halves are
        // dropped, so the result is one unit shorter than the bound.
        QTest::newRow("the bound falls inside a pair")
            << QByteArray(bound - 1, 'B') + emoji << QString(bound - 1, QLatin1Char('B')) << true;
        // Here the pair fills the last two places exactly and is kept; only the "B" after it is
        // cut off.
        QTest::newRow("a pair ends at the bound")
            << QByteArray(bound - 2, 'B') + emoji + "B"
            << QString(bound - 2, QLatin1Char('B')) + pair << true;
        QTest::newRow("a pair begins after the bound")
            << QByteArray(bound, 'B') + emoji << QString(bound, QLatin1Char('B')) << true;
    }
    void postedTextIsMadeValidAndBoundedWhereItEnters() {
        QFETCH(QByteArray, jsonText);
        QFETCH(QString, expected);
        QFETCH(bool, cut);
        SharingRig net;
        QVERIFY(net.start());
        AppServices& services = *net.services;
        QObject mainWindow;
        services.handlers().addWindow(&mainWindow, {});

        // Capturing starts before the post is sent, so a warning printed on arrival is not missed.
        ConsoleCapture console;
        // The command is put together as bytes instead of through LANClientCommand, so the escapes
        // reach the service exactly as the row writes them.
        net.client->sendBody(R"({"kind":"postText","groupId":")" +
                             net.client->last().groups.first().id.toUtf8() + R"(","text":")" +
                             jsonText + R"(","senderName":"Tablet"})");
        QTRY_COMPARE_WITH_TIMEOUT(services.messages().count(), 1, kDeadlineMs);
        const Message message = services.messages().messages().first();
        QCOMPARE(message.text, expected);
        // The console warning belongs to shortening alone: it must appear in each row that was
        // cut, and stay away when a surrogate was merely replaced.
        QCOMPARE(console.contains(QStringLiteral("⚠️ 来自局域网客户端的文本有")),
                 cut);

        // Sent back out to the clients as it is stored.
        const auto sentBack = [&] {
            const QList<LANSharedSnapshot> snapshots = net.client->snapshots();
            return std::any_of(snapshots.begin(), snapshots.end(), [&](const LANSharedSnapshot& d) {
                return messageTexts(d).contains(expected);
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(sentBack(), kDeadlineMs);

        // The JSON export writes it.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("peer-export.json"));
        // The export asks for a file through the dialog service; the answer has to be ready before
        // the export starts.
        net.rig.dialogs.answerNextWith(path);
        // Two levels of optional: the outer one tells whether the callback has run, the inner one
        // whether a path was given. Waiting for the outer one tells an export that ended without a
        // file from one that has not finished.
        std::optional<std::optional<QString>> written;
        services.exportManager().exportMessages(
            services.messages().messageValues(), services.channelManager(),
            services.keywordManager(), TranscriptExportFormat::json,
            [&](std::optional<QString> p) { written = p; });
        QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), kDeadlineMs);
        QCOMPARE(*written, std::optional<QString>(path));
        QVERIFY2(services.exportManager().exportErrorText().isEmpty(),
                 qPrintable(services.exportManager().exportErrorText()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QJsonParseError error{};
        // The export must be valid JSON, and the stored text must stand in it unescaped. The
        // direct search works because the expected texts hold no character that JSON needs to
        // escape.
        QJsonDocument::fromJson(bytes, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(QString::fromUtf8(bytes).contains(expected));
    }

    void keywordNotesGoToTheAutomationMIDIController() {
        AppTestRig rig;
        // Added before the root is built, so the MIDI backend has a destination when the keyword
        // fires.
        rig.midi->addDestination(QStringLiteral("Synth"));
        AppServices& services = rig.build();
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = QStringLiteral("go");
        keyword.triggerMIDI = true;
        keyword.midiChannel = 2;
        keyword.midiNote = 60;
        services.keywordManager().addKeyword(keyword);

        // Highlighting a text is what triggers the keyword's actions, so the call is made for its
        // side effect and its result is ignored.
        services.keywordManager().highlightKeywords(QStringLiteral("go now"), std::nullopt, 14);
        const QList<FakeMIDIBackend::Sent> sent = rig.midi->sent();
        QVERIFY(!sent.isEmpty());
        // In a MIDI note-on byte the upper half is 9 and the lower half is the channel counted
        // from 0, so channel 2 gives 0x91. The byte after it is the note number.
        QCOMPARE(quint8(sent.first().bytes.at(0)), quint8(0x91));
        QCOMPARE(quint8(sent.first().bytes.at(1)), quint8(60));
    }

    void finishedResultsBecomeMessagesOnceWithoutAnyWindow() {
        AppTestRig rig;
        AppServices& services = rig.build();
        QList<Notification> posted;
        // The rig has its own notification centre, so only messages of this root are counted.
        rig.center.observe(QStringLiteral("NewMessage"), this,
                           [&](const Notification& n) { posted << n; });
        MessageData record;
        record.text = QStringLiteral("house lights");

        // Without a converter a result makes no message.
        services.setFinishedResultConverter({});
        services.speechRecognizer().finalizedMessageData().publish(record);
        QVERIFY(services.messages().isEmpty());

        int conversions = 0;
        services.setFinishedResultConverter([&](const MessageData& data) {
            ++conversions;
            Message message;
            // The message takes over the record's id. That is how the notification's message can
            // be matched to the result it came from.
            message.id = data.messageId;
            message.text = data.text;
            return std::optional<Message>(message);
        });
        services.speechRecognizer().finalizedMessageData().publish(record);
        // No window was announced in this case, and the checks follow the publish directly: the
        // conversion and the append happen within that call.
        QCOMPARE(conversions, 1);
        QCOMPARE(services.messages().count(), 1);
        QCOMPARE(services.messages().messages().first().text, QStringLiteral("house lights"));
        QCOMPARE(posted.size(), 1);
        // The notification carries the message itself under "message", so a receiver need not look
        // it up.
        QCOMPARE(posted.first().userInfo.value("message").value<Message>().id, record.messageId);
    }

    // A recogniser asks for the translation of a finished record and posts it on the
    // default centre; the root's translation queue is served once a window appeared, and
    // the translation lands on the message.
    void translationsReachTheirMessagesOnceAWindowAppeared() {
        AppTestRig rig;
        AppServices& services = rig.build([](AppServices::Dependencies& d) {
            d.notificationCenter = &NotificationCenter::defaultCenter();
        });
        // Until this call the translation queue is not served and the request below would stay
        // open.
        services.windowAppeared();
        Message message;
        message.text = QStringLiteral("hello");
        services.messages().append(message);

        // The message's id goes with the request; it is what leads the translation back to this
        // message.
        TranslationNotice::request(services.translationManager(), message.text, message.id,
                                   QStringLiteral("en-US"), QStringLiteral("es-ES"),
                                   QStringLiteral("test"));
        // The expected text is the original followed by the target language in brackets, which is
        // what the fake service answers.
        QTRY_COMPARE_WITH_TIMEOUT(services.messages().messages().first().translatedText,
                                  std::optional<QString>(QStringLiteral("hello [es-ES]")), 20000);
        // The translation is set on the existing message and must not add another one.
        QCOMPARE(services.messages().count(), 1);
    }

    void automationFlashesReachTheScreenFlasher() {
        AppTestRig rig;
        AppServices& services = rig.build();
        RecordingFlasher flasher;
        // The flasher is borrowed, not owned, so it has to be taken out again before it goes out
        // of scope.
        services.setScreenFlasher(&flasher);
        AutomationRule rule;
        rule.id = QUuid::createUuid();
        AutomationActionStep step;
        step.operation = AutomationActionType::flashScreen;
        services.automationManager().executeStep(step, rule);
        QTRY_COMPARE_WITH_TIMEOUT(flasher.rules.size(), 1, kDeadlineMs);
        // The flasher is declared after the rig and so destroyed before the services. Without this
        // line they would hold a pointer to a destroyed object during the teardown.
        services.setScreenFlasher(nullptr);
    }

    void shutdownStopsServicesAndWaitsForTheReportAtMostTwoSeconds() {
        // The endpoint is set before the build so that there is a report to send. It goes to the
        // sink, so nothing leaves the process.
        AppTestRig::store().setValue(UsageReporter::kEndpoint.key(),
                                     QStringLiteral("https://stats.invalid/report"));
        auto sink = std::make_shared<SilentSink>();
        AppTestRig rig;
        AppServices& services = rig.build([&](AppServices::Dependencies& d) {
            d.usageReportSink = sink;
            d.anyFreePorts = true;
        });
        services.apiSettings().setIsEnabled(true);
        services.mainWindowServices().mainWindowAppeared();
        QTRY_VERIFY_WITH_TIMEOUT(services.webDashboardService().runningPort(), kDeadlineMs);
        // One message gives the lifetime count below its expected value of 1.
        services.messages().append(typed(QStringLiteral("one")));

        bool done = false;
        services.shutdown([&] { done = true; });
        // The dashboard stops within the shutdown call and does not wait for the report to be
        // answered.
        QVERIFY(!services.webDashboardService().runningPort());
        QCOMPARE(sink->pending.size(), 1);
        // The count is stored although the sink has not answered, so it does not depend on the
        // report being delivered.
        QCOMPARE(AppTestRig::store().integerValue(UsageReporter::kLifetimeCount.key()),
                 std::optional<qint64>(1));
        // The sink stays silent, so only the clock can end the wait. The fake clock is moved to
        // one millisecond before two seconds and then over it, which pins the limit without any
        // real waiting.
        rig.clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(!done);
        rig.clock.advance(std::chrono::milliseconds(1));
        QVERIFY(done);
        // A late answer finishes nothing twice.
        sink->pending.first()(true);
    }

    // The rig ends the way the program does: each channel the teardown stops is handed back
    // to the main loop to be released, and that is waited for before the doubles and the
    // application object go. Released later, inside the application's destructor, a channel's
    // queue would end where Qt delivers no event: its context and timers would be leaked.
    void teardownReleasesEveryChannelItStops() {
        AppTestRig rig;
        // The hardware must be described before the root is built and the recogniser looks for its
        // source.
        rig.hardware.sourceList = {FakeAudioHardware::makeSource(1, kSource, kSource, 2)};
        rig.hardware.defaultUid = kSource;
        AppServices& services = rig.build();
        services.windowAppeared();  // wires the recogniser to the managers
        services.recognitionSettings().setMultiChannelEngine(MultiChannelEngineKind::whisper);
        QList<QUuid> ids;
        // Two channels on different inputs of the same device, so that the teardown has more than
        // one channel to release.
        for (int input : {1, 2}) {
            Channel channel;
            // emplace_back returns the new element, so the list and the channel get the same id.
            channel.id = ids.emplace_back(QUuid::createUuid());
            channel.name = QStringLiteral("Input %1").arg(input);
            channel.audioDeviceUID = kSource;
            channel.audioInputChannel = input;
            services.channelManager().addChannel(channel);
        }
        services.speechRecognizer().startListening();
        // Both channels capture the one source through a shared stream.
        QTRY_COMPARE_WITH_TIMEOUT(
            services.speechRecognizer().multiChannelRecognizer().activeChannelCount(), 2,
            kDeadlineMs);
        // Two active channels on one open stream: this also gives the check for closed streams at
        // the end something to compare with.
        QCOMPARE(rig.hardware.openStreams(), 1);
        // Weak pointers observe the channels without keeping them alive; a shared one held here
        // would prevent the release this case checks.
        std::vector<std::weak_ptr<ChannelRecognizer>> channels;
        for (const QUuid& id : ids)
            channels.push_back(
                services.speechRecognizer().multiChannelRecognizer().channelRecognizer(id));
        // An empty weak pointer counts as expired too, so the later check proves something only if
        // both were alive here.
        QVERIFY(!channels.front().expired() && !channels.back().expired());

        // Nothing turns the main loop between the teardown and these checks.
        rig.destroy();
        for (const std::weak_ptr<ChannelRecognizer>& channel : channels)
            QVERIFY(channel.expired());
        QCOMPARE(rig.hardware.openStreams(), 0);
    }
};

// Runs with a QCoreApplication and no GUI, so the cases need no display; a case that created a
// widget could not run here.
QTEST_GUILESS_MAIN(TestAppServices)
#include "tst_app_services.moc"
