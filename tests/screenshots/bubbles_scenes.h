#pragma once

#include <QString>

class AppServices;

// Renders the message list scenes into `outDir`, in the interface language in force, file
// names ending in `suffix`; returns how many files could not be written.
int renderBubbleScenes(AppServices& services, const QString& outDir, const QString& suffix);
