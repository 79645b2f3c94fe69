#pragma once

#include <QString>

class AppServices;

// Renders the sidebar (every row kind, meters, badges, selection; font sizes 14 and 30) and
// both tabs of the icon panel into `outDir`, each file name ending in `suffix`
// ("-en-light.png"). Uses the root's language and appearance; its own records. Returns the
// number of images that could not be written.
int renderSidebarScenes(AppServices& services, const QString& outDir, const QString& suffix);
