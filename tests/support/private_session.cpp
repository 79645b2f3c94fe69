/*
 * Builds the folders under the root first, then points a copy of the current environment at them;
 * this process's own variables stay unchanged. The root should be absolute, because filePath()
 * keeps a relative one relative and the child would resolve it against its own working directory.
 */
#include "private_session.h"

#include <QDir>
#include <QFile>

QProcessEnvironment privateSessionEnvironment(const QString& root) {
    const QDir dir(root);
    for (const char* folder : {"home", "config", "data", "cache", "tmp", "runtime"})
        dir.mkpath(QString::fromLatin1(folder));
    // Must follow mkpath(), since permissions can only be set on an existing folder.
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    return environment;
}
