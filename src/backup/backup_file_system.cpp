/*
 * Carries out the file operations behind backups and describes their failures in English or
 * Chinese. System calls report through errno, and the DurableFile results are treated the same
 * way, with 0 as success; failure() turns either into an optional error that is empty when all
 * went well. The two functions that read a file open it first and then examine the open
 * descriptor, so the checks and the reads concern the same file even if the path is replaced
 * meanwhile.
 */
#include "backup/backup_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>

#include "platform/durable_file.h"

namespace {

// The pointer from constData() lasts only as long as this array. Using the temporary inside a call
// is fine, but a pointer kept for later needs a named array, as in makeFolder().
QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

std::optional<MurmelotError> failure(int code, bool english) {
    if (code == 0)
        return std::nullopt;
    return BackupFileSystem::error(code, english);
}

}  // namespace

// The code is kept in the error even when two codes share a text, so callers can still tell EACCES
// from EPERM. A code without an entry gets a general text that contains its number.
MurmelotError BackupFileSystem::error(int code, bool english) {
    struct Text {
        int code;
        const char* english;
        const char* chinese;
    };
    static constexpr Text kTexts[] = {
        {ENOENT, "file or folder not found", "文件或文件夹不存在"},
        {EEXIST, "A backup with this name already exists", "已存在同名备份"},
        {ENOTDIR, "a part of the path is not a folder", "路径中有一项不是文件夹"},
        {EISDIR, "the target is a folder", "目标是文件夹"},
        {EACCES, "permission denied", "没有权限"},
        {EPERM, "permission denied", "没有权限"},
        {ENOSPC, "disk full", "磁盘空间不足"},
        {EDQUOT, "disk full", "磁盘空间不足"},
        {EROFS, "read-only file system", "文件系统为只读"},
        {EFBIG, "file too large", "文件过大"},
        {ENAMETOOLONG, "name too long", "名称过长"},
        {EINVAL, "invalid name", "名称无效"},
        {EIO, "input/output error", "读写错误"},
        {EMFILE, "too many open files", "打开的文件过多"},
        {ENFILE, "too many open files", "打开的文件过多"},
    };
    for (const Text& text : kTexts) {
        if (text.code == code)
            return MurmelotError(QString::fromLatin1(kDomain), code,
                                 QString::fromUtf8(english ? text.english : text.chinese));
    }
    const QString description =
        (english ? QStringLiteral("file system error %1") : QStringLiteral("文件系统错误 %1"))
            .arg(code);
    return MurmelotError(QString::fromLatin1(kDomain), code, description);
}

// Shares EINVAL with the "invalid name" entry, so only the description tells the two apart.
MurmelotError BackupFileSystem::notRegularFileError(bool english) {
    return MurmelotError(
        QString::fromLatin1(kDomain), EINVAL,
        english ? QStringLiteral("not a regular file") : QStringLiteral("不是普通文件"));
}

// Creates the missing folders from the root down: for "/a/b" first "/a", then "/a/b". Mode 0700
// applies only to folders made here; existing ones keep theirs. Folders already made stay when a
// later one fails.
std::optional<MurmelotError> BackupFileSystem::makeFolder(const QString& path, bool english) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString prefix;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        const QByteArray name = encoded(prefix);
        if (::mkdir(name.constData(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return failure(errno, english);
        // EEXIST says only that the name is taken. stat() follows links, so a link to a folder is
        // accepted, while a file in the path gives ENOTDIR.
        struct stat st {};
        if (::stat(name.constData(), &st) != 0)
            return failure(errno, english);
        if (!S_ISDIR(st.st_mode))
            return failure(ENOTDIR, english);
    }
    return std::nullopt;
}

std::optional<QString> BackupFileSystem::writeNewFile(const QString& folder,
                                                      const std::function<QString(int)>& nameFor,
                                                      const QByteArray& bytes, bool english,
                                                      MurmelotError* error) {
    int code = 0;
    // Mode 0600 lets only the owner read and write the new file. `code` matters only when no path
    // comes back.
    std::optional<QString> path = DurableFile::writeNew(folder, nameFor, {bytes}, 0600, &code);
    if (!path && error)
        *error = BackupFileSystem::error(code, english);
    return path;
}

std::optional<MurmelotError> BackupFileSystem::writeReplacing(const QString& target,
                                                              const QByteArray& bytes,
                                                              mode_t newFileMode, bool english) {
    return failure(DurableFile::writeReplacing(target, {bytes}, newFileMode), english);
}

std::optional<MurmelotError> BackupFileSystem::copyReplacing(const QString& source,
                                                             const QString& target,
                                                             mode_t newFileMode, bool english) {
    // O_NOFOLLOW refuses a source that is itself a symbolic link, whereas readBounded() follows
    // one. O_NONBLOCK keeps open() from waiting on a FIFO without a writer.
    const int in =
        ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0)
        return failure(errno, english);
    // Closes the descriptor on every return below, and after the streamed copy has finished
    // reading from it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return failure(errno, english);
    if (S_ISDIR(st.st_mode))
        return failure(EISDIR, english);
    if (!S_ISREG(st.st_mode))
        return notRegularFileError(english);

    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    // Returns an errno, or 0 with the next piece; an empty piece marks the end. With full reads, a
    // 100 KiB file gives 65536, 36864 and then 0 bytes. All pieces share one buffer, so each is
    // valid only until the next call.
    const auto nextChunk = [&](QByteArrayView* chunk) {
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            *chunk = QByteArrayView(buffer).first(n);
            return 0;
        }
    };
    return failure(DurableFile::writeReplacingStreamed(target, nextChunk, newFileMode), english);
}

std::optional<MurmelotError> BackupFileSystem::renameNoReplace(const QString& from,
                                                               const QString& to, bool english) {
    return failure(DurableFile::renameNoReplace(from, to), english);
}

std::optional<MurmelotError> BackupFileSystem::remove(const QString& path, bool english) {
    // unlink() removes a symbolic link itself and not its target.
    if (::unlink(encoded(path).constData()) != 0)
        return failure(errno, english);
    return std::nullopt;
}

std::optional<QByteArray> BackupFileSystem::readBounded(const QString& path, qint64 maxSize,
                                                        bool english, MurmelotError* error) {
    auto fail = [&](int code) -> std::optional<QByteArray> {
        if (error)
            *error = BackupFileSystem::error(code, english);
        return std::nullopt;
    };
    // Non-blocking: a FIFO without a writer (or a device) must not hold the caller in
    // open(); what it is gets checked right after, on the open descriptor.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = notRegularFileError(english);
        return std::nullopt;
    }
    // Checked before the buffer is allocated; a file of exactly maxSize bytes passes.
    if (st.st_size > maxSize)
        return fail(EFBIG);
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qint64 done = 0;
    // The file may grow while it is read: never past the size checked above.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // The file has become shorter since fstat(); the unread rest of the buffer is cut off
        // below.
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(qsizetype(done));
    char extra;
    // One more byte means the file has grown since fstat(). It is refused even below maxSize: 100
    // bytes measured and a 101st found gives EFBIG, not a partial content.
    if (::read(fd, &extra, 1) > 0)
        return fail(EFBIG);
    return bytes;
}

// Any failure of stat() counts as absent, including a dangling link or a parent folder that may
// not be searched, so false does not prove that the name is free.
bool BackupFileSystem::exists(const QString& path) {
    struct stat st {};
    return ::stat(encoded(path).constData(), &st) == 0;
}

// Inode numbers are unique only within one device, so both must match. Hard links to one file, or
// a link and its target, count as the same; a path that cannot be examined matches nothing, not
// even itself.
bool BackupFileSystem::isSameFile(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    if (::stat(encoded(a).constData(), &sa) != 0 || ::stat(encoded(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
