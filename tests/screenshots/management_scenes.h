#pragma once

#include <QString>

// Renders the routing matrix, group card and editor, and keywords page scenes into
// `outDir`, each file named "<scene><suffix>", in the interface language `language`
// ("en" or "zh") and the palette in force. Returns the number of files not written.
int renderManagementScenes(const QString& outDir, const QString& language, const QString& suffix);
