// The channels page, the channel editor with its meter and the network-source import sheet,
// rendered into PNG files for the screenshot run.
#include "channels_scenes.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QListView>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/settings_window.h"
#include "management/channel_editor_state.h"
#include "management/channel_input_level_monitor.h"
#include "management/channels_page_state.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/channel_level_threshold_bar.h"
#include "management/ui/channels_page.h"
#include "management/ui/network_source_import_dialog.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "network/lan_frame_reader.h"
#include "network/lan_source_browser.h"
#include "network/network_source_channel_list_model.h"
#include "network/network_source_import_state.h"
#include "platform/settings_store.h"

namespace {

// Runs a local event loop for `ms` milliseconds, so repaints, timers and posted events are handled
// before the caller goes on. A plain sleep would leave them queued.
void settleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The wait comes before the grab because a change made just before the call may still have layout
// or repaint events pending. A null `widget` counts as a failure instead of being dereferenced, so
// a dialog that did not open shows up as one unwritten file. The image format follows from the
// suffix of `path`.
bool saveWidget(QWidget* widget, const QString& path) {
    settleFor(80);
    const bool ok = widget && widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Finds nothing: the sheet's hosts come from a host added by hand on 127.0.0.2.
class NoDiscovery : public ServiceBrowser {
    class Handle : public ServiceDiscoveryHandle {
    public:
        void cancel() override {}
    };

public:
    // Hands back a handle without ever calling either handler, so browsing reports no result and
    // no state.
    std::unique_ptr<ServiceDiscoveryHandle> browse(const QString&, const QObject*, ReportHandler,
                                                   ResultsHandler) override {
        return std::make_unique<Handle>();
    }
    std::unique_ptr<ServiceDiscoveryHandle> resolve(const ServiceBrowseResult&, const QObject*,
                                                    ResolveHandler) override {
        return std::make_unique<Handle>();
    }
};

// A host on 127.0.0.2 sharing one group with its default source channel.
class SceneHost {
public:
    // Port 0 lets the system choose a free port, which port() then reports for the manual
    // endpoint. Every connection is sent the same full snapshot once, from this thread's event
    // loop.
    SceneHost() {
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal can stand for several waiting connections, so the queue is drained until
            // it returns null. The sockets are children of the server and go away with it.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                LANSharedSnapshot snapshot;
                snapshot.kind = LANSharedSnapshot::kFull;
                snapshot.hostName = QStringLiteral("Studio iPad");
                snapshot.sentAt = QDateTime::currentDateTimeUtc();
                LANSharedGroup group;
                group.id = QStringLiteral("crew");
                group.name = QStringLiteral("Crew");
                // One channel carries a colour and the other none, so the sheet's rows show both
                // cases.
                group.channels = {{QStringLiteral("ipad|channel|source-default"),
                                   QStringLiteral("iPad Mic"), LANSharedColor{0.2, 0.8, 0.9}},
                                  {QStringLiteral("ipad-2|channel|source-default"),
                                   QStringLiteral("Booth"), std::nullopt}};
                snapshot.groups = {group};
                socket->write(lanFrame(snapshot.encode().value_or(QByteArray())));
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Each call makes a new id, so channels that share a name, such as the "Spare" ones filling a
// list, are still separate records. Fields not set here keep the defaults of Channel.
Channel sceneChannel(const QString& name, ChannelColor color) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    channel.color = color;
    channel.wendrelEnabled = false;
    return channel;
}

}  // namespace

// Works on the application's own channel manager, so its channels and groups are copied first and
// put back on both ways out. A picture that fails adds one to the count and the run goes on.
// `settings` must not be null.
int renderChannelsScenes(AppServices& services, SettingsWindow* settings, const QString& outDir,
                         const QString& suffix) {
    int failures = 0;
    auto file = [&](const char* base) {
        return QDir(outDir).filePath(QString::fromLatin1(base) + suffix);
    };
    ChannelManager& channels = services.channelManager();
    const QList<Channel> kept = channels.channels();
    const QList<Group> keptGroups = channels.groups();
    const bool english =
        services.languageManager().interfaceLanguage() == LanguageManager::InterfaceLanguage::en;

    // The section is selected first because currentPage() is later expected to be the channels
    // page.
    settings->state().select(SettingsSection::channels);
    settings->show();
    settings->raise();
    channels.setChannels({});
    channels.setGroups({});
    failures += saveWidget(settings, file("channels-empty")) ? 0 : 1;

    // Every kind of subtitle: device and input, device without input, default device,
    // an unplugged device, a LAN source (locked) and a LAN network source.
    Channel stage = sceneChannel(english ? QStringLiteral("Stage") : QStringLiteral("舞台"),
                                 ChannelColor::blue);
    stage.abbreviation = QStringLiteral("ST");
    // Stage sets an input but leaves the device at its default, while Host leaves both at theirs.
    stage.audioInputChannel = 2;
    Channel host = sceneChannel(english ? QStringLiteral("Host") : QStringLiteral("主持"),
                                ChannelColor::orange);
    Channel unplugged = sceneChannel(english ? QStringLiteral("Booth") : QStringLiteral("导播间"),
                                     ChannelColor::purple);
    unplugged.audioDeviceUID = QStringLiteral("usb-unplugged");
    unplugged.audioInputChannel = 3;
    Channel tablet = sceneChannel(QStringLiteral("Studio iPad"), ChannelColor::teal);
    tablet.audioDeviceUID = QStringLiteral("lan-source:studio ipad");
    Channel desk = sceneChannel(QStringLiteral("Desk"), ChannelColor::green);
    desk.audioDeviceUID = QStringLiteral("lan-network:Desk");
    channels.setChannels({stage, host, unplugged, tablet, desk});
    failures += saveWidget(settings, file("channels-cards")) ? 0 : 1;

    // A group under the cards, then the grid layout with its routing matrix.
    Group band;
    band.id = QUuid::createUuid();
    band.name = english ? QStringLiteral("Band") : QStringLiteral("乐队");
    // Membership goes by channel id, so these must be the same records that were just given to the
    // manager. Two of the five channels stay outside the group.
    band.channelIds = {stage.id, host.id, tablet.id};
    channels.setGroups({band});
    failures += saveWidget(settings, file("channels-groups")) ? 0 : 1;
    const QString matrixKey = QStringLiteral("Murmelot.settings.channelsMatrixLayout");
    // An invalid variant means the key was not stored. The restore below then removes the key
    // again instead of storing a value that was not there before.
    const QVariant keptLayout = services.settings().value(matrixKey);
    // The page is not called directly: the change of layout reaches it through the stored key
    // alone.
    services.settings().setValue(matrixKey, true);
    failures += saveWidget(settings, file("channels-grid")) ? 0 : 1;
    if (keptLayout.isValid())
        services.settings().setValue(matrixKey, keptLayout);
    else
        services.settings().remove(matrixKey);

    auto* page = qobject_cast<ChannelsPage*>(settings->currentPage());
    // With no page the editor and the import sheet are skipped, and all of them together count as
    // one failure. The lists are put back here because the restore at the end is not reached.
    if (!page) {
        std::printf("FAILED no channels page\n");
        channels.setChannels(kept);
        channels.setGroups(keptGroups);
        return failures + 1;
    }

    // The editor, plug-in on, then off with the meter at three levels.
    Channel plugIn = stage;
    // Only the copy has the plug-in on; `stage` keeps it off for the meter pictures and the later
    // lists.
    plugIn.wendrelEnabled = true;
    page->state().requestEditChannel(plugIn);
    // The dialog is asked for only after the event loop has run, which gives the request time to
    // open it.
    settleFor(50);
    failures += saveWidget(page->channelEditorDialog(), file("channel-editor-wendrel")) ? 0 : 1;
    page->state().closeChannelEditor();
    settleFor(50);
    page->state().requestEditChannel(stage);
    settleFor(50);
    if (ChannelEditorDialog* dialog = page->channelEditorDialog()) {
        dialog->state().monitor().stop();  // the scenes set the level themselves
        auto* bar = dialog->findChild<ChannelLevelThresholdBar*>();
        const struct {
            double dbFS;
            const char* name;
        } levels[] = {{-50, "channel-editor-meter-50"},
                      {-20, "channel-editor-meter-20"},
                      {-3, "channel-editor-meter-3"}};
        for (const auto& level : levels) {
            // Turns decibels into linear amplitude, 10^(dB/20): -20 gives 0.1, -50 about 0.003 and
            // -3 about 0.71.
            bar->setLevel(std::pow(10.0, level.dbFS / 20.0));
            failures += saveWidget(dialog, file(level.name)) ? 0 : 1;
        }
    } else {
        ++failures;
    }
    page->state().closeChannelEditor();

    // The import sheet on a browser of its own, so the run browses nothing on the network.
    {
        NoDiscovery discovery;
        LANSourceBrowser browser(discovery, services.clock());
        // Each object here is passed to the one after it, so the order of declaration matters:
        // they are destroyed in reverse, the dialog first and `discovery` last. The state is given
        // the application's channel manager, so a channel added through it lands in that list.
        NetworkSourceImportState state(channels, browser, services.settings());
        NetworkSourceImportDialog dialog(state, settings);
        dialog.resize(NetworkSourceImportDialog::kMinimumSize);
        dialog.show();
        failures += saveWidget(&dialog, file("import-empty")) ? 0 : 1;
        dialog.showManualAdd();
        // Only fills in the address; no endpoint is added for it.
        state.setManualHost(QStringLiteral("192.168.1.23"));
        failures += saveWidget(&dialog, file("import-manual")) ? 0 : 1;

        SceneHost sceneHost;
        browser.addManualEndpoint(QStringLiteral("127.0.0.2"), sceneHost.port());
        const QString key = QStringLiteral("manual:127.0.0.2:%1").arg(sceneHost.port());
        {
            // Until the host's first snapshot arrives, at most 10 s.
            QEventLoop loop;
            // `loop` is the context object, so the connection ends with it. Without that, a later
            // hostsChanged would call a lambda holding a dangling reference.
            QObject::connect(&state, &NetworkSourceImportState::hostsChanged, &loop, [&] {
                if (!state.addableChannels(key).isEmpty())
                    loop.quit();
            });
            // A timeout ends the loop just as an arrival does, and the scenes go on with whatever
            // the state then holds.
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        dialog.showHostList();
        failures += saveWidget(&dialog, file("import-hosts")) ? 0 : 1;
        // Leaves no LAN channel in the list before the host's own channels are shown.
        channels.setChannels({stage, host});
        dialog.showHost(key);
        failures += saveWidget(&dialog, file("import-channels")) ? 0 : 1;
        // The list is empty if the host never answered, and first() must not be called on an empty
        // list.
        const QList<LANSharedChannel> addable = state.addableChannels(key);
        if (!addable.isEmpty())
            state.addRemoteChannel(addable.first(), key);
        dialog.showHost(key);
        failures += saveWidget(&dialog, file("import-channels-added")) ? 0 : 1;
        dialog.hide();

        // An import refused at a full channel list (a list of its own, so the page behind
        // builds no cards for it): the sheet says why under the list.
        QTemporaryDir fullFolder;
        // The store, and the manager on it, must go before the temporary folder that holds the
        // file, which this order of declaration ensures.
        SettingsStore fullStore(fullFolder.filePath(QStringLiteral("settings.json")));
        ChannelManager full(fullStore);
        QList<Channel> many;
        // Fills the list to exactly the limit, so that one more channel is one too many.
        while (many.size() < ChannelManager::kMaxChannels)
            many.append(sceneChannel(QStringLiteral("Spare"), ChannelColor::blue));
        full.setChannels(many);
        // Shares the browser with the first sheet, so the host already found is reached by the
        // same `key`; only the channel manager differs.
        NetworkSourceImportState fullState(full, browser, services.settings());
        NetworkSourceImportDialog fullDialog(fullState, settings);
        fullDialog.resize(NetworkSourceImportDialog::kMinimumSize);
        fullDialog.show();
        fullDialog.showHost(key);
        // The first row's button, pressed.
        if (auto* list = fullDialog.findChild<QListView*>(QStringLiteral("remoteChannels")))
            if (auto* rows = qobject_cast<NetworkSourceChannelListModel*>(list->model()))
                rows->add(0);
        failures += saveWidget(&fullDialog, file("import-channels-list-full")) ? 0 : 1;
        fullDialog.hide();
    }

    // Runs after the block has destroyed the sheets and their states, so none of them reacts to
    // the restored lists.
    channels.setChannels(kept);
    channels.setGroups(keptGroups);
    return failures;
}
