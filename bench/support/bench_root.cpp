#include "bench_root.h"

#include <QFile>
#include <QHostAddress>

#include "app/main_window_services.h"
#include "free_port.h"
#include "network/api_settings_manager.h"
#include "silent_midi_backend.h"

AppServices::Dependencies benchRootDependencies(SettingsStore& store, SilentDiscovery& discovery,
                                                FileDialogService& dialogs, quint16 lanPort) {
    // Both values are in the store before AppServices is constructed from these dependencies, so
    // its constructor already finds them.
    store.setValue(QStringLiteral("Murmelot.lanSharing.port"), qint64(lanPort));
    store.setValue(QStringLiteral("Murmelot.wendrel.enabled"), false);
    AppServices::Dependencies dependencies;
    dependencies.store = &store;
    dependencies.listenAddress = QHostAddress::LocalHost;
    dependencies.fileDialogs = &dialogs;
    dependencies.advertiser = &discovery;
    dependencies.browser = &discovery;
    dependencies.midiBackendFactory = [] { return std::make_unique<SilentMIDIBackend>(); };
    return dependencies;
}

namespace {
// The settings file's path in `folder`, a copy of `source` when one is given.
QString settingsPath(const QTemporaryDir& folder, const QString& source) {
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    // The copy has to be in place before SettingsStore is given the path; with no source the path
    // names a file that does not exist yet.
    if (!source.isEmpty())
        QFile::copy(source, path);
    return path;
}
}  // namespace

BenchRoot::BenchRoot() : BenchRoot(QString()) {}

// Members are initialised in the order the struct declares them: the folder must exist before the
// store's path is made in it, and the services come last because they keep pointers to the members
// before them.
BenchRoot::BenchRoot(const QString& settingsFile)
    : store(settingsPath(folder, settingsFile)),
      lanPort(freePort()),
      services(std::make_unique<AppServices>(
          benchRootDependencies(store, discovery, fileDialogs, lanPort))) {
    services->apiSettings().setIsEnabled(false);
}

BenchRoot::~BenchRoot() {
    // The main window's services are stopped while the whole root still exists; only then is it
    // destroyed.
    services->mainWindowServices().stopServices();
    services.reset();
}

ShowChannels showChannels(int total) {
    ShowChannels show;
    show.all.reserve(total);
    // Two places are left for Stage and Floor: a total of 10 gives Channel 0 to Channel 7. A total
    // below 2 still yields those two.
    for (int i = 0; i < total - 2; ++i) {
        Channel c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("Channel %1").arg(i);
        // Inputs count from 1 and wrap after 8: i = 7 gets input 8, i = 8 gets input 1 again.
        c.audioInputChannel = i % 8 + 1;
        show.all.append(c);
    }
    show.stage.id = QUuid::createUuid();
    show.stage.name = QStringLiteral("Stage");
    show.all.append(show.stage);
    show.floor.id = QUuid::createUuid();
    show.floor.name = QStringLiteral("Floor");
    show.floor.audioDeviceUID = QStringLiteral("lan-source:floor");
    show.all.append(show.floor);
    return show;
}

// Ids are random per showChannels() call, so the group only matches the channels of the same
// `show`.
Group sharedCrew(const ShowChannels& show) {
    Group crew;
    crew.id = QUuid::createUuid();
    crew.name = QStringLiteral("Crew");
    crew.channelIds = {show.stage.id, show.floor.id};
    crew.lanShareEnabled = true;
    crew.lanTextInputEnabled = true;
    return crew;
}
