#include "own_listeners.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>

namespace {

// The inodes of the sockets among this process's descriptors ("socket:[12345]").
QSet<QByteArray> ownSocketInodes() {
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[128] = {};
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target,
                                          sizeof target - 1);
        const QByteArray link(target, length > 0 ? length : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    return inodes;
}

// Rows of /proc/net/tcp and /proc/net/tcp6: "sl local rem st ... uid timeout inode ...",
// the local address as hex "ADDR:PORT", the state 0A for a listener.
bool tableHasListener(const QString& path, quint16 port, const QSet<QByteArray>& inodes) {
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> rows = table.readAll().split('\n');
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> fields = rows[i].simplified().split(' ');
        if (fields.size() < 10 || fields[3] != "0A")
            continue;
        const qsizetype colon = fields[1].lastIndexOf(':');
        bool ok = false;
        if (fields[1].mid(colon + 1).toUShort(&ok, 16) == port && ok && inodes.contains(fields[9]))
            return true;
    }
    return false;
}

}  // namespace

bool processListensOn(quint16 port) {
    const QSet<QByteArray> inodes = ownSocketInodes();
    return tableHasListener(QStringLiteral("/proc/net/tcp"), port, inodes) ||
           tableHasListener(QStringLiteral("/proc/net/tcp6"), port, inodes);
}
