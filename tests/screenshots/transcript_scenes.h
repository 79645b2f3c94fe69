#pragma once

#include <QString>

class AppServices;
class ApplicationWindows;

// Renders the transcript window's scenes with `suffix` ("-en-light.png", …); returns the
// number of files that could not be written.
int renderTranscriptScenes(AppServices& services, ApplicationWindows& windows,
                           const QString& outDir, const QString& suffix, bool english);
