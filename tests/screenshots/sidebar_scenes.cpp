/*
 * Builds sample channels, groups, messages and network hosts, lays a real sidebar over them and
 * writes it in two font sizes, then writes the icon panel in two categories. The records belong to
 * managers local to the render function and to a settings file in a temporary folder, so the
 * application's own channels stay as they are; from the shared services only the language manager
 * is used. Channels, groups and messages are filled in first, then each view gets its devices,
 * hosts, selection and levels before it is grabbed.
 */
#include "sidebar_scenes.h"

#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/app_services.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "model/unread_message_manager.h"
#include "platform/clock.h"
#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "transcript/sidebar_model.h"
#include "transcript/ui/icon_editor_panel.h"
#include "transcript/ui/sidebar_view.h"
#include "widgets/symbol_icons.h"

namespace {

// Adapts the icon lookup to the callable that the sidebar and the icon panel both take.
const SymbolSource symbols = [](const QString& name, const QColor& tint) {
    return SymbolIcons::symbol(name, tint);
};

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The 80 ms let a widget that was just shown or changed finish its layout before it is painted
// into the image. Returns true on success, which the callers turn into a failure count.
bool write(QWidget* widget, const QString& path) {
    wait(80);
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Makes a channel with a new random id. Fields not passed in keep their defaults, and std::nullopt
// stands for a channel without a device.
Channel channel(const QString& name, std::optional<QString> uid, ChannelColor color) {
    Channel c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.audioDeviceUID = std::move(uid);
    c.color = color;
    return c;
}

// Every host offers the same group with the same ids; only the name and the connection state
// differ. The sources are computed from the group that is also listed, so the two cannot disagree.
LANSourceBrowser::HostSession host(const QString& name, bool connected) {
    LANSharedGroup group;
    group.id = QStringLiteral("g");
    group.name = QStringLiteral("Crew");
    group.channels.append(LANSharedChannel{QStringLiteral("h|channel|source-default"),
                                           QStringLiteral("Mic"), std::nullopt});
    return {QStringLiteral("service:") + name,
            name,
            connected,
            {group},
            LANSourceBrowser::Sources::of({group})};
}

}  // namespace

int renderSidebarScenes(AppServices& services, const QString& outDir, const QString& suffix) {
    // Deletes its folder when destroyed. It is declared first, so the store and the managers using
    // the file inside are gone by then.
    QTemporaryDir folder;
    SettingsStore store(folder.filePath(QStringLiteral("settings.json")));
    ChannelManager channels(store);
    MessageList messages;
    UnreadMessageManager unread;
    NotificationManager notifications(store, std::make_shared<DesktopNotifier>());

    Channel presenter =
        channel(QStringLiteral("Presenter"), QStringLiteral("usb-mic"), ChannelColor::blue);
    // DAW Bus below uses the same usb-mic device but leaves this field at its default, so the
    // sidebar shows both forms.
    presenter.audioInputChannel = 2;
    presenter.icon = QStringLiteral("sf:mic.fill");
    Channel director = channel(QStringLiteral("导演"), std::nullopt, ChannelColor::orange);
    director.icon = QStringLiteral("🎬");
    director.abbreviation = QStringLiteral("DIR");
    // The part after "lan-source:" is the host name in lower case without its space: "Studio iPad"
    // becomes "studioipad". The lan-network id further down keeps the space, as in "stage mac".
    const Channel ipad = channel(QStringLiteral("Studio iPad"),
                                 QStringLiteral("lan-source:studioipad"), ChannelColor::teal);
    const Channel phone = channel(QStringLiteral("Lobby iPhone"),
                                  QStringLiteral("lan-source:lobbyiphone"), ChannelColor::pink);
    const Channel network = channel(QStringLiteral("Stage Mac"),
                                    QStringLiteral("lan-network:stage mac"), ChannelColor::purple);
    Channel daw =
        channel(QStringLiteral("DAW Bus"), QStringLiteral("usb-mic"), ChannelColor::green);
    daw.wendrelEnabled = true;
    const QList<Channel> all{presenter, director, ipad, phone, network, daw};
    channels.setChannels(all);
    Group crew;
    crew.id = QUuid::createUuid();
    crew.name = QStringLiteral("Crew 导播组");
    // Lobby iPhone is left out here and in the second group, so the sidebar also has a channel
    // that belongs to no group.
    crew.channelIds = {presenter.id, director.id, ipad.id};
    crew.isActive = true;
    Group stage;
    stage.id = QUuid::createUuid();
    stage.name = QStringLiteral("Stage");
    stage.icon = QStringLiteral("sf:star.fill");
    stage.channelIds = {network.id, daw.id};
    stage.isActive = true;
    channels.setGroups({crew, stage});
    for (int i = 0; i < 3; ++i) {
        Message m;
        m.channelId = presenter.id;
        messages.append(m);
    }
    // 120 messages beside the 3 of Presenter and the 1 of Stage Mac put a three-digit count next
    // to short ones.
    for (int i = 0; i < 120; ++i) {
        Message m;
        m.channelId = ipad.id;
        messages.append(m);
    }
    Message fromNetwork;
    fromNetwork.channelId = network.id;
    messages.append(fromNetwork);

    int failures = 0;
    // Each size gets a new view over the same records, so nothing carries over from the first
    // image to the second.
    for (const double fs : {14.0, 30.0}) {
        SidebarView view(
            SidebarView::Dependencies{channels, messages, unread, notifications,
                                      services.languageManager(), store, Clock::system(), nullptr,
                                      nullptr, nullptr, QStringLiteral("Show Host"), symbols},
            {});
        AudioDevice usb;
        usb.id = QStringLiteral("usb-mic");
        usb.name = QStringLiteral("USB Audio CODEC");
        view.model().setAudioDevices({usb});
        // The names match the network channels above. Lobby iPhone is the one that is not
        // connected.
        view.model().setHosts({host(QStringLiteral("Studio iPad"), true),
                               host(QStringLiteral("Lobby iPhone"), false),
                               host(QStringLiteral("Stage Mac"), true)});
        view.setFontSize(fs);
        view.setSelection(std::nullopt, daw.id);
        // The levels run from 0.01 to 0.8 to show meters from nearly empty to nearly full; Lobby
        // iPhone and Stage Mac get none.
        view.model().setInputLevels(
            {{presenter.id, 0.3f}, {ipad.id, 0.05f}, {daw.id, 0.8f}, {director.id, 0.01f}});
        // Larger text needs more room: size 14 is drawn at 300 by 640, size 30 at 520 by 1040.
        view.resize(fs > 20 ? 520 : 300, fs > 20 ? 1040 : 640);
        view.show();
        const QString name = fs > 20 ? QStringLiteral("sidebar-fs30") : QStringLiteral("sidebar");
        failures += write(&view, QDir(outDir).filePath(name + suffix)) ? 0 : 1;
    }

    // One panel serves both images. The first shows the category it opens with, the second the one
    // set below.
    IconEditorPanel panel(channels, services.languageManager(), symbols,
                          IconPicker::Target{IconPicker::Target::Kind::channel, presenter.id},
                          [] {});
    panel.resize(IconEditorPanel::kWidth, 720);
    panel.show();
    failures +=
        write(&panel, QDir(outDir).filePath(QStringLiteral("icon-symbols") + suffix)) ? 0 : 1;
    panel.setCategory(IconPicker::Category::emojis);
    failures += write(&panel, QDir(outDir).filePath(QStringLiteral("icon-emoji") + suffix)) ? 0 : 1;
    return failures;
}
