#pragma once

#include <QString>

// Where the application keeps its files on Linux.
class AppPaths {
public:
    // $XDG_DATA_HOME/Murmelot (~/.local/share/Murmelot): backups and model folders.
    static QString dataDir();

    // Files shipped with the application: share/murmelot beside the installed binary,
    // else the build tree's resources folder. Tests may override it.
    static QString resourceRoot();
    static void setResourceRootOverride(const QString& path);  // empty clears
};
