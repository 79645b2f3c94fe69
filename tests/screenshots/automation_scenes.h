#pragma once

#include <QString>

class AppServices;
class SettingsWindow;

// Renders the automation page and the rule editor; returns the number of files not written.
int renderAutomationScenes(AppServices& services, SettingsWindow& settings, const QString& outDir,
                           const QString& suffix, bool english);
