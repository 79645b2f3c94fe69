#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <initializer_list>

// Which of `names` (parts of a library's file name) a process has mapped, read from its
// maps file ("/proc/self/maps", "/proc/<pid>/maps"): each name found once, sorted.
// {"unreadable maps"} when the file cannot be read.
inline QStringList mappedLibraries(const QString& mapsFile,
                                   std::initializer_list<const char*> names) {
    QFile maps(mapsFile);
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("unreadable maps")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        for (const char* name : names) {
            const QString library = QString::fromLatin1(name);
            if (line.contains(name) && !found.contains(library))
                found.append(library);
        }
    }
    found.sort();
    return found;
}
