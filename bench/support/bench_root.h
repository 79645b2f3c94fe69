#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <memory>

#include "app/app_services.h"
#include "app/ui/desktop_file_dialog_service.h"
#include "model/channel.h"
#include "model/group.h"
#include "platform/settings_store.h"
#include "silent_discovery.h"

class FileDialogService;

// What the benchmarks of whole windows build the composition root from: `store`, with the LAN
// sharing service on loopback at `lanPort` and the plug-in link off (both written to the
// store), `discovery` for advertising and browsing, `dialogs`, and MIDI that lists nothing.
// Callers set what else they need (a clock, a notification centre) before building the root,
// and turn the HTTP service off after it: its listener would take every interface.
AppServices::Dependencies benchRootDependencies(SettingsStore& store, SilentDiscovery& discovery,
                                                FileDialogService& dialogs, quint16 lanPort);

// The composition root of benchRootDependencies() on a private store that goes with it, at a
// free port, the HTTP service off. A benchmark's scene derives from it and adds its windows;
// when the scene has dropped them, the root stops the main window's services and goes.
struct BenchRoot {
    BenchRoot();
    // The same on a copy of the settings file at `settingsFile`, read as a start reads it.
    explicit BenchRoot(const QString& settingsFile);
    ~BenchRoot();
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;

    QTemporaryDir folder;
    SettingsStore store;
    SilentDiscovery discovery;
    DesktopFileDialogService fileDialogs;
    quint16 lanPort;
    std::unique_ptr<AppServices> services;
};

// The channels of a show at scale: `total` in all, the plain "Channel <i>" ones first (on
// inputs 1 to 8), then "Stage" and the poster's LAN source channel "Floor", as channels added
// during a show come last, so that every look-up by id walks past the others.
struct ShowChannels {
    QList<Channel> all;
    Channel stage;
    Channel floor;
};
ShowChannels showChannels(int total);
// The group the poster posts to: "Crew", shared on the LAN with text input, holding the
// stage and the poster's channel.
Group sharedCrew(const ShowChannels& show);
