/*
 * Builds bzip2-compressed tar archives in memory from a list of entry descriptions, using
 * libarchive. The small functions each fill in one kind of description, and modelArchiveEntries()
 * combines them into a folder tree. buildTarBz2() then writes the entries in list order, header
 * first and data after, so order and duplicates in the list carry over to the archive. writeFile()
 * puts bytes on disk.
 */
#include "model_archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// libarchive hands over finished output here. Returning the full size reports that all of it was
// taken; a smaller count would mean a partial write.
la_ssize_t appendToBuffer(archive*, void* context, const void* data, size_t size) {
    static_cast<QByteArray*>(context)->append(static_cast<const char*>(data), qsizetype(size));
    return la_ssize_t(size);
}

}  // namespace

QByteArray buildTarBz2(const QList<TestArchiveEntry>& entries) {
    QByteArray out;
    archive* writer = archive_write_new();
    archive_write_add_filter_bzip2(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_set_bytes_in_last_block(writer, 1);  // no padding: truncation must cut the stream
    // The address of `out` is the callback's context, so the array must stay in place until the
    // writer is closed.
    archive_write_open(writer, &out, nullptr, &appendToBuffer, nullptr);
    for (const TestArchiveEntry& spec : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, spec.path.constData());
        archive_entry_set_perm(entry, mode_t(spec.mode));
        switch (spec.kind) {
            case TestArchiveEntry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A sparseSize of zero or more selects a sparse file, and `data` is then ignored.
                if (spec.sparseSize >= 0) {
                    archive_entry_set_size(entry, spec.sparseSize);
                    // The only data region has length zero and sits at the very end, so everything
                    // before it is one hole.
                    archive_entry_sparse_add_entry(entry, spec.sparseSize, 0);  // no data
                } else {
                    archive_entry_set_size(entry, spec.data.size());
                }
                break;
            case TestArchiveEntry::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TestArchiveEntry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, spec.linkTarget.constData());
                break;
            case TestArchiveEntry::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, spec.linkTarget.constData());
                break;
            case TestArchiveEntry::CharDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case TestArchiveEntry::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(writer, entry);
        if (spec.sparseSize >= 0) {
            // The writer takes the whole file image and keeps only what lies outside holes.
            static const QByteArray zeros(1 << 20, '\0');
            // Feeds the image in pieces of at most 1 MiB: a size of 2.5 MiB takes pieces of 1, 1
            // and 0.5 MiB when each is accepted whole. A result of zero or below ends the loop,
            // which could otherwise run forever.
            for (qint64 left = spec.sparseSize; left > 0;) {
                const la_ssize_t taken = archive_write_data(
                    writer, zeros.constData(), size_t(std::min<qint64>(left, zeros.size())));
                if (taken <= 0)
                    break;
                left -= taken;
            }
        } else if (spec.kind == TestArchiveEntry::File && !spec.data.isEmpty())
            archive_write_data(writer, spec.data.constData(), size_t(spec.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the compressor, so `out` is complete only
    // after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

TestArchiveEntry archiveFile(const QByteArray& path, const QByteArray& data, int mode) {
    TestArchiveEntry entry;
    entry.path = path;
    entry.data = data;
    entry.mode = mode;
    return entry;
}

TestArchiveEntry archiveFolder(const QByteArray& path) {
    TestArchiveEntry entry;
    entry.kind = TestArchiveEntry::Folder;
    entry.path = path;
    entry.mode = 0755;
    return entry;
}

TestArchiveEntry archiveSparseFile(const QByteArray& path, qint64 size) {
    TestArchiveEntry entry;
    entry.path = path;
    entry.sparseSize = size;
    return entry;
}

// Serves symbolic and hard links alike; path and target are stored exactly as given.
TestArchiveEntry archiveLink(TestArchiveEntry::Kind kind, const QByteArray& path,
                             const QByteArray& target) {
    TestArchiveEntry entry;
    entry.kind = kind;
    entry.path = path;
    entry.linkTarget = target;
    entry.mode = 0777;
    return entry;
}

TestArchiveEntry archiveSpecial(TestArchiveEntry::Kind kind, const QByteArray& path) {
    TestArchiveEntry entry;
    entry.kind = kind;
    entry.path = path;
    return entry;
}

// The top folder comes first, then the files in the given order. A name ending in a slash becomes
// a folder: with top "m", "sub/" gives the folder "m/sub/", and "a.txt" gives the file "m/a.txt"
// holding "content of a.txt".
QList<TestArchiveEntry> modelArchiveEntries(const QByteArray& top, const QList<QByteArray>& files) {
    QList<TestArchiveEntry> entries{archiveFolder(top + '/')};
    for (const QByteArray& name : files) {
        if (name.endsWith('/')) {
            entries.append(archiveFolder(top + '/' + name));
        } else {
            entries.append(archiveFile(top + '/' + name, "content of " + name));
        }
    }
    return entries;
}

// Creates missing parent folders and replaces an existing file. The result is false if the file
// cannot be opened or takes fewer bytes than given.
bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}
