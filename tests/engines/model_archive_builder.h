#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Entries of a test archive, written with libarchive's writer exactly as given: hostile
// names, links and devices included.
struct TestArchiveEntry {
    enum Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
    Kind kind = File;
    QByteArray path;
    QByteArray data;        // File
    QByteArray linkTarget;  // Symlink, Hardlink
    int mode = 0644;
    qint64 sparseSize = -1;  // File: when set, a sparse file of this size, all one hole
};

TestArchiveEntry archiveFile(const QByteArray& path, const QByteArray& data, int mode = 0644);
TestArchiveEntry archiveFolder(const QByteArray& path);
// A sparse file of `size` bytes without data: a few bytes in the archive at any size.
TestArchiveEntry archiveSparseFile(const QByteArray& path, qint64 size);
TestArchiveEntry archiveLink(TestArchiveEntry::Kind kind, const QByteArray& path,
                             const QByteArray& target);
TestArchiveEntry archiveSpecial(TestArchiveEntry::Kind kind, const QByteArray& path);

// A .tar.bz2 archive of the entries.
QByteArray buildTarBz2(const QList<TestArchiveEntry>& entries);
// The model folder `top` with a small file for each name in `files` ("tokenizer/"
// names make a folder).
QList<TestArchiveEntry> modelArchiveEntries(const QByteArray& top, const QList<QByteArray>& files);
bool writeFile(const QString& path, const QByteArray& data);
