#pragma once

#include <QString>

class AppServices;
class SettingsWindow;

// Renders the channels page (empty and with every kind of card), the channel editor and the
// import sheet into `outDir`, each file name ending in `suffix`; returns the failures.
int renderChannelsScenes(AppServices& services, SettingsWindow* settings, const QString& outDir,
                         const QString& suffix);
