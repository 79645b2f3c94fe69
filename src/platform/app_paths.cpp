/*
 * Works out the per-user data folder and the folder of shipped resources, trying a mutex-guarded
 * override first, then the installed tree, then the path built in at compile time.
 */
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <mutex>

namespace {
std::mutex overrideMutex;
QString resourceOverride;  // guarded by overrideMutex
}  // namespace

QString AppPaths::dataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Murmelot");
}

QString AppPaths::resourceRoot() {
    {
        std::unique_lock lock(overrideMutex);
        if (!resourceOverride.isEmpty())
            return resourceOverride;
    }
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("../share/murmelot"));
    // With the binary in /usr/bin this tests /usr/bin/../share/murmelot and returns it cleaned as
    // /usr/share/murmelot; a build tree normally lacks that folder and falls through.
    if (QDir(installed).exists())
        return QDir::cleanPath(installed);
    return QStringLiteral(MURMELOT_BUILD_RESOURCE_DIR);
}

void AppPaths::setResourceRootOverride(const QString& path) {
    std::unique_lock lock(overrideMutex);
    resourceOverride = path;
}
