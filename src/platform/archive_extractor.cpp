/*
 * Unpacks a tar stream entry by entry through libarchive, but makes the folders and files itself
 * with POSIX calls, so that each name, type and size is judged before the disk is touched. Each
 * header passes the path, link, type and top-folder checks in turn; a folder is then made at once,
 * while a file must also fit the size limits before it is opened and filled block by block. The
 * first failure ends the run and is returned, and what was already written stays. State lives in
 * locals, apart from the caller's cancel flag.
 */
#include "platform/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Error = ArchiveExtractionError;

// Lets a unique_ptr own the reader: archive_read_free also closes the archive, so every return
// path of extract() releases both.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

Error makeError(Error::Code code, const QString& description) {
    return Error{code, description};
}

// libarchive returns null when it has recorded no message, hence the fallback text.
QString archiveErrorText(archive* a) {
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

QString systemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The entry's path as components below the destination, or nullopt when it may not be
// written. A path made only of "." components yields an empty list.
std::optional<QList<QByteArray>> safeComponents(const QByteArray& path) {
    if (path.isEmpty() || path.startsWith('/'))
        return std::nullopt;
    QList<QByteArray> components;
    for (const QByteArray& part : path.split('/')) {
        // Empty parts come from doubled or trailing slashes: "./model//a.bin" becomes "model",
        // "a.bin", and "model/" becomes "model".
        if (part.isEmpty() || part == ".")
            continue;
        // Refused wherever it stands, even in "model/x/../y", which would stay inside: nothing
        // here resolves paths.
        if (part == "..")
            return std::nullopt;
        components.append(part);
    }
    return components;
}

// Makes `path` a folder (mode 0755), accepting one that already is a real folder.
bool makeFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0755) == 0)
        return true;
    // An existing name is normal, since archives list a folder and then files below it, and each
    // file makes its parents again.
    if (errno != EEXIST)
        return false;
    // lstat, not stat: a symbolic link to a folder must not pass as a folder, or later files would
    // be written through it. When the name is taken by something else, errno is still EEXIST for
    // the caller's message.
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the first `count` components one level at a time, so each level is checked for being a
// real folder. On failure errno tells why, and callers must save it before calling anything else.
bool makeFolders(const QByteArray& root, const QList<QByteArray>& components, qsizetype count) {
    QByteArray path = root;
    for (qsizetype i = 0; i < count; ++i) {
        path += '/' + components[i];
        if (!makeFolder(path))
            return false;
    }
    return true;
}

}  // namespace

std::optional<ArchiveExtractionError> ArchiveExtractor::extract(
    const QString& archivePath, const QString& destination, const QString& topFolder,
    const ArchiveExtractionLimits& limits, const std::atomic<bool>* cancel) {
    const QByteArray root = QFile::encodeName(destination);
    const QByteArray top = QFile::encodeName(topFolder);
    struct stat rootInfo {};
    if (::lstat(root.constData(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) {
        return makeError(Error::writeFailed,
                         QStringLiteral("destination folder %1 does not exist").arg(destination));
    }

    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    if (!reader)
        return makeError(Error::openFailed, QStringLiteral("out of memory"));
    // Only what the model archives use, each decoded by libarchive itself: a filter it
    // could only run as an outside program (it answers ARCHIVE_WARN then) is refused, and
    // every other signature (lrzip, grzip, lzop, ...) is no archive we read.
    for (const auto& [support, name] : {std::pair{&archive_read_support_filter_bzip2, "bzip2"},
                                        std::pair{&archive_read_support_filter_gzip, "gzip"},
                                        std::pair{&archive_read_support_filter_xz, "xz"}}) {
        if (support(reader.get()) != ARCHIVE_OK) {
            return makeError(Error::openFailed,
                             QStringLiteral("%1 archives cannot be read here").arg(name));
        }
    }
    // Tar is the only container format enabled, so a zip file, for instance, fails to be
    // recognised.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(),
                                   64 * 1024) != ARCHIVE_OK) {
        return makeError(Error::openFailed, archiveErrorText(reader.get()));
    }

    qint64 maxTotalBytes = limits.maxTotalBytes;
    struct statvfs space {};
    // If the free space cannot be read, the caller's limit stands alone.
    if (::statvfs(root.constData(), &space) == 0) {
        // f_bavail counts blocks open to ordinary users. With 3 GiB available and 1 GiB to keep, a
        // 4 GiB limit drops to 2 GiB. With less available than must be kept, the limit turns
        // negative and even an empty file is refused.
        const qint64 available = qint64(space.f_bavail) * qint64(space.f_frsize);
        maxTotalBytes = std::min(maxTotalBytes, available - limits.keepFreeBytes);
    }

    std::vector<char> buffer(256 * 1024);
    qint64 entries = 0;
    qint64 totalBytes = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        if (cancel && cancel->load())
            return makeError(Error::cancelled, QStringLiteral("cancelled"));
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's codes fall with severity, so this stops on FAILED and FATAL, while an entry
        // that came with a mere warning is still used.
        if (status < ARCHIVE_WARN)
            return makeError(Error::readFailed, archiveErrorText(reader.get()));
        // Counts every header, folders and "./" included; exactly maxEntries entries still pass.
        if (++entries > limits.maxEntries) {
            return makeError(Error::limitExceeded,
                             QStringLiteral("more than %1 entries").arg(limits.maxEntries));
        }

        const char* rawPath = archive_entry_pathname(entry);
        const QByteArray path = rawPath ? QByteArray(rawPath) : QByteArray();
        const QString shownPath = QString::fromLocal8Bit(path);
        const auto unsafe = [&](const QString& why) {
            return makeError(Error::unsafeEntry,
                             QStringLiteral("refused entry \"%1\": %2").arg(shownPath, why));
        };
        const auto components = safeComponents(path);
        if (!components)
            return unsafe(QStringLiteral("absolute path or \"..\""));
        // Tested apart from the type below, because a hard link may be reported as a regular file.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return unsafe(QStringLiteral("links are not accepted"));
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            return unsafe(QStringLiteral("not a regular file or folder"));
        if (components->isEmpty()) {
            if (type == AE_IFDIR)
                continue;  // "./": the destination itself
            return unsafe(QStringLiteral("empty name"));
        }
        if (components->first() != top)
            return unsafe(QStringLiteral("outside the folder \"%1\"").arg(topFolder));

        // Built from the checked components, never from the raw path, so what was checked is what
        // gets opened.
        const QByteArray target = root + '/' + components->join('/');
        if (type == AE_IFDIR) {
            if (!makeFolders(root, *components, components->size())) {
                // Saved first, because building the message may overwrite errno.
                const int error = errno;
                return makeError(Error::writeFailed, QStringLiteral("cannot make folder %1: %2")
                                                         .arg(shownPath, systemErrorText(error)));
            }
            continue;
        }

        // Checked on the declared size, before the file is made: a hostile archive of a
        // few bytes can declare gigabytes of holes.
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
            return unsafe(QStringLiteral("no size"));
        const qint64 entrySize = archive_entry_size(entry);
        if (entrySize > limits.maxEntryBytes)
            return makeError(Error::limitExceeded,
                             QStringLiteral("%1 is too large").arg(shownPath));
        // Compared by subtraction so that a huge declared size cannot overflow the sum. With a
        // limit of 100 and 70 already counted, a file of 30 passes and one of 31 fails.
        if (entrySize > maxTotalBytes - totalBytes)
            return makeError(Error::limitExceeded,
                             QStringLiteral("%1 unpacks to too many bytes").arg(shownPath));
        totalBytes += entrySize;
        // All components but the last: an archive need not list a folder before the files in it.
        if (!makeFolders(root, *components, components->size() - 1)) {
            const int error = errno;
            return makeError(Error::writeFailed, QStringLiteral("cannot make folder for %1: %2")
                                                     .arg(shownPath, systemErrorText(error)));
        }
        // O_NOFOLLOW guards only the last component; the parents were checked by makeFolders.
        // O_TRUNC makes a repeated name replace the earlier file's content.
        const int fd =
            ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int error = errno;
            return makeError(
                Error::writeFailed,
                QStringLiteral("cannot write %1: %2").arg(shownPath, systemErrorText(error)));
        }
        qint64 entryBytes = 0;
        // From here on errors are kept here instead of returned, so that the descriptor is closed
        // on every path.
        std::optional<Error> failure;
        for (;;) {
            if (cancel && cancel->load()) {
                failure = makeError(Error::cancelled, QStringLiteral("cancelled"));
                break;
            }
            // Returns 0 at the end of the entry; holes between data blocks arrive as zeros and
            // count as bytes read.
            const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0) {
                failure = makeError(Error::readFailed, archiveErrorText(reader.get()));
                break;
            }
            entryBytes += got;
            // The limits were checked against the declared size, so no more than that may be
            // written.
            if (entryBytes > entrySize) {
                failure = makeError(Error::readFailed,
                                    QStringLiteral("%1 holds more than its size").arg(shownPath));
                break;
            }
            const char* data = buffer.data();
            la_ssize_t left = got;
            // write() may take only part of the block; the loop goes on with the rest, and starts
            // over when a signal interrupts it.
            while (left > 0) {
                const ssize_t written = ::write(fd, data, size_t(left));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0) {
                    const int error = errno;
                    failure =
                        makeError(Error::writeFailed, QStringLiteral("cannot write %1: %2")
                                                          .arg(shownPath, systemErrorText(error)));
                    break;
                }
                data += written;
                left -= written;
            }
            // The break above leaves only the write loop; this one leaves the read loop.
            if (failure)
                break;
        }
        // A trailing hole of a sparse entry yields no data: the file still has its size.
        if (!failure && entryBytes < entrySize && ::ftruncate(fd, off_t(entrySize)) != 0) {
            const int error = errno;
            failure = makeError(
                Error::writeFailed,
                QStringLiteral("cannot write %1: %2").arg(shownPath, systemErrorText(error)));
        }
        // Some file systems report a failed write only on close. An earlier failure is kept, as it
        // is nearer the cause.
        if (::close(fd) != 0 && !failure) {
            const int error = errno;
            failure = makeError(
                Error::writeFailed,
                QStringLiteral("cannot write %1: %2").arg(shownPath, systemErrorText(error)));
        }
        if (failure)
            return failure;
    }
    if (entries == 0) {
        // A cut-off compressed stream can read as an archive without entries.
        return makeError(Error::readFailed, QStringLiteral("the archive is empty or truncated"));
    }
    return std::nullopt;
}
