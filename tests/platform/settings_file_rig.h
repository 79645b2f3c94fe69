#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "file_size_limit.h"

// What the settings file tests share: reading, writing and listing files whole.
namespace SettingsFileRig {

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A settings file holding `entries` as the members of its "values".
inline QByteArray settingsFile(const QByteArray& entries) {
    return R"({"format": "murmelot-settings", "version": 1, "values": {)" + entries + "}}";
}

// The files in `folder`, hidden ones included, links not followed.
inline QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

}  // namespace SettingsFileRig
